/*
 * Starts a child with posix_spawnp, feeds its input and collects its output in one poll loop on
 * the calling thread, then waits for its end. Serving both directions in the same loop keeps
 * parent and child from blocking on each other's full buffers. One deadline, taken on entry,
 * covers the exchange and the final wait. Once the child is spawned, each return path goes through
 * reap or kill_and_reap first, and the descriptors close themselves when run returns.
 */
#include "process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vocanto {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of one descriptor, with -1 meaning none. Copying is deleted because two owners would
// close the same number twice, and the second close could hit a descriptor opened since.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // May be called again after closing: fd_ is then -1 and nothing happens. run relies on this,
  // since the destructor follows its early resets.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Ties init and destroy to a scope, so that the early returns in run release the actions too.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Leaves exit_code at -1 and output empty; a caller that wants to keep partial output adds it
// afterwards.
ProcessOutcome failure(ProcessOutcome::Ending status, std::string error) {
  ProcessOutcome outcome;
  outcome.status = status;
  outcome.error = std::move(error);
  return outcome;
}

std::string system_error(const char* what, int number) {
  return std::string(what) + ": " + std::strerror(number);
}

int remaining_ms(Clock::time_point deadline) {
  // The cast drops fractions: 1.9 ms left gives 1, and 0.4 ms left gives 0 although the deadline
  // has not passed. That is why run checks the clock again when poll reports nothing.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as waiting without end.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the child's end until the deadline; kills it there. Returns the wait status, or -1
// when the child had to be killed.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and the
    // sleep.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return status;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait blocks only briefly; it is needed to collect the
      // child, which would otherwise stay a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(pause);
    // Short sleeps first, so that a child about to end costs little delay. The pause doubles from
    // 200 microseconds while it is below 20 ms, so it settles at 25.6 ms.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessOutcome SpawnProcessRunner::run(const std::vector<std::string>& argv, std::string_view input,
                                       const ProcessLimits& limits) {
  using Ending = ProcessOutcome::Ending;
  if (argv.empty()) return failure(Ending::failed, "no program to run");
  // Steady clock, so a change of the system time neither shortens nor extends the limit.
  const auto deadline = Clock::now() + limits.time_limit;

  // The child's standard input is a socket so that the input is sent with MSG_NOSIGNAL: a child
  // that ends without reading it never raises SIGPIPE in the app.
  int input_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_pair) != 0) {
    return failure(Ending::failed, system_error("socketpair", errno));
  }
  Fd input_ours(input_pair[0]), input_child(input_pair[1]);
  int output_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) return failure(Ending::failed, system_error("pipe", errno));
  Fd output_ours(output_pipe[0]), output_child(output_pipe[1]);

  SpawnActions actions;
  // The descriptors made above are close-on-exec, but a duplicate made by dup2 is not, so the
  // child keeps just these copies as its standard streams.
  posix_spawn_file_actions_adddup2(&actions.actions, input_child.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, output_child.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with no blocked signals and the default actions, whatever this thread has.
  SpawnAttributes attributes;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> arguments;
  // posix_spawnp wants non-const pointers. They point into argv's own strings, which must stay
  // unchanged until the call returns.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, arguments[0], &actions.actions, &attributes.attributes, arguments.data(), environ);
  // posix_spawnp returns its error number instead of setting errno, so spawned is what gets
  // compared and reported.
  if (spawned == ENOENT) return failure(Ending::not_found, argv[0] + ": not found");
  if (spawned != 0) return failure(Ending::failed, system_error(argv[0].c_str(), spawned));
  // The parent must drop its copies of the child's ends. While output_child stays open here, read
  // never reports the end of the output; while input_child stays open, sending to a child that has
  // gone does not fail.
  input_child.reset();
  output_child.reset();
  ::fcntl(input_ours.get(), F_SETFL, ::fcntl(input_ours.get(), F_GETFL) | O_NONBLOCK);

  ProcessOutcome outcome;
  std::size_t sent = 0;
  // With nothing to send, closing at once gives the child an immediate end of input.
  if (input.empty()) input_ours.reset();
  bool reading = true;
  char buffer[65536];
  while (reading) {
    pollfd watched[2] = {{output_ours.get(), POLLIN, 0}, {input_ours.get(), POLLOUT, 0}};
    // Once the input is closed its descriptor is -1, and just the output is watched.
    const nfds_t count = input_ours.get() >= 0 ? 2 : 1;
    const int timeout = remaining_ms(deadline);
    const int ready = ::poll(watched, count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      kill_and_reap(pid);
      return failure(Ending::failed, system_error("poll", errno));
    }
    if (ready == 0 && Clock::now() >= deadline) {
      kill_and_reap(pid);
      return failure(Ending::timed_out,
                     argv[0] + ": still running after " + std::to_string(limits.time_limit.count()) + " ms");
    }
    // Any event counts, not just POLLOUT: after a hang-up or error the send fails, and that
    // failure closes the input.
    if (count == 2 && watched[1].revents != 0) {
      const ssize_t written =
          ::send(input_ours.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A send may take just part of the input; sent marks where the next round goes on.
      if (written > 0) sent += static_cast<std::size_t>(written);
      // All sent, or the child stopped reading: either way it sees the end of its input.
      if (sent == input.size() || (written < 0 && errno != EAGAIN && errno != EINTR)) input_ours.reset();
    }
    // A hang-up without POLLIN must be read as well: read then returns 0, which is what ends the
    // loop.
    if (watched[0].revents != 0) {
      const ssize_t got = ::read(output_ours.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        reading = false;
      } else {
        outcome.output.append(buffer, static_cast<std::size_t>(got));
        // Checked after appending, so the output held can pass the limit by up to one buffer
        // before the child is killed. Exactly max_output_bytes is still accepted.
        if (outcome.output.size() > limits.max_output_bytes) {
          kill_and_reap(pid);
          return failure(
              Ending::output_too_large,
              argv[0] + ": more than " + std::to_string(limits.max_output_bytes) + " bytes of output");
        }
      }
    }
  }
  // A child may close its output while still reading. Closing our end lets it see the end of its
  // input instead of waiting for more until the deadline.
  input_ours.reset();

  // The end of the output does not mean that the child has ended, so the wait runs under the same
  // deadline.
  const int status = reap(pid, deadline);
  if (status < 0) {
    return failure(Ending::timed_out,
                   argv[0] + ": still running after " + std::to_string(limits.time_limit.count()) + " ms");
  }
  // Checked before WEXITSTATUS, which has meaning only for a child that exited by itself. What the
  // child wrote before the signal is handed back with the error.
  if (WIFSIGNALED(status)) {
    auto ended = failure(Ending::failed, argv[0] + ": ended by signal " + std::to_string(WTERMSIG(status)));
    ended.output = std::move(outcome.output);
    return ended;
  }
  outcome.status = Ending::exited;
  outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace vocanto
