// http_get against loopback servers that misbehave on purpose: one that never answers, endless
// bodies, too many redirects, a wrong length, a self-signed certificate, and schemes other than
// http and https. Each request ends within its limit and fails with the prefix of its kind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http_get.hpp"
#include "test_support.hpp"

// Runs http_get against servers that misbehave in one chosen way per path, and checks how long
// each call took and which prefix its error carries. The accept thread of HostileServer starts one
// thread per connection, which reads the request head and hands the path to serve. Some handlers
// send or wait without end, so the destructor's stopping flag and socket shutdowns are what let
// their threads be joined. The TLS case uses an openssl child process instead, and environ is
// declared so that this child gets the test's own environment.
extern char** environ;

namespace vocanto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// rfind with position 0 can match only at the start, so a long text is not searched any further.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Sends until the peer goes away or the server stops; false once nothing more can be sent.
bool send_all(int socket, std::string_view data) {
  // send may take only part of the data, so the view moves on by what went out until it is empty.
  // Empty data returns true without a call.
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it, SIGPIPE
    // would end the test process when http_get hangs up on an endless body.
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A loopback server whose handler gets each connection after its request head has arrived. On
// destruction every connection is shut down, which ends any handler still sending or waiting.
class HostileServer {
 public:
  using Handler = std::function<void(int socket, const std::string& path, const std::atomic<bool>& stopping)>;

  explicit HostileServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname below reads back the
    // number it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: the socket already listens and port_ is set, so a connection made right after
    // construction waits in the queue until the loop accepts it.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The order matters. The flag goes up first so that waiting handlers see it, then the shutdown
  // makes the blocked accept4 fail. Once the acceptor is joined, sockets_ and threads_ no longer
  // grow, and the loops below reach every connection.
  ~HostileServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined before the sockets are closed, since a handler still running must not have its
    // descriptor number closed and given to something else.
    for (auto& thread : threads_) thread.join();
    for (const int socket : sockets_) ::close(socket);
    ::close(listener_);
  }

  // Another scheme still names this live port, so a client that did try to connect would show up
  // in connections().
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return accepted_; }

 private:
  void accept_loop() {
    for (;;) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // This is the normal way out: accept4 fails once the destructor has shut the listener down.
      if (socket < 0) return;
      ++accepted_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] {
        std::string request;
        char buffer[4096];
        // The head may come in several pieces. The whole text so far is searched each time, so a
        // blank line split over two reads is still found.
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
          // The client left, or the destructor shut the socket down, before the head was complete;
          // the handler is then not called.
          if (n <= 0) return;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        // In "GET /hop/5 HTTP/1.1" the first space is at 3, so start is 4. The next space is at
        // 10, and the 6 characters between are "/hop/5".
        const std::size_t start = request.find(' ') + 1;
        // After the handler returns only the sending side is shut, which shows the client the end
        // of the response. The descriptor itself stays open until the destructor closes it.
        handler_(socket, request.substr(start, request.find(' ', start) - start), stopping_);
        ::shutdown(socket, SHUT_WR);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  // Guards sockets_ and threads_, which the accept thread fills.
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

// Waits without answering until the server stops.
void never_answer(const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(20ms);
}

// A new branch that does not end by itself must watch stopping or stop when send_all fails, or the
// server's destructor waits for it for ever. Unknown paths get an empty 404.
void serve(int socket, const std::string& path, const std::atomic<bool>& stopping) {
  if (path == "/silent") return never_answer(stopping);
  if (path == "/endless") {
    send_all(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
    // 160 of these blocks make 10 MiB, so over loopback the size limit is reached well before the
    // time limit.
    const std::string block(64 * 1024, 'z');
    while (!stopping && send_all(socket, block)) {
    }
    return;
  }
  if (path == "/endless-error") {
    send_all(socket, "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n");
    // A chunk is its length in hex, a line break, the data and a line break; hex 10000 is 65536
    // bytes. Each chunk is well formed, but the zero-length one that would end the body is never
    // sent.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
    while (!stopping && send_all(socket, chunk)) {
    }
    return;
  }
  if (path == "/trickle") {
    // Every byte is progress, so a limit on idle time alone would not fire. At one byte per 100 ms
    // about 30 arrive in three seconds, which leaves the overall limit to end it.
    send_all(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    while (!stopping && send_all(socket, ".")) std::this_thread::sleep_for(100ms);
    return;
  }
  if (path == "/head-only") {
    send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n");  // the blank line never comes
    return never_answer(stopping);
  }
  if (path.rfind("/hop/", 0) == 0) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers. N hops need N redirects.
    const int left = std::stoi(path.substr(5));
    if (left == 0) {
      send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\narrived");
    } else {
      // The Location has no host, so the client must resolve it against the address it just asked.
      // From /hop/6 the chain takes six redirects to reach /hop/0.
      send_all(socket, "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(left - 1) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    return;
  }
  if (path == "/long-announced-short") {
    // Five of the 999999 announced bytes are sent; the return then ends the response early.
    send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 999999\r\nConnection: close\r\n\r\nshort");
    return;
  }
  if (path == "/short-announced-long") {
    send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabcdefgh");
    return;
  }
  if (path == "/bad-length") {
    send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\nConnection: close\r\n\r\nbody");
    return;
  }
  if (path == "/error-not-utf8") {
    // FF and FE never occur in UTF-8, and C3 opens a two-byte character but "<" follows it. That
    // makes three bad bytes, and the test expects three replacement characters.
    const std::string body = "<h1>\xFF\xFE gone \xC3</h1>";
    send_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
    return;
  }
  send_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

class HostileHttpGetTest : public ::testing::Test {
 protected:
  // Google Test builds the fixture anew for each test, so connections() starts at zero every time.
  HostileServer server_{serve};
  // Short enough for a test, long enough that only a stalled transfer reaches it.
  HttpGetLimits limits_{.connect_timeout_seconds = 5, .total_timeout_seconds = 3};
};

TEST_F(HostileHttpGetTest, EveryMisbehaviourEndsWithinItsLimitAndItsPrefix) {
  const struct {
    std::string path;
    const char* prefix;
    std::chrono::seconds within;  // the limit that must end it, plus slack for a loaded machine
  } cases[] = {
      {"/silent", "request: ", 3s + 5s},             // no response at all: the overall limit
      {"/head-only", "read: ", 3s + 5s},             // a response head that never ends
      {"/trickle", "read: ", 3s + 5s},               // a body that never ends, slowly
      {"/endless", "read: ", 3s + 5s},               // a body that never ends, fast: the size limit
      {"/endless-error", "read body: ", 3s + 5s},    // the same for an error status
      {"/hop/6", "request: ", 3s + 5s},              // one redirect too many
      {"/long-announced-short", "read: ", 3s + 5s},  // the connection closes before the announced end
      {"/bad-length", "read: ", 3s + 5s},            // a length that is no length
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    const auto result = http_get(server_.url(c.path), limits_);
    const auto took = Clock::now() - started;
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_TRUE(starts_with(result.error, c.prefix)) << c.path << ": " << result.error;
    EXPECT_LT(took, c.within) << c.path;
  }
}

TEST_F(HostileHttpGetTest, TheSizeLimitHoldsWhileReceiving) {
  // The limit of 1000 bytes is less than one block of the endless body, and 30 seconds are far
  // off, so only the size limit can explain this message.
  const auto result = http_get(server_.url("/endless"), {.total_timeout_seconds = 30, .max_body_bytes = 1000});
  EXPECT_EQ(result.error, "read: response body is larger than 1000 bytes");
}

TEST_F(HostileHttpGetTest, FiveRedirectsAreFollowedAndOddBodiesComeBackAsText) {
  // Together with the failing /hop/6 above, /hop/5 pins the limit at exactly five redirects.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/hop/5", "arrived"},
      {"/short-announced-long", "abc"},  // only the announced length counts
      {"/error-not-utf8", "<h1>\uFFFD\uFFFD gone \uFFFD</h1>"},
  };
  for (const auto& c : cases) {
    const auto result = http_get(server_.url(c.path), limits_);
    ASSERT_TRUE(result.ok) << c.path << ": " << result.error;
    EXPECT_EQ(result.value, c.expected) << c.path;
  }
}

TEST_F(HostileHttpGetTest, OtherSchemesAreRefusedWithoutConnecting) {
  const std::string urls[] = {
      server_.url("/", "ftp"), server_.url("/", "gopher"), server_.url("/", "telnet"), server_.url("/", "dict"),
      "file:///etc/passwd",    "file://" + server_.url("/"),  "scp://127.0.0.1/etc/passwd",
  };
  for (const auto& url : urls) {
    const auto started = Clock::now();
    const auto result = http_get(url, limits_);
    EXPECT_TRUE(starts_with(result.error, "request: ")) << url << ": " << result.error;
    // Two seconds is less than the overall limit of three, so a request that merely timed out
    // would not pass as a refusal.
    EXPECT_LT(Clock::now() - started, 2s) << url;
  }
  // One count covers all seven addresses, since they share this server.
  EXPECT_EQ(server_.connections(), 0);
}

// An openssl s_server with a certificate made for this test alone, signed by nobody.
class SelfSignedServer {
 public:
  // Runs openssl twice: once to the end to write key and certificate, then in the background as
  // the server. ok_ ends up true only if both steps worked.
  explicit SelfSignedServer(const std::filesystem::path& dir) {
    const std::string key = (dir / "key.pem").string();
    const std::string cert = (dir / "cert.pem").string();
    ok_ = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key,
               "-out", cert}) == 0;
    if (!ok_) return;
    port_ = free_port();
    pid_ = spawn({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                  cert, "-key", key});
    // Ready once it accepts connections.
    for (int i = 0; i < 200 && !accepts(); ++i) std::this_thread::sleep_for(50ms);
    // The loop waits about ten seconds at most, 200 times 50 ms; this last probe decides.
    ok_ = accepts();
  }
  ~SelfSignedServer() {
    // The check is needed because kill with -1 would signal every process this user may signal.
    // waitpid then collects the child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  static pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must outlive the posix_spawnp call. The
    // cast only satisfies its signature.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // On failure the value left in pid is unspecified, so it is set back to -1, which run and the
    // destructor test for.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // Only a normal exit yields a status. A child ended by a signal gives -1, so comparing with 0
    // means real success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // openssl must be told its port on the command line, so the kernel picks one for a probe socket,
  // which is closed before openssl binds that number.
  static int free_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
  }
  // A plain TCP connect without a TLS handshake: true says only that something listens on the
  // port.
  bool accepts() const {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
  }

  bool ok_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(HostileTls, ASelfSignedCertificateIsRefused) {
  // Declared before the server and so destroyed after it: openssl has ended before the folder
  // object goes.
  testing_support::TempDir dir;
  SelfSignedServer server(dir.path());
  ASSERT_TRUE(server.ok()) << "openssl could not start a TLS server";
  const auto started = Clock::now();
  const auto result = http_get(server.url(), {.connect_timeout_seconds = 5, .total_timeout_seconds = 5});
  EXPECT_TRUE(starts_with(result.error, "request: ")) << result.error;
  // A refused connection would carry the same prefix, so the message must name the certificate as
  // well.
  EXPECT_NE(result.error.find("certificate"), std::string::npos) << result.error;
  EXPECT_LT(Clock::now() - started, 10s);
}

}  // namespace
}  // namespace vocanto
