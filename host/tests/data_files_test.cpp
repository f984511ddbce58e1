// The learner's documents: where they live, what is logged, which names pass, and that a write is
// never seen half done.
#include "data_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "test_support.hpp"

namespace vocanto {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

class DataFilesTest : public ::testing::Test {
 protected:
  TempDir temp_;
  fs::path dir_ = temp_.path() / "share" / "com.vocanto.desktop";
  DataFiles files_{[this] { return std::optional(dir_); }};

  // The outcome and the standard-error output of one operation.
  template <typename Operation>
  std::pair<CommandResult, std::string> logged(Operation operation) {
    ::testing::internal::CaptureStderr();
    CommandResult result = operation();
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(DataFilesTest, ReadingBeforeTheFirstWriteFailsAndCreatesNothing) {
  const auto [result, log] = logged([&] { return files_.read("app_data.json"); });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "read: No such file or directory (os error 2)");
  EXPECT_EQ(log, "[read_data_file] path: \"" + (dir_ / "app_data.json").string() + "\"\n");
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(DataFilesTest, FirstWriteCreatesTheDirectoryAndTheDocument) {
  const mode_t previous = ::umask(022);
  const auto [result, log] = logged([&] { return files_.write("app_data.json", "{}"); });
  ::umask(previous);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.value.has_value());
  EXPECT_EQ(log, "[write_data_file] path: \"" + (dir_ / "app_data.json").string() + "\"\n");
  EXPECT_EQ(fs::status(dir_).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "app_data.json").permissions(), fs::perms(0644));
  EXPECT_EQ(files_.read("app_data.json").value, "{}");
}

TEST_F(DataFilesTest, AShorterDocumentReplacesALongerOneWholeAndNoTemporaryFileRemains) {
  ASSERT_TRUE(files_.write("user_custom.json", std::string(5000, 'x')).ok);
  ASSERT_TRUE(files_.write("user_custom.json", "[\"olá\"]").ok);
  EXPECT_EQ(files_.read("user_custom.json").value, "[\"olá\"]");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DataFilesTest, BytesThatAreNotUtf8CannotBeRead) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "app_data.json", std::ios::binary) << "{\"a\":\"\xC3\x28\"}";
  const auto result = files_.read("app_data.json");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("read: ", 0), 0u) << result.error;
}

TEST_F(DataFilesTest, UnsafeNamesAreRefusedWithoutLogOrFileSystemAccess) {
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../app_data.json",
                               "sub/app_data.json",
                               "/etc/passwd",
                               "a\\b.json",
                               std::string("app\0data.json", 13)};
  for (const auto& name : names) {
    for (const bool write : {false, true}) {
      const auto [result, log] = logged([&] { return write ? files_.write(name, "{}") : files_.read(name); });
      EXPECT_FALSE(result.ok) << name;
      EXPECT_EQ(result.error.rfind("path: ", 0), 0u) << result.error;
      EXPECT_EQ(log, "") << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
}

TEST_F(DataFilesTest, UnknownDataDirectory) {
  DataFiles homeless([] { return std::optional<fs::path>(); });
  EXPECT_EQ(homeless.read("app_data.json").error, "path: unknown path");
  EXPECT_EQ(homeless.write("app_data.json", "{}").error, "path: unknown path");
}

TEST_F(DataFilesTest, DirectoryThatCannotBeCreated) {
  std::ofstream(temp_.path() / "share") << "a file where a folder should be";
  const auto result = files_.write("app_data.json", "{}");
  EXPECT_EQ(result.error.rfind("create dir: ", 0), 0u) << result.error;
}

TEST_F(DataFilesTest, DocumentThatCannotBeReplacedLeavesNoTemporaryFile) {
  fs::create_directories(dir_ / "app_data.json" / "inside");
  const auto result = files_.write("app_data.json", "{}");
  EXPECT_EQ(result.error.rfind("write: ", 0), 0u) << result.error;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(DataDirectory, FollowsTheXdgRules) {
  const struct {
    UserDirectories dirs;
    std::optional<fs::path> expected;
  } cases[] = {
      {{"/data/xdg", "/home/ana"}, "/data/xdg/com.vocanto.desktop"},
      {{"", "/home/ana"}, "/home/ana/.local/share/com.vocanto.desktop"},
      {{"relative/xdg", "/home/ana"}, "/home/ana/.local/share/com.vocanto.desktop"},
      {{"", ""}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(data_directory(c.dirs, "com.vocanto.desktop"), c.expected) << c.dirs.xdg_data_home;
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/home/ana/app_data.json", "\"/home/ana/app_data.json\""},
      {"/home/jo\"ão/a", "\"/home/jo\\\"ão/a\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("a\x01z\x1f", 4), "\"a\\u{1}z\\u{1f}\""},
      {std::string("n\0l", 3), "\"n\\0l\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(c.path), c.expected);
}

// A writer killed at any moment leaves the old or the new document, never a damaged one.
TEST_F(DataFilesTest, KilledWriterNeverLeavesAnUnparsableDocument) {
  const auto document = [](char fill, std::size_t size) {
    return nlohmann::json{{"fill", std::string(size, fill)}}.dump();
  };
  const DataFiles quiet([this] { return std::optional(dir_); }, [](std::string_view) {});
  ASSERT_TRUE(quiet.write("app_data.json", document('a', 10)).ok);
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (std::size_t i = 0;; ++i) {
        quiet.write("app_data.json", document(static_cast<char>('a' + i % 26), 200000 + (i % 7) * 50000));
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // at least one whole write has happened
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto text = quiet.read("app_data.json");
    ASSERT_TRUE(text.ok) << "round " << round << ": " << text.error;
    const auto parsed = nlohmann::json::parse(*text.value, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded())
        << "round " << round << ": document damaged, " << text.value->size() << " bytes";
    EXPECT_GE(parsed["fill"].get<std::string>().size(), 200000u);
  }
}

}  // namespace
}  // namespace vocanto
