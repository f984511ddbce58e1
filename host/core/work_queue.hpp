// A fixed number of threads that take jobs in the order they were posted. The learner's data has
// a queue of its own with one thread, so its writes keep their order and nothing else (a speech
// synthesiser that hangs, a slow download) can make them wait; speech has a queue of its own
// whose few threads bound how many synthesisers run at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vocanto {

class WorkQueue {
 public:
  // What the queue does with its jobs when it is destroyed.
  enum class AtEnd {
    finish,   // runs every posted job, then joins: nothing the learner was promised is dropped
    abandon,  // drops the jobs not yet started and lets running ones end on their own, so that a
              // job that hangs never holds up quitting
  };

  WorkQueue(std::size_t threads, AtEnd at_end);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();

  // A job must not throw: what it must report, it reports through its own reply.
  void post(std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads, which may outlive an abandoning queue
  AtEnd at_end_;
};

}  // namespace vocanto
