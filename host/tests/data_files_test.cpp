// The learner's documents: where they live, what is logged, which names pass, and that a write is
// never seen half done.
#include "data_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace vocanto {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Exercises document and log storage on real files in a temporary directory. The fixture passes
// DataFiles a callback for the directory but creates nothing there, so a test starts without it
// and can tell which operation makes it. `logged` pairs a result with what the operation wrote to
// standard error. Two tests outside the fixture cover the choice of directory and the quoting of
// paths. The last two fork a child that writes in a loop, kill it, and inspect from the parent
// what is left on disk.
class DataFilesTest : public ::testing::Test {
 protected:
  TempDir temp_;
  // Two levels below the temporary directory, neither of them made by the fixture, so a first
  // write has to create both.
  fs::path dir_ = temp_.path() / "share" / "com.vocanto.desktop";
  DataFiles files_{[this] { return std::optional(dir_); }};

  // The outcome and the standard-error output of one operation.
  template <typename Operation>
  std::pair<CommandResult, std::string> logged(Operation operation) {
    ::testing::internal::CaptureStderr();
    // Only one capture of standard error can be active at a time, so an operation passed in here
    // must not call `logged` itself.
    CommandResult result = operation();
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
};

// The path is logged although the read fails, and looking for a document must not create its
// directory as a side effect.
TEST_F(DataFilesTest, ReadingBeforeTheFirstWriteFailsAndCreatesNothing) {
  const auto [result, log] = logged([&] { return files_.read("app_data.json"); });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "read: No such file or directory (os error 2)");
  EXPECT_EQ(log, "[read_data_file] path: \"" + (dir_ / "app_data.json").string() + "\"\n");
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(DataFilesTest, FirstWriteCreatesTheDirectoryAndTheDocument) {
  // The umask decides the final permission bits: with 022, 0777 becomes 0755 and 0666 becomes
  // 0644. It is fixed so the result does not depend on who runs the test, and restored before the
  // first ASSERT, which could return early and leave it changed for later tests.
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
  // Much longer than the second document: overwriting in place without truncating would leave a
  // tail of x behind it.
  ASSERT_TRUE(files_.write("user_custom.json", std::string(5000, 'x')).ok);
  ASSERT_TRUE(files_.write("user_custom.json", "[\"olá\"]").ok);
  EXPECT_EQ(files_.read("user_custom.json").value, "[\"olá\"]");
  // One entry is the document itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DataFilesTest, BytesThatAreNotUtf8CannotBeRead) {
  fs::create_directories(dir_);
  // C3 opens a two-byte character, but 28, "(", is not a continuation byte. The file is written
  // directly, so only the reading side is tested.
  std::ofstream(dir_ / "app_data.json", std::ios::binary) << "{\"a\":\"\xC3\x28\"}";
  const auto result = files_.read("app_data.json");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("read: ", 0), 0u) << result.error;
}

TEST_F(DataFilesTest, UnsafeNamesAreRefusedWithoutLogOrFileSystemAccess) {
  // The last name needs its length, 3 + 1 + 9 = 13 bytes; without it the string would end at the
  // NUL and be plain "app".
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../app_data.json",
                               "sub/app_data.json",
                               "/etc/passwd",
                               "a\\b.json",
                               std::string("app\0data.json", 13)};
  // std::function gives the four lambdas one type, so every operation is tried with every name: 8
  // names by 4 operations.
  const std::function<CommandResult(const std::string&)> operations[] = {
      [&](const std::string& name) { return files_.read(name); },
      [&](const std::string& name) { return files_.write(name, "{}"); },
      [&](const std::string& name) { return files_.read_log(name); },
      [&](const std::string& name) { return files_.append_line(name, "{}"); },
  };
  for (const auto& name : names) {
    for (const auto& operation : operations) {
      const auto [result, log] = logged([&] { return operation(name); });
      EXPECT_FALSE(result.ok) << name;
      EXPECT_EQ(result.error.rfind("path: ", 0), 0u) << result.error;
      EXPECT_EQ(log, "") << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_));
  // The temporary directory itself has to be empty as well, which shows that a name with ".." put
  // nothing above the data directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
}

TEST_F(DataFilesTest, UnknownDataDirectory) {
  // The callback can report that there is no directory; the operation then fails with the same
  // "path: " prefix as a bad name.
  DataFiles homeless([] { return std::optional<fs::path>(); });
  EXPECT_EQ(homeless.read("app_data.json").error, "path: unknown path");
  EXPECT_EQ(homeless.write("app_data.json", "{}").error, "path: unknown path");
}

