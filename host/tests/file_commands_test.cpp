// open_text_file and save_text_file: the dialog answers later, the file is read or written on the
// worker, a cancelled dialog is no error, and every bad file fails with the command's prefix.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "command_set.hpp"
#include "deferring_executor.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using nlohmann::json;
using testing_support::DeferringExecutor;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Dialogs that stay open until the test answers them, as a learner would.
struct FakeDialogs final : FileDialogPort {
  // One dialog that is still open: whether it opens or saves, what the command asked for, and the
  // callback through which the choice reaches the command.
  struct Shown {
    std::string action;
    FileDialogRequest request;
    DialogAnswer answer;
  };
  // Stores the callback and returns without calling it, so the command stays pending just as it
  // does behind a real dialog.
  void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) override {
    shown.push_back({"open", request, std::move(answer)});
  }
  void choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) override {
    shown.push_back({"save", request, std::move(answer)});
  }
  // Answers the dialog that was shown first; no value stands for a cancelled one. The entry is
  // taken out of the queue before its callback runs, so whatever the callback starts finds this
  // dialog already closed.
  void answer(std::optional<fs::path> file) {
    ASSERT_FALSE(shown.empty()) << "no dialog is open";
    auto current = std::move(shown.front());
    shown.pop_front();
    current.answer(std::move(file));
  }
  std::deque<Shown> shown;
};

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a word list's reply carries beside the file's name: its text, or its bytes when it is not
// UTF-8 text. None when the reply is not a word list's.
struct Carried {
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> bytes;
};
// The reply is a fixed mark followed by a JSON object with the name and either "text" or "bytes".
// rfind with position 0 tests for the mark at the very beginning, and parsing starts right after
// it.
std::optional<Carried> carried(const CommandResult& result) {
  if (!result.value || result.value->rfind(kPickedWordListMark, 0) != 0) return std::nullopt;
  const json reply = json::parse(result.value->substr(kPickedWordListMark.size()));
  Carried out{reply.at("name").get<std::string>(), std::nullopt, std::nullopt};
  if (reply.contains("text")) out.text = reply.at("text").get<std::string>();
  if (reply.contains("bytes")) {
    gsize size = 0;
    // GLib allocates the decoded bytes, so g_free has to release them. The string below is built
    // with the decoded size, as the bytes may hold a NUL that would otherwise cut it short.
    const std::unique_ptr<guchar, decltype(&g_free)> bytes(
        g_base64_decode(reply.at("bytes").get<std::string>().c_str(), &size), &g_free);
    out.bytes = std::string(reinterpret_cast<const char*>(bytes.get()), size);
  }
  // Comparing the two flags for inequality demands exactly one of them: a reply with both or with
  // neither fails.
  EXPECT_NE(out.text.has_value(), out.bytes.has_value()) << "a reply carries the text or the bytes";
  return out;
}

// Runs the file commands with dialogs and a worker that move only when the test tells them to. A
// test can stop after the request, after the answer or after the work, and see what has happened
// by then.
class FileCommandsTest : public ::testing::Test {
 protected:
  CommandSet make_commands(FileDialogPort* dialogs) {
    // The data folder is named but not created. Tests that count the entries of the temporary
    // folder rely on this, as an extra folder would change their numbers.
    CommandDependencies deps{DataFiles([this] { return std::optional(temp_.path() / "data"); })};
    deps.file_dialogs = dialogs;
    return CommandSet(compiled_in_host_config(), std::move(deps));
  }

  // Starts a command; the replies it gives (now or later) collect in replies_.
  void start(std::string_view name, const json& args) {
    commands_.invoke(name, args, executor_,
                     [this](CommandResult result) { replies_.push_back(std::move(result)); });
  }

  // Opens a file through the dialog and returns the command's single reply.
  CommandResult open(const fs::path& file, std::string_view kind = "table") {
    // Goes through the whole sequence: request, answer, work. The order matters, because the
    // file's work is queued once the dialog is answered. It suits requests that really show a
    // dialog; one refused earlier would fail in answer().
    replies_.clear();
    start("open_text_file", {{"title", "Import"}, {"kind", kind}});
    dialogs_.answer(file);
    executor_.run_all();
    EXPECT_EQ(replies_.size(), 1u);
    return replies_.empty() ? CommandResult::failure("no reply") : replies_.back();
  }

