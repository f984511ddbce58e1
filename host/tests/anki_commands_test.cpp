// open_anki_package and import_anki_recordings as the page invokes them: the package picked in the
// dialog is read on the worker and answered as JSON, and recordings come only from that package
// into the data folder's media/<deck>/.
#include <gtest/gtest.h>

#include <deque>

#include "anki_package_maker.hpp"
#include "command_set.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using nlohmann::json;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Drives the package commands through a CommandSet whose dialog port shows nothing: it keeps each
// open request with its callback until the test supplies an answer. The fixture writes a sample
// package into a temporary folder, and its open() helper runs the command, checks that the reply
// is still pending, answers the dialog and hands back the result. The executor is inline, so a
// reply is expected by the time the triggering call returns. Importing recordings depends on a
// package opened earlier on the same CommandSet, so the order of calls inside a test matters.
struct AnsweringDialogs final : FileDialogPort {
  void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) override {
    requests.push_back(request);
    answers.push_back(std::move(answer));
  }
  void choose_file_to_save(const FileDialogRequest&, DialogAnswer) override {
    ADD_FAILURE() << "no save dialog";
  }
  void answer(std::optional<fs::path> file) {
    // The callback leaves the queue before it runs, so one that asked for another dialog would not
    // disturb the queue. A request must be waiting, since front() on an empty deque is undefined.
    auto next = std::move(answers.front());
    answers.pop_front();
    next(std::move(file));
  }
  std::vector<FileDialogRequest> requests;
  std::deque<DialogAnswer> answers;
};

class AnkiCommandsTest : public ::testing::Test {
 protected:
  AnkiCommandsTest() : commands_(compiled_in_host_config(), dependencies()) {
    testing_support::write_package(testing_support::sample_package(testing_support::MadeLayout::current),
                                   package());
  }
  CommandDependencies dependencies() {
    CommandDependencies deps{DataFiles([this] { return std::optional(temp_.path() / "data"); })};
    deps.file_dialogs = &dialogs_;
    deps.data_directory = [this] { return std::optional(temp_.path() / "data"); };
    return deps;
  }
  fs::path package() const { return temp_.path() / "deck.apkg"; }

  CommandResult invoke(std::string_view name, const json& args) {
    std::optional<CommandResult> reply;
    // The callback writes to a local by reference, so it has to run before invoke returns.
    // Commands that wait for a dialog go through open() instead.
    commands_.invoke(name, args, executor_, [&](CommandResult result) { reply = std::move(result); });
    EXPECT_TRUE(reply) << "no reply yet";
    return reply.value_or(CommandResult::failure("no reply"));
  }
  CommandResult open(std::optional<fs::path> file) {
    std::optional<CommandResult> reply;
    commands_.invoke("open_anki_package", {{"title", "Import a deck"}}, executor_,
                     [&](CommandResult result) { reply = std::move(result); });
    EXPECT_FALSE(reply) << "the reply waits for the dialog";
    dialogs_.answer(std::move(file));
    return reply.value_or(CommandResult::failure("no reply"));
  }

  // Declaration order matters: commands_ is built last from pointers and lambdas that reach
  // dialogs_ and temp_, and is destroyed first.
  TempDir temp_;
  AnsweringDialogs dialogs_;
  InlineExecutor executor_;
  CommandSet commands_;
};

TEST_F(AnkiCommandsTest, OpensThePickedPackageAsJson) {
  const auto result = open(package());
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(dialogs_.requests[0].kind, PickedFileKind::anki_package);
  EXPECT_EQ(dialogs_.requests[0].title, "Import a deck");
  const json answer = json::parse(*result.value);
  EXPECT_EQ(answer["notes"].size(), 3u);
  EXPECT_EQ(answer["reviews"].size(), 2u);
  EXPECT_EQ(answer["decks"][2]["path"], json::array({"Portuguese", "Verbs"}));

  // Cancelling counts as success without a value, which keeps it apart from a refusal.
  const auto cancelled = open(std::nullopt);
  EXPECT_TRUE(cancelled.ok);
  EXPECT_FALSE(cancelled.value);

  testing_support::write_zip(temp_.path() / "words.apkg", {{"words.csv", "pt,en\n"}});
  EXPECT_EQ(open(temp_.path() / "words.apkg").error,
            "anki package: no_collection: the package holds no collection");
}

TEST_F(AnkiCommandsTest, OneDialogAtATime) {
  // This dialog is left unanswered to keep the slot taken, for the other command as well as for
  // this one.
  commands_.invoke("open_anki_package", {{"title", "a"}}, executor_, [](CommandResult) {});
  const auto second = invoke("open_anki_package", {{"title", "b"}});
  EXPECT_EQ(second.error, "anki package: another file dialog is open");
  const auto text = invoke("open_text_file", {{"title", "c"}, {"kind", "table"}});
  EXPECT_EQ(text.error, "open file: another file dialog is open");
}

TEST_F(AnkiCommandsTest, CopiesRecordingsOfThePickedPackageIntoTheDecksMediaFolder) {
  // The package file is already on disk here, so the refusal shows that only opening it through
  // the dialog makes it available.
  EXPECT_EQ(invoke("import_anki_recordings", {{"deck", "own-abc"}, {"names", "obrigado (1).mp3"}}).error,
            "anki recordings: no_package: no package was opened");
  ASSERT_TRUE(open(package()).ok);

  for (const std::string deck : {"../x", "", "a/b", "own abc"}) {
    EXPECT_EQ(invoke("import_anki_recordings", {{"deck", deck}, {"names", "obrigado (1).mp3"}}).error,
              "anki recordings: bad_deck: a deck id holds only letters, digits, '-' and '_'")
        << deck;
  }
  // Names come one per line, and the line break after the last one adds no empty third name to
  // either result.
  const auto result = invoke("import_anki_recordings",
                             {{"deck", "own-abc"}, {"names", "obrigado (1).mp3\nfalar [pt].mp3\n"}});
  ASSERT_TRUE(result.ok) << result.error;
  const json answer = json::parse(*result.value);
  // The reported path is relative to the data folder.
  const std::string stored = "media/own-abc/" + *stored_recording_name("obrigado (1).mp3");
  EXPECT_EQ(answer["stored"], (json{{"obrigado (1).mp3", stored}}));
  EXPECT_EQ(answer["failed"], (json{{"falar [pt].mp3", "not_in_package: not in the package"}}));
  EXPECT_EQ(testing_support::read_file(temp_.path() / "data" / stored), "ID3 obrigado audio");
}

}  // namespace
}  // namespace vocanto
