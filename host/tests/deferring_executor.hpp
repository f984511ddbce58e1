// An executor for tests: it holds the work meant for a worker thread until the test lets it run,
// so a test can look at what happens while a command is still on its way.
#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "command_set.hpp"

namespace vocanto::testing_support {

struct DeferringExecutor final : Executor {
  void run_blocking(std::function<CommandResult()> work, Reply reply) override {
    queued.emplace_back(std::move(work), std::move(reply));
  }
  // Runs the waiting work in the order it came, and whatever that work queues in turn.
  void run_all() {
    while (!queued.empty()) {
      auto [work, reply] = std::move(queued.front());
      queued.pop_front();
      reply(work());
    }
  }
  std::deque<std::pair<std::function<CommandResult()>, Reply>> queued;
};

}  // namespace vocanto::testing_support