  // Arguments of a complete save request. A test changes the one value it is about.
  json save_args(std::string contents, std::string name = "deck.csv") {
    return {{"title", "Export"}, {"kind", "table"}, {"suggested_name", name}, {"contents", contents}};
  }

  TempDir temp_;
  FakeDialogs dialogs_;
  DeferringExecutor executor_;
  // Declared after the dialogs and the executor, because it is given a pointer to the dialogs.
  // Members are destroyed in reverse order, so the command set goes before the dialogs it points
  // to.
  CommandSet commands_ = make_commands(&dialogs_);
  std::vector<CommandResult> replies_;
};

// Checks the state after each stage: no reply while the dialog is open, still none once the file
// is chosen, and exactly one after the worker has run. Reading in the dialog's callback would hold
// up the thread that serves the dialog.
TEST_F(FileCommandsTest, OpenRepliesOnlyOnceTheLearnerHasChosenAndTheWorkerHasRead) {
  const fs::path file = temp_.path() / "words.csv";
  write_bytes(file, "pt,en\nol\xC3\xA1,hello\n");
  start("open_text_file", {{"title", "Import words"}, {"kind", "table"}});
  // An ASSERT, because the first entry is read right below.
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].action, "open");
  EXPECT_EQ(dialogs_.shown[0].request.title, "Import words");
  EXPECT_EQ(dialogs_.shown[0].request.kind, PickedFileKind::table);
  EXPECT_TRUE(replies_.empty()) << "no reply while the dialog is open";

  dialogs_.answer(file);
  EXPECT_TRUE(replies_.empty()) << "the file is read on the worker, not in the dialog's callback";
  executor_.run_all();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_TRUE(replies_[0].ok) << replies_[0].error;
  const auto reply = carried(replies_[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name, "words.csv");
  EXPECT_EQ(reply->text, "pt,en\nol\xC3\xA1,hello\n");
}

TEST_F(FileCommandsTest, ACancelledDialogRepliesNullAndTouchesNothing) {
  for (const json& args : {json{{"title", "t"}, {"kind", "backup"}}, save_args("x")}) {
    replies_.clear();
    // A save request is the one that has contents, so this tells which command the arguments are
    // for.
    const bool save = args.contains("contents");
    start(save ? "save_text_file" : "open_text_file", args);
    dialogs_.answer(std::nullopt);
    executor_.run_all();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_TRUE(replies_[0].ok) << replies_[0].error;
    // Success without a value is how a cancelled dialog is told apart from a failure and from a
    // chosen file.
    EXPECT_FALSE(replies_[0].value.has_value());
  }
  // Comparing with 0 means that neither a chosen file nor the data folder has been created.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
}

