// The queues that keep the learner's data apart from speech: order, isolation, bounded
// concurrency, and what each does with its jobs at the end.
#include "work_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace vocanto {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it: a synthesiser that hangs, on demand.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool open_ = false;
};

TEST(WorkQueueTest, LearnerDataIsNeverHeldUpByHangingSpeech) {
  Gate hung;
  WorkQueue speech(2, WorkQueue::AtEnd::finish);
  WorkQueue learner_data(1, WorkQueue::AtEnd::finish);
  // More hanging syntheses than speech has threads, as a burst of texts would post.
  for (int i = 0; i < 10; ++i) speech.post([&] { hung.wait(); });

  std::promise<void> appended;
  learner_data.post([&] { appended.set_value(); });
  // Generous only so that a fault fails the test instead of hanging it.
  EXPECT_EQ(appended.get_future().wait_for(10s), std::future_status::ready)
      << "an append waited behind speech";
  hung.open();
}

TEST(WorkQueueTest, OneThreadRunsJobsInTheOrderTheyWerePosted) {
  std::vector<int> order;
  {
    WorkQueue queue(1, WorkQueue::AtEnd::finish);
    for (int i = 0; i < 200; ++i) queue.post([&order, i] { order.push_back(i); });
  }
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(WorkQueueTest, NoMoreJobsRunAtOnceThanTheQueueHasThreads) {
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
  {
    WorkQueue queue(2, WorkQueue::AtEnd::finish);
    for (int i = 0; i < 12; ++i) {
      queue.post([&] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++started;
        gate.wait();
        --running;
      });
    }
    // Wait until both threads hold a job; more could only start if the bound were broken.
    while (started.load() < 2) std::this_thread::yield();
    gate.open();
  }
  EXPECT_EQ(started.load(), 12);
  EXPECT_EQ(most.load(), 2);
}

TEST(WorkQueueTest, AtTheEndAFinishingQueueRunsEveryJobAndAnAbandoningOneDropsWhatHasNotStarted) {
  std::atomic<int> ran{0};
  {
    WorkQueue finishing(1, WorkQueue::AtEnd::finish);
    for (int i = 0; i < 50; ++i) finishing.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50) << "every posted write ran before the queue ended";

  // The abandoning queue ends while its one job hangs: the destructor returns at once, and the
  // jobs behind the hanging one never run.
  auto hung = std::make_shared<Gate>();
  auto late = std::make_shared<std::atomic<int>>(0);
  auto first_started = std::make_shared<std::promise<void>>();
  {
    WorkQueue abandoning(1, WorkQueue::AtEnd::abandon);
    abandoning.post([hung, first_started] {
      first_started->set_value();
      hung->wait();
    });
    for (int i = 0; i < 5; ++i) abandoning.post([late] { ++*late; });
    first_started->get_future().wait();
  }
  hung->open();
  EXPECT_EQ(late->load(), 0);
}

}  // namespace
}  // namespace vocanto
