// The data commands under hostile input, as the page reaches them through the bridge: names that
// try to leave the data directory, huge names and documents, a data directory that is a file or
// cannot be written. Every refusal carries its prefix, and nothing outside the data directory is
// ever created or changed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "command_set.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Everything below root except the data directory and its contents: kind, permissions, content.
std::map<std::string, std::string> outside_view(const fs::path& root, const fs::path& data_dir) {
  std::map<std::string, std::string> view;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (path == data_dir) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    std::string entry = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<int>(status.permissions())) + " ";
    if (fs::is_symlink(status))
      entry += fs::read_symlink(path).string();
    else if (fs::is_regular_file(status))
      entry += slurp(path);
    view[path.string()] = entry;
  }
  return view;
}

class HostileDataCommandsTest : public ::testing::Test {
 protected:
  HostileDataCommandsTest() {
    // Neighbours of the data directory that a name escaping it would reach.
    fs::create_directories(data_dir_.parent_path());
    std::ofstream(root() / "outside.json") << "{\"outside\":true}";
    std::ofstream(data_dir_.parent_path() / "app_data.json") << "{\"neighbour\":true}";
  }

  const fs::path& root() const { return temp_.path(); }

  CommandSet make_commands() {
    return CommandSet(compiled_in_host_config(),
                      CommandDependencies{DataFiles([this] { return std::optional(data_dir_); },
                                                    [this](std::string_view line) { log_ += line; })});
  }

  CommandResult invoke(std::string_view name, const json& args) {
    InlineExecutor executor;
    std::optional<CommandResult> outcome;
    commands_.invoke(name, args, executor, [&](CommandResult result) { outcome = std::move(result); });
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(CommandResult::failure("no reply"));
  }
  CommandResult write(const std::string& filename, const std::string& contents) {
    return invoke("write_data_file", {{"filename", filename}, {"contents", contents}});
  }
  CommandResult read(const std::string& filename) {
    return invoke("read_data_file", {{"filename", filename}});
  }

  TempDir temp_;
  fs::path data_dir_ = temp_.path() / "share" / "com.vocanto.desktop";
  std::string log_;
  CommandSet commands_ = make_commands();
};

TEST_F(HostileDataCommandsTest, NamesThatLeaveTheDataDirectoryAreRefusedBeforeAnyAccess) {
  const auto before = outside_view(root(), data_dir_);
  const std::string names[] = {
      "../app_data.json",
      "../../outside.json",
      (root() / "outside.json").string(),
      "..",
      std::string("app_data.json\0/../../outside.json", 32),  // NUL carried inside a JSON text
      std::string("\0", 1),
      "sub/../../outside.json",
      "..\\outside.json",
  };
  for (const auto& name : names) {
    const auto reading = read(name);
    const auto writing = write(name, "[\"overwritten\"]");
    EXPECT_TRUE(starts_with(reading.error, "path: ")) << json(name) << ": " << reading.error;
    EXPECT_TRUE(starts_with(writing.error, "path: ")) << json(name) << ": " << writing.error;
  }
  EXPECT_EQ(log_, "") << "a refused name is never logged, so it never reached the file system";
  EXPECT_FALSE(fs::exists(data_dir_));
  EXPECT_EQ(outside_view(root(), data_dir_), before);
}

TEST_F(HostileDataCommandsTest, OddButBareNamesStayInsideTheDataDirectory) {
  const auto before = outside_view(root(), data_dir_);
  const std::string names[] = {"...",        "a\nb\"c.json",           "-rf", " ", "~",
                               "$(touch x)", "app_data.json.corrupt-1"};
  for (const auto& name : names) {
    ASSERT_TRUE(write(name, "[1]").ok) << json(name);
    EXPECT_EQ(read(name).value, "[1]") << json(name);
    EXPECT_EQ(slurp(data_dir_ / name), "[1]") << json(name);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), std::size(names));
  // Each log line stays one line whatever the name holds.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 2 * static_cast<long>(std::size(names)));
  EXPECT_EQ(outside_view(root(), data_dir_), before);
}