// Decides between three replies for a word list. Valid UTF-8 without a NUL comes as text, anything
// else within the size limit comes as bytes, and a file over the limit is refused. The size is
// judged first and counts for both forms.
TEST_F(FileCommandsTest, WordListsComeWithTheirNameAsTextWhenUtf8AndAsTheirBytesOtherwise) {
  const fs::path dir = temp_.path();
  // The limit is inclusive: a file of exactly this size is accepted, and one byte more is refused.
  const std::string twenty_mib(kMaxPickedFileBytes, 'a');
  enum class Reply { text, bytes, refused };
  // Contents with a NUL are given with their length, because a literal alone would end at the
  // first NUL. "a\0b" is valid UTF-8 and still expected as bytes, so a check of the encoding alone
  // is not enough. The byte-order mark of a UTF-8 file stays in the text, as the reply is compared
  // with the file's full contents.
  const struct {
    const char* label;
    std::string bytes;
    Reply reply;
    const char* reason = "";  // what the refusal says
  } cases[] = {
      {"empty", "", Reply::text},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFpt\n", Reply::text},
      {"exactly 20 MiB", twenty_mib, Reply::text},
      {"one byte over 20 MiB", twenty_mib + "b", Reply::refused, "larger than 20 MiB"},
      {"Windows-1252", "p\xE3o;\x80 5\n", Reply::bytes},
      {"UTF-8 cut inside a character", "p\xC3", Reply::bytes},
      {"UTF-16 LE with its byte-order mark", std::string("\xFF\xFEp\0t\0", 6), Reply::bytes},
      {"UTF-16 BE with its byte-order mark", std::string("\xFE\xFF\0p\0t", 6), Reply::bytes},
      {"UTF-16 without one: every other byte NUL", std::string("p\0t\0\n\0", 6), Reply::bytes},
      {"valid UTF-8 holding a NUL byte", std::string("a\0b", 3), Reply::bytes},
      {"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xFF", 17), Reply::bytes},
      {"20 MiB of bytes", std::string(kMaxPickedFileBytes, '\xE9'), Reply::bytes},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "picked words.csv", c.bytes);
    const CommandResult result = open(dir / "picked words.csv");
    const auto reply = carried(result);
    switch (c.reply) {
      case Reply::text:
        EXPECT_TRUE(result.ok) << c.label << ": " << result.error;
        // The ASSERT protects the lines below, which read the reply through an optional. A failure
        // ends the whole test here, including the cases still to come.
        ASSERT_TRUE(reply) << c.label;
        EXPECT_EQ(reply->name, "picked words.csv") << c.label;
        EXPECT_EQ(reply->text, c.bytes) << c.label;
        break;
      case Reply::bytes:
        EXPECT_TRUE(result.ok) << c.label << ": " << result.error;
        ASSERT_TRUE(reply) << c.label;
        EXPECT_EQ(reply->name, "picked words.csv") << c.label;
        EXPECT_EQ(reply->bytes, c.bytes) << c.label;
        break;
      case Reply::refused:
        EXPECT_FALSE(result.ok) << c.label;
        // The prefix names the command that failed, and the reason is looked for anywhere after
        // it, so the rest of the wording is free to change.
        EXPECT_EQ(result.error.rfind("open file: ", 0), 0u) << c.label << ": " << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.label << ": " << result.error;
        break;
    }
  }
  // A missing file and a folder fail in different ways, but both must come back as a reply with
  // the command's prefix.
  for (const fs::path& unreadable : {dir / "missing.csv", dir}) {
    const CommandResult result = open(unreadable);
    EXPECT_FALSE(result.ok) << unreadable;
    EXPECT_EQ(result.error.rfind("open file: ", 0), 0u) << result.error;
  }
}

// The kind chosen in the request decides what happens to text that is not UTF-8: a word list is
// carried as bytes, a backup is refused. The byte E3 followed by "o" is not valid UTF-8, while C3
// A3 is "ã". A backup that passes is returned as the bare text, without the mark and the name that
// a word list has.
TEST_F(FileCommandsTest, ABackupThatIsNotUtf8TextIsRefusedNotCarriedAsBytes) {
  const fs::path file = temp_.path() / "backup.json";
  write_bytes(file, "{\"p\xE3o\":1}");
  EXPECT_EQ(open(file, "backup").error, "open file: the file is not UTF-8 text");
  write_bytes(file, "{\"p\xC3\xA3o\":1}");
  EXPECT_EQ(open(file, "backup").value, "{\"p\xC3\xA3o\":1}");
}

// JSON text has to be Unicode, so the single byte E9 is replaced by U+FFFD, which is EF BF BD in
// UTF-8. This affects the reported name alone; the file is still opened under its real name, as
// the text in the reply shows.
TEST_F(FileCommandsTest, AFileNameThatIsNotUtf8ReachesThePageWithReplacementCharacters) {
  const fs::path file = temp_.path() / "lista\xE9.csv";  // a Latin-1 name
  write_bytes(file, "pt,en\n");
  const auto reply = carried(open(file));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name, "lista\xEF\xBF\xBD.csv");
  EXPECT_EQ(reply->text, "pt,en\n");
}

