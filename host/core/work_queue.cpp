/*
 * Runs posted jobs on a fixed set of threads that wait on one condition variable. The mutex guards
 * the job list and the stopping flag but is not held while a job runs, so a job may itself post
 * another.
 */
#include "work_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vocanto {

struct WorkQueue::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
};

WorkQueue::WorkQueue(std::size_t threads, AtEnd at_end) : state_(std::make_shared<State>()), at_end_(at_end) {
  state_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // Each thread holds the state itself, not the queue, so a detached thread can still lock the
    // mutex after the queue is gone.
    state_->threads.emplace_back([state = state_] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(state->mutex);
          state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
          if (state->jobs.empty()) return;  // stopping, and every job to run has run
          job = std::move(state->jobs.front());
          state->jobs.pop_front();
        }
        job();
      }
    });
  }
}

WorkQueue::~WorkQueue() {
  // Outlives the locked block, so abandoned jobs and what they captured are destroyed with the
  // mutex released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    if (at_end_ == AtEnd::abandon) dropped.swap(state_->jobs);
  }
  state_->ready.notify_all();
  for (auto& thread : state_->threads) {
    if (at_end_ == AtEnd::finish) {
      thread.join();
    } else {
      thread.detach();
    }
  }
}

void WorkQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->ready.notify_one();
}

}  // namespace vocanto
