// The real child-process runner against small programs of the system.
#include "process_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vocanto {
namespace {

using Ending = ProcessOutcome::Ending;
using namespace std::chrono_literals;

// Starts real programs through SpawnProcessRunner and checks how they ended, what they wrote and
// how long they took. Each call uses a new runner, empty input and the default limits unless the
// test passes its own. The outcome brings back the status, exit code, output and error text that
// the tests compare.
ProcessOutcome run(const std::vector<std::string>& argv, std::string_view input = "",
                   ProcessLimits limits = {}) {
  SpawnProcessRunner runner;
  return runner.run(argv, input, limits);
}

TEST(ProcessRunner, PassesInputAndReadsAllOutput) {
  // Larger than any pipe buffer in both directions: writing and reading must interleave.
  std::string input(3 * 1024 * 1024, 'x');
  // Scatters other byte values, zero included, among the x's, so that lost or shifted data shows.
  // Index 0 gives 0 and index 4099 gives 83.
  for (std::size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>(i % 251);
  const ProcessOutcome outcome = run({"cat"}, input);
  ASSERT_EQ(outcome.status, Ending::exited) << outcome.error;
  EXPECT_EQ(outcome.exit_code, 0);
  // Compared as a bool, so a mismatch does not print megabytes.
  EXPECT_TRUE(outcome.output == input);
}

TEST(ProcessRunner, ArgumentsAreNeverReadByAShell) {
  // printf repeats its format for each argument, so the bars show where one ends. A shell would
  // have run the echo.
  const ProcessOutcome outcome = run({"printf", "%s|", "$(echo hi); rm -rf /nothing", "a b"});
  ASSERT_EQ(outcome.status, Ending::exited);
  EXPECT_EQ(outcome.output, "$(echo hi); rm -rf /nothing|a b|");
}

TEST(ProcessRunner, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    Ending status;
    int exit_code;
  };
  // An exit code other than -1 comes only with a normal exit. In the last case the shell kills
  // itself, as $$ is its own process id.
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, Ending::exited, 3},
      {{"vocanto-no-such-program"}, Ending::not_found, -1},
      {{"sh", "-c", "kill -9 $$"}, Ending::failed, -1},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(c.argv);
    EXPECT_EQ(outcome.status, c.status) << c.argv.back() << ": " << outcome.error;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.argv.back();
  }
}

TEST(ProcessRunner, AChildThatStopsReadingItsInputDoesNotHurtTheApp) {
  // Without care the unread input would raise SIGPIPE and end the test process.
  const ProcessOutcome outcome = run({"sh", "-c", "exec 0<&-; echo done"}, std::string(8 * 1024 * 1024, 'a'));
  ASSERT_EQ(outcome.status, Ending::exited) << outcome.error;
  EXPECT_EQ(outcome.output, "done\n");
}

TEST(ProcessRunner, AHangingChildIsKilledAtTheTimeLimit) {
  // Silent and waiting; writing for ever; done writing but never ending.
  for (const char* script : {"sleep 30", "while :; do echo x; sleep 0.01; done", "exec >&-; sleep 30"}) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessOutcome outcome = run({"sh", "-c", script}, "", ProcessLimits{300ms, 1024 * 1024});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, Ending::timed_out) << script;
    // Far below the 30 seconds of the sleeping scripts, so waiting for them to end by themselves
    // would fail.
    EXPECT_LT(took, 5s) << script;
  }
}

TEST(ProcessRunner, EndlessOutputStopsAtTheLimit) {
  const ProcessOutcome outcome = run({"yes"}, "", ProcessLimits{10s, 64 * 1024});
  EXPECT_EQ(outcome.status, Ending::output_too_large);
  // The message must name the limit in bytes: 64 * 1024 is 65536.
  EXPECT_NE(outcome.error.find("65536"), std::string::npos) << outcome.error;
}

}  // namespace
}  // namespace vocanto