TEST_F(DataFilesTest, DirectoryThatCannotBeCreated) {
  // A regular file in the place of a parent folder makes creation fail whatever rights the user
  // running the test has.
  std::ofstream(temp_.path() / "share") << "a file where a folder should be";
  const auto result = files_.write("app_data.json", "{}");
  EXPECT_EQ(result.error.rfind("create dir: ", 0), 0u) << result.error;
}

TEST_F(DataFilesTest, DocumentThatCannotBeReplacedLeavesNoTemporaryFile) {
  // A folder with content occupies the document's name, and a file cannot be moved over it. The
  // count of 1 below is that folder.
  fs::create_directories(dir_ / "app_data.json" / "inside");
  const auto result = files_.write("app_data.json", "{}");
  EXPECT_EQ(result.error.rfind("write: ", 0), 0u) << result.error;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Reads the raw bytes without going through DataFiles, because `read_log` replaces invalid bytes
// and would hide what is really stored. A file that cannot be opened gives an empty string.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DataFilesTest, AppendedLinesEachEndWithALineBreakAndTheFirstCreatesTheLog) {
  const mode_t previous = ::umask(022);
  const auto [first, log] = logged([&] { return files_.append_line("review_log.jsonl", "{\"t\":1}"); });
  ::umask(previous);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.value.has_value());
  EXPECT_EQ(log, "[append_log_line] path: \"" + (dir_ / "review_log.jsonl").string() + "\"\n");
  EXPECT_EQ(fs::status(dir_ / "review_log.jsonl").permissions(), fs::perms(0644));
  ASSERT_TRUE(files_.append_line("review_log.jsonl", "{\"card\":\"olá\"}").ok);
  EXPECT_EQ(file_text(dir_ / "review_log.jsonl"), "{\"t\":1}\n{\"card\":\"olá\"}\n");
  EXPECT_EQ(files_.read_log("review_log.jsonl").value, "{\"t\":1}\n{\"card\":\"olá\"}\n");
}

// What a crash left is never rewritten: a line without its break gets one, and the new line
// follows on a line of its own.
TEST_F(DataFilesTest, AppendAfterALineCutShortKeepsItAndStartsANewLine) {
  // An empty log must not gain a blank first line, so a break is added only when there is a last
  // byte and it is not one already. The final row ends in half a character, which is kept as it
  // is.
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "{\"n\":2}\n"},
      {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
      {"{\"n\":1}\n{\"n\":", "{\"n\":1}\n{\"n\":\n{\"n\":2}\n"},
      {"\xC3", "\xC3\n{\"n\":2}\n"},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir_);
    // Truncating discards the result of the previous row, so the rows do not depend on each other.
    std::ofstream(dir_ / "review_log.jsonl", std::ios::binary | std::ios::trunc) << c.before;
    ASSERT_TRUE(files_.append_line("review_log.jsonl", "{\"n\":2}").ok);
    EXPECT_EQ(file_text(dir_ / "review_log.jsonl"), c.after) << c.before;
  }
}

TEST_F(DataFilesTest, AppendRefusesWhatIsNotOneLineAndLeavesTheLogAsItWas) {
  ASSERT_TRUE(files_.append_line("review_log.jsonl", "{}").ok);
  // An empty text would store a blank line and an inner break would store two lines; a carriage
  // return counts as a break too.
  for (const std::string line : {"", "{}\n{}", "{}\r", "\n"}) {
    const auto [result, log] = logged([&] { return files_.append_line("review_log.jsonl", line); });
    EXPECT_EQ(result.error.rfind("append: ", 0), 0u) << result.error;
    EXPECT_EQ(log, "") << "refused before the file is touched";
  }
  EXPECT_EQ(file_text(dir_ / "review_log.jsonl"), "{}\n");

  // A folder in the log's place passes the name check, so this failure comes from the file system,
  // with the same "append: " prefix.
  fs::create_directories(dir_ / "folder.jsonl");
  EXPECT_EQ(files_.append_line("folder.jsonl", "{}").error.rfind("append: ", 0), 0u);
}

TEST_F(DataFilesTest, ReadingALogReplacesBytesThatAreNotUtf8AndKeepsTheOtherLines) {
  // A missing log is an error, not an empty log, so callers have to handle the time before the
  // first append.
  EXPECT_EQ(files_.read_log("review_log.jsonl").error, "read: No such file or directory (os error 2)");
  fs::create_directories(dir_);
  const std::string stored = "{\"a\":1}\n{\"b\":\"\xC3\x28\"}\n{\"c\":\"ç\"}\n";
  std::ofstream(dir_ / "review_log.jsonl", std::ios::binary) << stored;
  const auto result = files_.read_log("review_log.jsonl");
  ASSERT_TRUE(result.ok) << result.error;
  // Only C3 becomes U+FFFD; the "(" after it is a valid character of its own and stays. `read`
  // refuses the same bytes outright.
  EXPECT_EQ(result.value, "{\"a\":1}\n{\"b\":\"\uFFFD(\"}\n{\"c\":\"ç\"}\n");
  EXPECT_EQ(file_text(dir_ / "review_log.jsonl"), stored) << "reading never changes the log";
}