TEST_F(HostileDataCommandsTest, VeryLongNamesFailWithTheirPrefixAndLeaveNothingBehind) {
  ASSERT_TRUE(write("app_data.json", "{}").ok);
  const auto before = outside_view(root(), data_dir_);
  for (const std::size_t length : {240u, 255u, 256u, 4096u, 1u << 20}) {
    const std::string name(length, 'n');
    const auto writing = write(name, "{}");
    const auto reading = read(name);
    // A name at the file system's limit leaves no room for the temporary file beside it.
    EXPECT_EQ(writing.error, "write: File name too long (os error 36)") << length;
    EXPECT_TRUE(starts_with(reading.error, "read: ")) << length << ": " << reading.error;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(read("app_data.json").value, "{}");
  EXPECT_EQ(outside_view(root(), data_dir_), before);
}

TEST_F(HostileDataCommandsTest, AFiftyMegabyteDocumentIsStoredAndReadBackWhole) {
  std::string document = "{\"fill\":\"";
  document.append(50 * 1000 * 1000, 'x');
  document += "é\"}";
  ASSERT_TRUE(write("app_data.json", "{\"small\":1}").ok);
  const auto started = std::chrono::steady_clock::now();
  const auto written = write("app_data.json", document);
  ASSERT_TRUE(written.ok) << written.error;
  const auto back = read("app_data.json");
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_TRUE(back.value == document);
  EXPECT_EQ(fs::file_size(data_dir_ / "app_data.json"), document.size());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

  ASSERT_TRUE(write("app_data.json", "{}").ok);
  EXPECT_EQ(read("app_data.json").value, "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(HostileDataCommandsTest, ADataDirectoryThatIsAFileIsLeftAsItIs) {
  std::ofstream(data_dir_) << "not a folder";
  const auto before = outside_view(root(), data_dir_);
  const auto writing = write("app_data.json", "{}");
  const auto reading = read("app_data.json");
  EXPECT_TRUE(starts_with(writing.error, "create dir: ")) << writing.error;
  EXPECT_EQ(reading.error, "read: Not a directory (os error 20)");
  EXPECT_EQ(slurp(data_dir_), "not a folder");
  EXPECT_EQ(outside_view(root(), data_dir_), before);
}

TEST_F(HostileDataCommandsTest, ADocumentLinkedOutsideIsReplacedWithoutTouchingItsTarget) {
  fs::create_directories(data_dir_);
  fs::create_symlink(root() / "outside.json", data_dir_ / "user_custom.json");
  ASSERT_TRUE(write("user_custom.json", "[\"mine\"]").ok);
  EXPECT_FALSE(fs::is_symlink(data_dir_ / "user_custom.json"));
  EXPECT_EQ(slurp(data_dir_ / "user_custom.json"), "[\"mine\"]");
  EXPECT_EQ(slurp(root() / "outside.json"), "{\"outside\":true}");
}

TEST_F(HostileDataCommandsTest, ADocumentThatIsNotUtf8IsKeptAsideBeforeItIsReplaced) {
  fs::create_directories(data_dir_);
  const std::string latin1[] = {"[\"ma\xE7\xE3\"]", "{\"p\xE3o\":1}"};
  std::vector<std::string> backups;
  for (const auto& bytes : latin1) {
    std::ofstream(data_dir_ / "app_data.json", std::ios::binary) << bytes;
    EXPECT_TRUE(starts_with(read("app_data.json").error, "read: "));
    ASSERT_TRUE(write("app_data.json", "{\"fresh\":true}").ok);
  }
  ASSERT_TRUE(write("app_data.json", "{\"fresher\":true}").ok);  // a readable document is simply replaced

  for (const auto& entry : fs::directory_iterator(data_dir_)) {
    const std::string name = entry.path().filename().string();
    if (name == "app_data.json") continue;
    EXPECT_TRUE(starts_with(name, "app_data.json.corrupt-")) << name;
    backups.push_back(slurp(entry.path()));
  }
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(backups, (std::vector<std::string>{latin1[0], latin1[1]}));
  EXPECT_EQ(read("app_data.json").value, "{\"fresher\":true}");
}

TEST_F(HostileDataCommandsTest, LargeDocumentsAreCheckedWholeAcrossEveryPieceTheyAreReadIn) {
  // The old document is checked in pieces of 64 KiB; a character cut by a piece's end is whole
  // in the next one, while a bad byte anywhere, or a sequence cut by the end of the file, is not.
  constexpr std::size_t kPiece = 65536;
  const auto with_at = [](std::size_t offset, const std::string& bytes) {
    std::string text = "[\"" + std::string(3 * kPiece, 'a') + "\"]";
    return text.replace(offset, bytes.size(), bytes);
  };
  const struct {
    const char* label;
    std::string document;
    bool kept_aside;
  } cases[] = {
      {"two-byte character across the first piece's end", with_at(kPiece - 1, "\xC3\xA3"), false},
      {"four-byte character across the second piece's end", with_at(2 * kPiece - 2, "\xF0\x9F\x98\x80"),
       false},
      {"three-byte character ending a piece exactly", with_at(kPiece - 3, "\xE2\x82\xAC"), false},
      {"a Latin-1 byte in the third piece", with_at(2 * kPiece + 17, "\xE7"), true},
      {"a lone continuation byte right after a piece's end", with_at(kPiece, "\x80"), true},
      {"a lead byte whose sequence the file's end cuts", with_at(3 * kPiece + 3, "\xE2\x82"), true},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "app_data.json", std::ios::binary) << c.document;
    ASSERT_TRUE(write("app_data.json", "{}").ok) << c.label;
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(data_dir_)) {
      if (entry.path().filename() != "app_data.json") backups.push_back(slurp(entry.path()));
    }
    EXPECT_EQ(backups, c.kept_aside ? std::vector<std::string>{c.document} : std::vector<std::string>{})
        << c.label;
  }
}

