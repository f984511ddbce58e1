// open_url hands the address to the desktop's default handler as one argument, never to a shell.
// The handler here is a test script registered as the default browser in a private XDG folder.
#include "open_url.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_support.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrl, TheDefaultHandlerReceivesTheAddressUnchanged) {
  const testing_support::TempDir temp;
  const fs::path data = temp.path() / "data", config = temp.path() / "config";
  const fs::path received = temp.path() / "received.txt", injected = temp.path() / "injected";
  fs::create_directories(data / "applications");
  fs::create_directories(config);

  const fs::path handler = temp.path() / "browser.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << received.string() << ".part\"\nmv \""
                         << received.string() << ".part\" \"" << received.string() << "\"\n";
  fs::permissions(handler, fs::perms::owner_all);
  std::ofstream(data / "applications" / "vocanto-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=vocanto-test-browser.desktop\n";
  // GLib reads these once, on first use; this test process has not used them yet.
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  const std::string url = "https://vocanto.example/a;$(touch${IFS}" + injected.string() + ")?lang=pt&x='y'";
  const CommandResult result = open_url(url);
  ASSERT_TRUE(result.ok) << result.error;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(received) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(received);
  const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(got, url);
  EXPECT_FALSE(fs::exists(injected)) << "the address reached a shell";
}

}  // namespace
}  // namespace vocanto