TEST(DataDirectory, FollowsTheXdgRules) {
  const struct {
    // An absolute data directory is used as given. An empty or relative one falls back to
    // .local/share under the home directory, and with neither there is no directory at all.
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
  // The second argument replaces the log output with a function that does nothing, so the endless
  // loop in the child does not flood standard error.
  const DataFiles quiet([this] { return std::optional(dir_); }, [](std::string_view) {});
  ASSERT_TRUE(quiet.write("app_data.json", document('a', 10)).ok);
  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (std::size_t i = 0;; ++i) {
        // Sizes run from 200000 to 500000 letters in seven steps and the letter changes too, so
        // consecutive documents differ in length and content.
        quiet.write("app_data.json", document(static_cast<char>('a' + i % 26), 200000 + (i % 7) * 50000));
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte;
    // Blocks until the child has reported. The parent has closed its own writing end, so a child
    // that dies early gives 0 here instead of a wait without end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // at least one whole write has happened
    ::close(ready[0]);
    // A delay of 0 to 19999 microseconds lets the kill land at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have been stopped by the signal; had it ended by itself, the round would say
    // nothing about interruption.
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto text = quiet.read("app_data.json");
    ASSERT_TRUE(text.ok) << "round " << round << ": " << text.error;
    // With false as the last argument, damaged text gives a discarded value instead of an
    // exception, so the failure can name its round.
    const auto parsed = nlohmann::json::parse(*text.value, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded())
        << "round " << round << ": document damaged, " << text.value->size() << " bytes";
    // 200000 is the smallest size the child writes. The first document, with 10 letters, must
    // therefore be gone.
    EXPECT_GE(parsed["fill"].get<std::string>().size(), 200000u);
  }
}

// An appender killed at any moment leaves every line it was told was written, each whole, and at
// most a last line cut short.
TEST_F(DataFilesTest, KilledAppenderLeavesWholeLinesExceptPossiblyTheLast) {
  const DataFiles quiet([this] { return std::optional(dir_); }, [](std::string_view) {});
  std::mt19937 random(11);
  // Numbering goes on across rounds, so lines from successive children form one sequence in the
  // same log.
  long expected_next = 0;
  for (int round = 0; round < 20; ++round) {
    int acknowledged[2];
    ASSERT_EQ(::pipe(acknowledged), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acknowledged[0]);
      for (long n = expected_next;; ++n) {
        // "n" lets the parent check order and gaps; the padding of 0 to 299 letters varies the
        // line length.
        const std::string line =
            nlohmann::json{{"n", n}, {"pad", std::string(static_cast<std::size_t>(n % 300), 'x')}}.dump();
        // A number is sent only after its append returned, so a number in the pipe stands for a
        // line reported as written. `_exit` leaves the child without running the exit handlers
        // inherited from the test program.
        if (!quiet.append_line("review_log.jsonl", line).ok) ::_exit(1);
        (void)!::write(acknowledged[1], &n, sizeof n);
      }
    }
    ::close(acknowledged[1]);
    long last_acknowledged = -1;
    ASSERT_EQ(::read(acknowledged[0], &last_acknowledged, sizeof last_acknowledged),
              static_cast<ssize_t>(sizeof(long)));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Numbers sent before the kill are still in the pipe. Reading until it ends works because no
    // writing end is open any more, and the last value read is the highest acknowledged.
    for (long n; ::read(acknowledged[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);)
      last_acknowledged = n;
    ::close(acknowledged[0]);

    std::istringstream lines(*quiet.read_log("review_log.jsonl").value);
    std::vector<std::string> all;
    // `getline` also returns text after the last break, so an unfinished end is counted as a line.
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    long previous = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto parsed = nlohmann::json::parse(all[i], nullptr, false);
      if (parsed.is_discarded()) {
        EXPECT_EQ(i + 1, all.size()) << "round " << round << ": a damaged line that is not the last";
        continue;
      }
      const long n = parsed["n"].get<long>();
      // The first whole line has no predecessor to compare with.
      if (previous >= 0) {
        EXPECT_EQ(n, previous + 1) << "round " << round << ": lines in order, none lost";
      }
      previous = n;
    }
    // Greater is allowed: the child can be killed after a line is stored but before its number is
    // sent.
    EXPECT_GE(previous, last_acknowledged) << "round " << round << ": an acknowledged line is missing";
    // If 57 was the last whole line, the next child starts at 58, even when 58 had been begun.
    expected_next = previous + 1;
  }
}

}  // namespace
}  // namespace vocanto