// Opening follows a link, unlike reading a deck's recordings, since the learner picked this file
// in a dialog. The target is not UTF-8, so the bytes also show that the contents come from there.
TEST_F(FileCommandsTest, ALinkPickedToOpenIsReadThroughToItsFile) {
  const fs::path target = temp_.path() / "latin1.csv";
  write_bytes(target, "p\xE3o\n");
  fs::create_symlink(target, temp_.path() / "link.csv");
  // The reply names the file the learner chose, the link.
  const auto reply = carried(open(temp_.path() / "link.csv"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name, "link.csv");
  EXPECT_EQ(reply->bytes, "p\xE3o\n");
}

TEST_F(FileCommandsTest, SaveWritesTheWholeTextToTheChosenFileAndNamesIt) {
  const fs::path file = temp_.path() / "chosen name.csv";
  // The old file is far longer than the new text, so a write that did not replace it whole would
  // leave part of the old contents at the end.
  write_bytes(file, std::string(10000, 'o'));  // an older, longer file is replaced whole
  start("save_text_file", save_args("pt,en\r\n\"a,b\",c\r\n", "Minhas palavras.csv"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].action, "save");
  EXPECT_EQ(dialogs_.shown[0].request.suggested_name, "Minhas palavras.csv");
  dialogs_.answer(file);
  // The old size shows that answering the dialog has not touched the file yet.
  EXPECT_EQ(read_bytes(file).size(), 10000u) << "written on the worker";
  executor_.run_all();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_TRUE(replies_[0].ok) << replies_[0].error;
  EXPECT_EQ(replies_[0].value, "chosen name.csv") << "the name only, never the folder";
  EXPECT_EQ(read_bytes(file), "pt,en\r\n\"a,b\",c\r\n");
  // The one entry is the chosen file itself. A temporary file used for the write must have been
  // renamed or removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";
}

TEST_F(FileCommandsTest, ASaveThatCannotBeWrittenFailsWithTheSavePrefix) {
  const fs::path folder = temp_.path() / "read-only";
  fs::create_directory(folder);
  // The first path has no folder to write into, and the second is a folder that a file cannot
  // replace. Both fail on the worker after the dialog was answered, not when the request is
  // checked.
  const struct {
    const char* label;
    fs::path file;
  } cases[] = {
      {"a folder that does not exist", temp_.path() / "gone" / "deck.csv"},
      {"a folder chosen as the file", folder},
  };
  for (const auto& c : cases) {
    replies_.clear();
    start("save_text_file", save_args("x"));
    dialogs_.answer(c.file);
    executor_.run_all();
    ASSERT_EQ(replies_.size(), 1u) << c.label;
    EXPECT_FALSE(replies_[0].ok) << c.label;
    EXPECT_EQ(replies_[0].error.rfind("save file: ", 0), 0u) << c.label << ": " << replies_[0].error;
  }
}

// A FIFO has no writer that will ever come: opening it must not wait for one.
TEST_F(FileCommandsTest, AFifoPickedToOpenIsRefusedAtOnceAsNotARegularFile) {
  const fs::path fifo = temp_.path() / "words.csv";
  // The FIFO must really exist, or the open would fail for a missing file. The work runs on the
  // test's own thread in run_all, so an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CommandResult result = open(fifo);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "open file: not a regular file");
}

// Saving onto a link writes the file it points to, atomically beside it and with its
// permissions, and the link stays a link.
TEST_F(FileCommandsTest, SavingOntoALinkWritesItsTargetAndKeepsTheLink) {
  const fs::path dir = temp_.path();
  fs::create_directory(dir / "elsewhere");
  write_bytes(dir / "elsewhere" / "backup.json", "old");
  ::chmod((dir / "elsewhere" / "backup.json").c_str(), 0600);
  // A relative target counts from the folder that holds the link and not from the process's
  // working directory, so resolving it has to join the two.
  fs::create_symlink("elsewhere/backup.json", dir / "relative link");
  fs::create_symlink(dir / "relative link", dir / "link to the link");
  fs::create_symlink(dir / "elsewhere" / "new.json", dir / "dangling link");
  fs::create_symlink(dir / "elsewhere", dir / "link to a folder");
  // A link may be created before its target exists, which is what makes the circle possible.
  // Following it has to end with an error and not go on for ever.
  fs::create_symlink(dir / "loop a", dir / "loop b");
  fs::create_symlink(dir / "loop b", dir / "loop a");

  const struct {
    const char* label;
    fs::path chosen;
    fs::path written;  // empty: the save fails
    const char* reason;
  } cases[] = {
      {"a relative link", dir / "relative link", dir / "elsewhere" / "backup.json", ""},
      {"a link to a link", dir / "link to the link", dir / "elsewhere" / "backup.json", ""},
      {"a link whose target is not there yet", dir / "dangling link", dir / "elsewhere" / "new.json", ""},
      {"a link to a folder", dir / "link to a folder", {}, "not a regular file"},
      {"links in a circle", dir / "loop a", {}, "Too many levels of symbolic links"},
  };
  // Several cases write the same target, one after the other. Each writes its own label, so the
  // contents show that this case did the writing and not an earlier one.
  for (const auto& c : cases) {
    replies_.clear();
    start("save_text_file", save_args(std::string("new by ") + c.label));
    dialogs_.answer(c.chosen);
    executor_.run_all();
    ASSERT_EQ(replies_.size(), 1u) << c.label;
    if (c.written.empty()) {
      EXPECT_FALSE(replies_[0].ok) << c.label;
      EXPECT_NE(replies_[0].error.find(c.reason), std::string::npos) << c.label << ": " << replies_[0].error;
      continue;
    }
    EXPECT_TRUE(replies_[0].ok) << c.label << ": " << replies_[0].error;
    // The reply names what the learner chose, the link, even though another file was written.
    EXPECT_EQ(replies_[0].value, c.chosen.filename().string()) << c.label;
    EXPECT_TRUE(fs::is_symlink(c.chosen)) << c.label << ": the link stays a link";
    EXPECT_EQ(read_bytes(c.written), std::string("new by ") + c.label) << c.label;
  }
  // The file was set to 0600 above. A save that puts a new file in its place has to carry the
  // permissions over, or a private backup could become readable to others.
  EXPECT_EQ(fs::status(dir / "elsewhere" / "backup.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the target keeps its permissions";
  // The two entries are backup.json and new.json, the second one made by the save through the
  // dangling link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 2)
      << "no temporary file is left beside the targets";
}

// These requests fail on their arguments alone: an unknown kind, a suggested name that is not a
// bare file name, a missing key or a value of the wrong type. The reply has to come at once, as
// the loop neither answers a dialog nor runs the worker.
TEST_F(FileCommandsTest, RequestsRefusedBeforeAnyDialogIsShown) {
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"open_text_file",
       {{"title", "t"}, {"kind", "/etc/passwd"}},
       "open file: unknown kind \"/etc/passwd\""},
      {"save_text_file", save_args("x", "../../.bashrc"), "save file: suggested file name must not contain"},
      {"save_text_file", save_args("x", "/tmp/deck.csv"), "save file: suggested file name must not contain"},
      {"save_text_file", save_args("x", ""), "save file: suggested file name is empty"},
      {"save_text_file", save_args("x", ".."), "save file: suggested file name \"..\" names a directory"},
      {"open_text_file",
       {{"kind", "table"}},
       "invalid args for command open_text_file: missing required key \"title\""},
      {"save_text_file",
       {{"title", "t"}, {"kind", "table"}, {"suggested_name", "a.csv"}},
       "invalid args for command save_text_file: missing required key \"contents\""},
      {"save_text_file",
       {{"title", "t"}, {"kind", "table"}, {"suggested_name", 7}, {"contents", "x"}},
       "invalid args for command save_text_file: key \"suggested_name\" must be a text"},
  };
  for (const auto& c : cases) {
    replies_.clear();
    start(c.command, c.args);
    ASSERT_EQ(replies_.size(), 1u) << c.args;
    EXPECT_FALSE(replies_[0].ok);
    // Compares the beginning of the message, so a case may leave out its end, as the ones with
    // "must not contain" do.
    EXPECT_EQ(replies_[0].error.rfind(c.error, 0), 0u) << replies_[0].error;
  }
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The limit spans both commands: an open request still waiting for its answer makes a save fail.
// The refusal concerns the second request alone, and the first dialog stays open.
TEST_F(FileCommandsTest, OneDialogAtATime) {
  start("open_text_file", {{"title", "t"}, {"kind", "table"}});
  start("save_text_file", save_args("x"));
  ASSERT_EQ(replies_.size(), 1u) << "the second request is refused at once";
  EXPECT_EQ(replies_[0].error, "save file: another file dialog is open");
  EXPECT_EQ(dialogs_.shown.size(), 1u);

  // A cancelled dialog also makes room for the next. The worker is not run in between, so the
  // place is free once the answer is given.
  dialogs_.answer(std::nullopt);
  start("save_text_file", save_args("x"));
  // The count is 1 again because the answered dialog has left the queue and the new one has joined
  // it.
  EXPECT_EQ(dialogs_.shown.size(), 1u) << "once answered, the next dialog may open";
}

// A command set can be built without dialogs. The command must then reply with an error at once,
// as a request with no reply would leave its caller waiting.
TEST_F(FileCommandsTest, WithoutDialogsTheCommandsFailAndNothingHangs) {
  const CommandSet bare = make_commands(nullptr);
  InlineExecutor inline_executor;
  std::vector<CommandResult> replies;
  bare.invoke("open_text_file", {{"title", "t"}, {"kind", "table"}}, inline_executor,
              [&](CommandResult r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, "open file: no file dialog is available");
}

}  // namespace
}  // namespace vocanto