// A child process that creates a temporary file named after its pid, locks it as a writer does
// and is then killed; it stays a zombie, unreaped, until the destructor reaps it, as a busy init
// process would leave it.
class KilledWriter {
 public:
  KilledWriter(const fs::path& directory, const std::string& document) {
    const auto temporary_of = [&](pid_t pid) {
      return directory / ("." + document + "." + std::to_string(pid) + "-7-0.tmp");
    };
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      const int fd = ::open(temporary_of(::getpid()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    temporary_ = temporary_of(child_);
    char byte = 0;
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child_, SIGKILL);
    siginfo_t info{};
    // Waits for the death without reaping: the child stays a zombie with its pid still in use.
    ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT);
  }
  ~KilledWriter() {
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return child_; }
  const fs::path& temporary() const { return temporary_; }

 private:
  pid_t child_ = -1;
  fs::path temporary_;
  bool locked_ = false;
};

TEST_F(HostileDataCommandsTest, TemporaryFilesNobodyHoldsGoAtTheNextWriteOfTheirDocument) {
  fs::create_directories(data_dir_);
  // A killed writer that is still a zombie: its pid answers, but its lock is gone.
  const KilledWriter zombie(data_dir_, "app_data.json");
  ASSERT_TRUE(zombie.locked());
  ASSERT_EQ(::kill(zombie.pid(), 0), 0) << "the writer is a zombie, not yet reaped";
  // A file that a writer in this very process left when it failed; nobody holds it.
  const std::string abandoned[] = {zombie.temporary().filename().string(),
                                   ".app_data.json." + std::to_string(::getpid()) + "-7-1.tmp"};
  std::ofstream(data_dir_ / abandoned[1]) << "{\"half";

  // A writer at work holds its temporary locked, whatever its name says about its process.
  const fs::path in_use = data_dir_ / ".app_data.json.1-7-0.tmp";
  std::ofstream(in_use) << "{\"half";
  const int holder = ::open(in_use.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const std::string kept[] = {
      ".app_data.json.1-7-0.tmp",          // its writer still holds it
      ".user_custom.json.99999-7-0.tmp",   // another document's: goes with that document's next write
      "app_data.json.corrupt-1700000000",  // a backup, not a temporary file
  };
  for (const auto& name : kept) {
    if (!fs::exists(data_dir_ / name)) std::ofstream(data_dir_ / name) << "{\"half";
  }

  ASSERT_TRUE(write("app_data.json", "{}").ok);
  for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(data_dir_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(data_dir_ / name)) << name;
  ::close(holder);

  ASSERT_TRUE(write("app_data.json", "{}").ok);
  EXPECT_FALSE(fs::exists(in_use)) << "released by its writer, it goes with the next write";
}

// Runs work in a child process that cannot override permissions: as root the child drops to the
// unprivileged "nobody" user first, because root writes into read-only folders regardless. The
// child's outcome comes back through a pipe as "ok" or the error text.
std::optional<std::string> run_unprivileged(const std::function<CommandResult()>& work, std::string& skip) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    std::string message;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      message = "skip: cannot drop root privileges";
    } else {
      const CommandResult result = work();
      message = result.ok ? "ok" : result.error;
    }
    (void)!::write(channel[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (starts_with(message, "skip: ")) {
    skip = message.substr(6);
    return std::nullopt;
  }
  return message;
}

TEST_F(HostileDataCommandsTest, AReadOnlyDataDirectoryRefusesWritesAndKeepsTheDocument) {
  ASSERT_TRUE(write("app_data.json", "{\"kept\":true}").ok);
  // The unprivileged child must be able to reach the folder, only not to write in it.
  for (fs::path p = data_dir_; p != root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms(0755));
  fs::permissions(data_dir_, fs::perms(0555));
  const auto before = outside_view(root(), data_dir_);

  std::string skip;
  const auto writing = run_unprivileged([&] { return write("app_data.json", "{\"kept\":false}"); }, skip);
  const auto reading = run_unprivileged([&] { return read("app_data.json"); }, skip);
  fs::permissions(data_dir_, fs::perms(0755));
  if (!skip.empty()) GTEST_SKIP() << "read-only folders cannot be enforced here: " << skip;
  ASSERT_TRUE(writing && reading) << "the child process could not be started";

  EXPECT_EQ(*writing, "write: Permission denied (os error 13)");
  EXPECT_EQ(*reading, "ok");
  EXPECT_EQ(slurp(data_dir_ / "app_data.json"), "{\"kept\":true}");
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(outside_view(root(), data_dir_), before);
}

}  // namespace
}  // namespace vocanto
