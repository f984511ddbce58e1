// Runs a program as a child process: its arguments as a vector (never through a shell), bytes on
// its standard input and its standard output read whole, within a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto {

struct ProcessLimits {
  std::chrono::milliseconds time_limit{10000};  // the child is killed when it runs longer
  std::size_t max_output_bytes = 16 * 1024 * 1024;
};

struct ProcessOutcome {
  enum class Ending {
    exited,            // the child ended by itself; exit_code says how
    not_found,         // no such program on the PATH
    failed,            // could not be started, or ended by a signal; see error
    timed_out,         // killed at the time limit
    output_too_large,  // killed when its output passed the limit
  };
  Ending status = Ending::failed;
  int exit_code = -1;
  std::string output;  // everything the child wrote to its standard output
  std::string error;   // why, when the status is not exited
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // argv[0] is looked up on the PATH. Safe to call from several threads at once.
  virtual ProcessOutcome run(const std::vector<std::string>& argv, std::string_view input,
                             const ProcessLimits& limits) = 0;
};

// The real runner: posix_spawn with pipes, the child's standard error discarded.
class SpawnProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const std::vector<std::string>& argv, std::string_view input,
                     const ProcessLimits& limits) override;
};

}  // namespace vocanto
