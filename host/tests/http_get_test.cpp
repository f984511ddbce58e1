// http_get against a loopback server that this test starts itself.
#include "http_get.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vocanto {
namespace {

// Checks http_get against canned replies: which bodies come back as text, where the size limit
// lies, and which prefix a failure carries. The fixture owns a LoopbackServer whose accept thread
// starts a thread per connection; that thread reads the request head, passes the path to serve and
// closes the socket. serve answers through respond, except for the stalled path, which waits in
// hold. The destructor must therefore set stopping_ and wake that wait before it joins the
// connection threads.
constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

// A minimal HTTP/1.1 server: one thread per connection, one request per connection.
class LoopbackServer {
 public:
  // Writes the whole response (status line, headers and body) for a request path to the socket.
  using Handler = std::function<void(int socket, const std::string& path)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts once the socket listens and the port is known, so url() is usable as soon
    // as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    {
      // Setting the flag under the mutex closes the gap in which a handler has tested it in hold
      // but is not yet asleep; without the lock it could miss the wake-up and block the join.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Joined first, because the accept thread is the one that adds to connections_; afterwards the
    // loop below sees a list that no longer changes.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Blocks a handler until the server shuts down (a server that stops answering).
  void hold() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so a call made once shutdown
    // has begun returns at once.
    stopped_.wait(lock, [this] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      connections_.emplace_back([this, socket] {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
          // The handler still runs after this. If nothing arrived, find returns npos, adding 1
          // wraps to 0, and the path is the empty text, which serve answers with 404.
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t start = request.find(' ') + 1;
        // The socket is closed right after this call, so a handler must finish all its sending
        // before it returns.
        handler_(socket, request.substr(start, request.find(' ', start) - start));
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  // A plain bool, so it may be touched only while mutex_ is held.
  bool stopping_ = false;
};

void send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    // The client hangs up early when a body passes its size limit, so a failed send just ends the
    // reply.
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Without with_length the end of the connection marks the end of the body, unless extra brings a
// Content-Length of its own. Each header line in extra must end with its own line break.
void respond(int socket, int status, std::string_view body, bool with_length = true, std::string extra = "") {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\nConnection: close\r\n" + extra;
  // The length counts bytes, not characters: "olá" is 4.
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  send_all(socket, head + "\r\n");
  send_all(socket, body);
}

class HttpGetTest : public ::testing::Test {
 protected:
  LoopbackServer server_{[this](int socket, const std::string& path) { serve(socket, path); }};

  void serve(int socket, const std::string& path) {
    // Built once, on the first request, and then only read. C++ lets a single thread run the
    // initialisation while others wait, which matters as serve runs on connection threads.
    static const std::string exact(kTenMiB, 'a');
    // One byte over the limit: 10485761.
    static const std::string over(kTenMiB + 1, 'b');
    if (path == "/hello") return respond(socket, 200, "olá");
    if (path == "/missing") return respond(socket, 404, "<html><body>Not found</body></html>");
    if (path == "/exact") return respond(socket, 200, exact);
    if (path == "/over") return respond(socket, 200, over);
    if (path == "/over-unannounced") return respond(socket, 200, over, false);
    if (path == "/error-over-unannounced") return respond(socket, 500, over, false);
    // E9 opens a three-byte character but a space follows, and F0 9F 98 lacks its fourth byte. The
    // test expects one replacement character for each broken sequence, not for each byte.
    if (path == "/not-utf8") return respond(socket, 200, "caf\xE9 \xF0\x9F\x98 ok");
    // Sends 9 of 100 announced bytes and closes. with_length is off so that the head holds only
    // the false length.
    if (path == "/truncated") return respond(socket, 200, "only part", false, "Content-Length: 100\r\n");
    if (path == "/redirect-once") return respond(socket, 302, "", true, "Location: /hello\r\n");
    if (path == "/redirect-loop") return respond(socket, 302, "", true, "Location: /redirect-loop\r\n");
    if (path == "/redirect-to-file")
      return respond(socket, 302, "", true, "Location: file:///etc/hostname\r\n");
    if (path == "/stall") {
      send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart");
      // Returning here would close the connection and turn this into the truncated case. Holding
      // it open leaves the time limit as the only end.
      return server_.hold();
    }
    respond(socket, 404, "?");
  }

  static bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
  }
};

TEST_F(HttpGetTest, BodiesAreReturnedAsTextWhateverTheStatus) {
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/hello", "olá"},
      {"/missing", "<html><body>Not found</body></html>"},
      {"/not-utf8", "caf\uFFFD \uFFFD ok"},
      {"/redirect-once", "olá"},
  };
  for (const auto& c : cases) {
    const auto result = http_get(server_.url(c.path));
    ASSERT_TRUE(result.ok) << c.path << ": " << result.error;
    EXPECT_EQ(result.value, c.expected) << c.path;
  }
}

TEST_F(HttpGetTest, TenMebibytesIsTheLargestBody) {
  const auto exact = http_get(server_.url("/exact"));
  ASSERT_TRUE(exact.ok) << exact.error;
  EXPECT_EQ(exact.value->size(), kTenMiB);

  const struct {
    const char* path;
    const char* prefix;
  } too_large[] = {
      {"/over", "read: "},
      {"/over-unannounced", "read: "},  // no length given: the limit holds while receiving
      {"/error-over-unannounced", "read body: "},
  };
  for (const auto& c : too_large) {
    const auto result = http_get(server_.url(c.path));
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_TRUE(starts_with(result.error, c.prefix)) << c.path << ": " << result.error;
  }
}

TEST_F(HttpGetTest, FailuresCarryTheirPrefix) {
  // The port of a socket that is already closed again, so that a connection to it is refused.
  const int closed_port = [] {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);  // nobody listens there now
    return ntohs(address.sin_port);
  }();
  // The redirect cases count as "request: " because no final response is reached. The truncated
  // reply has a complete head and fails only in its body, hence "read: ".
  const struct {
    std::string url;
    const char* prefix;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "request: "},
      {"http://unreachable.invalid/", "request: "},
      {"not a url", "request: "},
      {"file:///etc/hostname", "request: "},
      {server_.url("/redirect-loop"), "request: "},
      {server_.url("/redirect-to-file"), "request: "},
      {server_.url("/truncated"), "read: "},
  };
  for (const auto& c : cases) {
    const auto result = http_get(c.url);
    EXPECT_FALSE(result.ok) << c.url;
    EXPECT_TRUE(starts_with(result.error, c.prefix)) << c.url << ": " << result.error;
  }
}

TEST_F(HttpGetTest, AStalledServerRunsIntoTheOverallTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = http_get(server_.url("/stall"), {.total_timeout_seconds = 1});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(starts_with(result.error, "read: ")) << result.error;
  // The limit is one second; the rest is slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vocanto
