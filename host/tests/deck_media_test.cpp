// Own decks' recordings in the data folder: served read-only by deck and name, never a file
// outside the deck's folder, and removed with the deck.
#include "deck_media.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "command_set.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a file in a deck folder that does not exist
// yet. A file already there is overwritten. Binary mode keeps the bytes as given, since the tests
// compare contents exactly.
void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

// Gives each test its own data folder with one deck, own-abc, that holds four recordings, and two
// files beside the media folder that no request may reach. Later tests count on those four: a
// refused restore must leave files_in(deck_folder()) at size 4, so a recording added here changes
// their numbers.
class DeckMediaTest : public ::testing::Test {
 protected:
  DeckMediaTest() {
    write(deck_folder() / "bom_dia-0a1b2c3d.mp3", "ID3 bom dia");
    // The upper-case extension is deliberate: it must still be served as audio/ogg, so matching
    // extensions by exact case would fail the first test.
    write(deck_folder() / "Ola-00000001.OGG", "OggS ola");
    write(deck_folder() / "sim-00000002.wav", "RIFF sim");
    write(deck_folder() / "nao-00000003.opus", "OggS nao");
    // This name passes as a recording's file name, so when a path or a link leads here, the
    // extension cannot be what stops it. The checks on the folder and on links have to do that.
    write(data() / "secret.mp3", "ID3 not a deck's");
    write(data() / "app_data.json", "{}");
  }
  fs::path data() const { return temp_.path() / "data"; }
  fs::path deck_folder() const { return data() / "media" / "own-abc"; }
  // Takes a path through both steps: parsing it into a deck and a name, then reading the file. A
  // path that is not a media path is recorded as a failure and gives an empty answer, so the test
  // goes on without dereferencing an empty optional.
  DeckMediaAnswer serve(std::string_view request_path) const {
    const auto request = deck_media_for_request_path(request_path);
    EXPECT_TRUE(request) << request_path;
    return request ? read_deck_media(data(), *request) : DeckMediaAnswer{};
  }

  // Members are built before the constructor's body runs, so the folder is ready when the
  // constructor writes into it. GoogleTest makes a new fixture object for each test, so files do
  // not carry over from one test to the next.
  TempDir temp_;
};

// Covers each served extension, with .ogg and .opus sharing one content type, and then the two
// forms a browser may add to a path. A query such as ?v=2 is not part of the file name, and %2D
// and %5F stand for '-' and '_', so the last case names the same file as the first.
TEST_F(DeckMediaTest, ServesADecksRecordingsWithTheirContentType) {
  struct Case {
    std::string_view path;
    std::string_view type;
    std::string_view body;
  };
  for (const Case& c : {
           Case{"/media/own-abc/bom_dia-0a1b2c3d.mp3", "audio/mpeg", "ID3 bom dia"},
           Case{"/media/own-abc/Ola-00000001.OGG", "audio/ogg", "OggS ola"},
           Case{"/media/own-abc/sim-00000002.wav", "audio/wav", "RIFF sim"},
           Case{"/media/own-abc/nao-00000003.opus", "audio/ogg", "OggS nao"},
           Case{"/media/own-abc/bom_dia-0a1b2c3d.mp3?v=2", "audio/mpeg", "ID3 bom dia"},
           Case{"/media/own%2Dabc/bom%5Fdia-0a1b2c3d.mp3", "audio/mpeg", "ID3 bom dia"},
       }) {
    const auto answer = serve(c.path);
    // This has to be an ASSERT: the body is dereferenced below, and an answer without one must end
    // the test before that.
    ASSERT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    EXPECT_EQ(*answer.body, c.body) << c.path;
  }
}

// These paths all begin with /media/, so parsing must accept them, as serve() expects, and the
// refusal must come from read_deck_media. The names have to be judged after percent-decoding:
// "..%2Fsecret.mp3" has no slash as written but decodes to "../secret.mp3". A decoded NUL matters
// too, because a C path call would end the name there and open "bom_dia-0a1b2c3d.mp3".
TEST_F(DeckMediaTest, RefusesNamesThatCouldLeaveTheDecksFolder) {
  for (const std::string_view path : {
           "/media/own-abc/../secret.mp3",
           "/media/own-abc/..%2Fsecret.mp3",
           "/media/own-abc/%2E%2E%2Fsecret.mp3",
           "/media/own-abc/..%5Csecret.mp3",
           "/media/../secret.mp3",
           "/media/own-abc/a/b.mp3",
           "/media/own-abc/%2Fetc%2Fpasswd.mp3",
           "/media/own-abc/bom_dia-0a1b2c3d.mp3%00.txt",
           "/media/own-abc/.hidden.mp3",
           "/media/own-abc/line%0Abreak.mp3",
           "/media/own-abc/../../app_data.json",
           "/media/own-abc/",
           "/media/own-abc",
           "/media//bom_dia-0a1b2c3d.mp3",
           "/media/own%20abc/bom_dia-0a1b2c3d.mp3",
           "/media/own-abc/notes.txt",
           "/media/own-abc/bom_dia-0a1b2c3d",
       }) {
    const auto answer = serve(path);
    // Status 400 means the deck or the name itself is not acceptable, whatever is on disk. A
    // well-formed name with nothing to serve gets 404, as the next test shows.
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_FALSE(answer.body) << path;
  }
}

// Each deck and name here is well formed, so the checks on names let them through and the answer
// depends on what lies on the disk. Whatever is not a regular file reached without a link counts
// as not found.
TEST_F(DeckMediaTest, AnswersNotFoundForWhatIsNotARecordingFileInTheFolder) {
  fs::create_directories(deck_folder() / "folder.mp3");
  fs::create_symlink(data() / "secret.mp3", deck_folder() / "link-00000004.mp3");
  // The link points to the data folder, where secret.mp3 really exists. Checking just the last
  // part of the path for a link would serve it, so the deck folder has to be checked as well.
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
  // Opening a FIFO for reading in the ordinary way blocks until a writer opens it, so a careless
  // open would hang this test rather than fail it. The ASSERT makes sure the FIFO exists;
  // otherwise its 404 would merely mean a missing file.
  ASSERT_EQ(::mkfifo((deck_folder() / "pipe-00000005.mp3").c_str(), 0600), 0);
  for (const std::string_view path : {
           "/media/own-abc/gone-00000000.mp3",     // never stored, or deleted by hand
           "/media/own-xyz/bom_dia-0a1b2c3d.mp3",  // a deck without recordings
           "/media/own-abc/folder.mp3",            // not a regular file
           "/media/own-abc/link-00000004.mp3",     // a link to a file elsewhere
           "/media/own-link/secret.mp3",           // a deck folder that is a link
           "/media/own-abc/pipe-00000005.mp3",     // a FIFO is never waited on
       }) {
    EXPECT_EQ(serve(path).status, 404) << path;
  }
  // With no data folder at all the answer is still 404, the same as for a deck without recordings.
  EXPECT_EQ(read_deck_media(temp_.path() / "no-data", {"own-abc", "bom_dia-0a1b2c3d.mp3"}).status, 404);
}

// An empty result means the path is not a media path at all, which differs from a media path that
// is refused later. "/mediax/a/b.mp3" shows that the prefix has to include its closing slash.
TEST(DeckMediaRequestPath, OnlyMediaPathsAreTheirs) {
  for (const std::string_view path :
       {"/index.html", "/speech/ola.wav", "/data/audio/a.mp3", "/mediax/a/b.mp3", ""}) {
    EXPECT_FALSE(deck_media_for_request_path(path)) << path;
  }
}

// Adds running the host's commands by name to the deck folders above. The aliases declared from
// this class give the removal and the backup tests their own suite names while they share this one
// fixture.
class DeckMediaCommandTest : public DeckMediaTest {
 protected:
  // Builds a new command set for each call, so the files in the data folder are what carries over
  // between two calls in a test. The reply is read as soon as invoke returns, which needs an
  // executor that does the work in place; work left in a queue would show up here as the "no
  // reply" failure.
  CommandResult invoke(std::string_view command, const nlohmann::json& args) {
    CommandDependencies deps{DataFiles([this] { return std::optional(data()); })};
    deps.data_directory = [this] { return std::optional(data()); };
    const CommandSet commands(compiled_in_host_config(), std::move(deps));
    InlineExecutor executor;
    std::optional<CommandResult> reply;
    // The callback holds a reference to the local reply, so it must not run after this method has
    // returned.
    commands.invoke(command, args, executor, [&](CommandResult result) { reply = std::move(result); });
    return reply.value_or(CommandResult::failure("no reply"));
  }
  CommandResult remove(const nlohmann::json& args) { return invoke("remove_deck_media", args); }
  // The deck folder's files and their contents.
  std::map<std::string, std::string> files_in(const fs::path& folder) const {
    // The map orders the names, so comparisons do not depend on the order of directory_iterator,
    // which is unspecified. Hidden entries are listed too, so a temporary file left in the folder
    // would make a comparison or a count fail.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  // The names in media/ that are not a deck's folder: what a restore must never leave behind.
  std::vector<std::string> hidden_in_media() const {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(data() / "media")) {
      // directory_iterator skips "." and "..", so a name with a leading dot is a real entry, such
      // as a private folder of a restore or an import.
      if (entry.path().filename().string().starts_with("."))
        hidden.push_back(entry.path().filename().string());
    }
    return hidden;
  }
};

using RemoveDeckMediaTest = DeckMediaCommandTest;

TEST_F(RemoveDeckMediaTest, RemovesTheDecksFolderAndNothingElse) {
  // A second deck shows that the removal stops at the named deck's folder and does not clear the
  // media folder around it.
  write(data() / "media" / "own-other" / "a-00000000.mp3", "ID3 other");
  const auto removed = remove({{"deck", "own-abc"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_FALSE(fs::exists(deck_folder()));
  EXPECT_TRUE(fs::exists(data() / "media" / "own-other" / "a-00000000.mp3"));
  EXPECT_TRUE(fs::exists(data() / "secret.mp3"));
  // Removing twice is no error: the second call finds no folder and still succeeds, so a caller
  // need not know whether the deck ever had recordings.
  EXPECT_TRUE(remove({{"deck", "own-abc"}}).ok) << "a deck without recordings has nothing to remove";
}

TEST_F(RemoveDeckMediaTest, ALinkInPlaceOfTheFolderGoesButNotWhatItPointsTo) {
  // The link leads to the data folder itself, so a removal that followed it would delete
  // app_data.json and the media folder along with it.
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
  ASSERT_TRUE(remove({{"deck", "own-link"}}).ok);
  // symlink_status looks at the link and not at its target. Plain exists() follows the link, so a
  // link left behind with its target deleted would wrongly count as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "media" / "own-link")));
  EXPECT_TRUE(fs::exists(data() / "app_data.json"));
}

// An id is joined to the media folder's path, so it must be exactly one folder name. An empty id
// would name the media folder itself, with the recordings of each deck in it, and ".." would name
// the data folder.
TEST_F(RemoveDeckMediaTest, RefusesDeckIdsThatAreNotOneFolderName) {
  // The last id is given with its length of 3, because a string built from the bare literal would
  // stop at the NUL and become "a", which is an acceptable id.
  for (const std::string& deck :
       std::initializer_list<std::string>{"..", "../data", "", "a/b", "own abc", std::string("a\0b", 3)}) {
    EXPECT_EQ(remove({{"deck", deck}}).error, "deck media: a deck id holds only letters, digits, '-' and '_'")
        << deck;
  }
  EXPECT_TRUE(fs::exists(deck_folder()));
}

using BackupDeckMediaTest = DeckMediaCommandTest;

// Follows a backup through both commands: the recordings are read out as base64, then the same
// object is handed back to the restore. Names are sent as one text with a newline after each, and
// the newline at the end does not add an empty name.
TEST_F(BackupDeckMediaTest, ARecordingsRoundTripThroughBase64ReplacesTheDecksFolder) {
  const auto read =
      invoke("read_deck_media",
             {{"deck", "own-abc"}, {"names", "bom_dia-0a1b2c3d.mp3\nsim-00000002.wav\ngone-1.mp3\n"}});
  ASSERT_TRUE(read.ok) << read.error;
  // The command's value is JSON text, so it has to be parsed before it can be compared or passed
  // on as an object.
  const auto files = nlohmann::json::parse(*read.value);
  // As an example of the encoding, "ID3 bom dia" has 11 bytes: three groups of three and two bytes
  // over, which gives 16 characters with one '=' at the end.
  EXPECT_EQ(files, nlohmann::json(
                       {{"bom_dia-0a1b2c3d.mp3", "SUQzIGJvbSBkaWE="}, {"sim-00000002.wav", "UklGRiBzaW0="}}))
      << "a missing file is left out";

  write(data() / "media" / "own-other" / "a-00000000.mp3", "ID3 other");
  // The folder holds four recordings and the backup two. Afterwards exactly those two remain, so a
  // restore replaces the folder as a whole and does not merge into it.
  const auto restored = invoke("restore_deck_media", {{"deck", "own-abc"}, {"files", files}});
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(files_in(deck_folder()),
            (std::map<std::string, std::string>{{"bom_dia-0a1b2c3d.mp3", "ID3 bom dia"},
                                                {"sim-00000002.wav", "RIFF sim"}}))
      << "the files the backup does not hold are gone";
  EXPECT_EQ(files_in(data() / "media" / "own-other").size(), 1u);
  // Whatever private folder the restore worked in must be gone or renamed by the time it replies.
  EXPECT_TRUE(hidden_in_media().empty());

  ASSERT_TRUE(invoke("restore_deck_media", {{"deck", "own-new"}, {"files", files}}).ok)
      << "a deck with no folder yet";
  EXPECT_EQ(files_in(data() / "media" / "own-new").size(), 2u);
  // The check for a body comes before the dereference, so a recording that is not served fails the
  // comparison with "" instead of reading an empty optional.
  EXPECT_EQ(
      serve("/media/own-new/sim-00000002.wav").body ? *serve("/media/own-new/sim-00000002.wav").body : "",
      "RIFF sim");
}

// A restore checks the deck id, each file name and each file's base64 before it touches the disk.
// The cases share one data folder, and after each of them the deck must still be whole, so one
// case that got through would show at once.
TEST_F(BackupDeckMediaTest, RefusesHostileNamesAndWritesNothing) {
  struct Case {
    std::string deck;
    nlohmann::json files;
    std::string error;
  };
  const std::string not_a_deck = "deck media: a deck id holds only letters, digits, '-' and '_'";
  // The refused contents differ in kind: "SUQz!" has a character too many, "SUQ" lacks its
  // padding, and 12 is a number instead of a text. They share one error message. The names with a
  // NUL are built with their length of 7, or they would end after the "a".
  for (const Case& c : {
           Case{"../data", {{"a-1.mp3", "SUQz"}}, not_a_deck},
           Case{"", {{"a-1.mp3", "SUQz"}}, not_a_deck},
           Case{"own-abc",
                {{"../secret.mp3", "SUQz"}},
                "deck media: \"../secret.mp3\" is not a recording's file name"},
           Case{"own-abc",
                {{"/tmp/x.mp3", "SUQz"}},
                "deck media: \"/tmp/x.mp3\" is not a recording's file name"},
           Case{"own-abc", {{"a\\b.mp3", "SUQz"}}, "deck media: \"a\\b.mp3\" is not a recording's file name"},
           Case{"own-abc",
                {{".hidden.mp3", "SUQz"}},
                "deck media: \".hidden.mp3\" is not a recording's file name"},
           Case{"own-abc",
                {{"notes.txt", "SUQz"}},
                "deck media: \"notes.txt\" is not a recording's file name"},
           Case{"own-abc",
                {{std::string("a\0b.mp3", 7), "SUQz"}},
                "deck media: \"" + std::string("a\0b.mp3", 7) + "\" is not a recording's file name"},
           Case{"own-abc", {{"a-1.mp3", "SUQz!"}}, "deck media: \"a-1.mp3\" is not base64 text"},
           Case{"own-abc", {{"a-1.mp3", "SUQ"}}, "deck media: \"a-1.mp3\" is not base64 text"},
           Case{"own-abc", {{"a-1.mp3", 12}}, "deck media: \"a-1.mp3\" is not base64 text"},
           // A good file before a bad one: still nothing is written.
           Case{"own-abc",
                {{"a-1.mp3", "SUQz"}, {"b-1.exe", "SUQz"}},
                "deck media: \"b-1.exe\" is not a recording's file name"},
       }) {
    EXPECT_EQ(invoke("restore_deck_media", {{"deck", c.deck}, {"files", c.files}}).error, c.error) << c.deck;
    // A restore that went through would leave just the files it was given, so the count would fall
    // from 4 to 1 or 2.
    EXPECT_EQ(files_in(deck_folder()).size(), 4u) << "the deck keeps its recordings";
    EXPECT_TRUE(hidden_in_media().empty());
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "x.mp3"));
  // Reading applies the same rules to names and deck ids as restoring. A name that breaks them is
  // an error, while a well-formed name with no file is simply left out of the reply.
  EXPECT_EQ(invoke("read_deck_media", {{"deck", "own-abc"}, {"names", "../secret.mp3"}}).error,
            "deck media: \"../secret.mp3\" is not a recording's file name");
  EXPECT_EQ(invoke("read_deck_media", {{"deck", "../data"}, {"names", "secret.mp3"}}).error, not_a_deck);
}

// A link counts as a missing file: both commands succeed with an empty object. A backup therefore
// goes on without the linked file and does not stop with an error.
TEST_F(BackupDeckMediaTest, ReadingNeverFollowsALinkOutOfTheDeck) {
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
  fs::create_symlink(data() / "secret.mp3", deck_folder() / "link-00000004.mp3");
  EXPECT_EQ(*invoke("read_deck_media", {{"deck", "own-link"}, {"names", "secret.mp3"}}).value, "{}");
  EXPECT_EQ(*invoke("read_deck_media", {{"deck", "own-abc"}, {"names", "link-00000004.mp3"}}).value, "{}");
}

// Calls the functions beneath the commands directly, because they take the limits as an argument.
// Small limits can then be tried with a few bytes.
TEST_F(BackupDeckMediaTest, LimitsOnCountAndSizeAreCheckedBeforeAnythingIsWritten) {
  // Three recordings of 5 bytes each, 15 in total. These are the raw bytes; base64 belongs to the
  // commands.
  const DeckRecordings three{{"a-1.mp3", "12345"}, {"b-1.mp3", "12345"}, {"c-1.mp3", "12345"}};
  const std::vector<std::string> stored{"bom_dia-0a1b2c3d.mp3", "Ola-00000001.OGG", "sim-00000002.wav"};
  struct Case {
    DeckMediaLimits limits;
    std::string restore_error;
    std::string read_error;
  };
  // The limits are the number of recordings, the bytes of one and the bytes of the whole deck.
  // Each case breaks one of them: 3 recordings against 2, 5 bytes against 4, and 15 bytes against
  // 14. For reading, the first stored file has 11 bytes and the three together 11 + 8 + 8 = 27, so
  // the same limits are broken.
  for (const Case& c : {
           Case{{2, 100, 100}, "more than 2 recordings in one deck", "more than 2 recordings in one deck"},
           Case{{10, 4, 100},
                "\"a-1.mp3\" is larger than the limit for one recording",
                "\"bom_dia-0a1b2c3d.mp3\" is larger than the limit for one recording"},
           Case{{10, 100, 14},
                "the recordings are larger than the limit for one deck",
                "the recordings are larger than the limit for one deck"},
       }) {
    // An empty result means the restore succeeded. Turning it into "written" makes an unexpected
    // success readable in the failed comparison.
    EXPECT_EQ(restore_deck_recordings(data(), "own-abc", three, c.limits).value_or("written"),
              c.restore_error);
    EXPECT_EQ(files_in(deck_folder()).size(), 4u);
    EXPECT_EQ(read_deck_recordings(data(), "own-abc", stored, c.limits).error, c.read_error);
  }
  // The limits are inclusive: 3 recordings, 5 bytes for one and 15 for the deck are met exactly,
  // and the restore succeeds.
  EXPECT_FALSE(restore_deck_recordings(data(), "own-abc", three, {3, 5, 15}));
  EXPECT_EQ(files_in(deck_folder()).size(), 3u);
  // The recordings are a list of pairs and can hold a name twice, which must be refused, since one
  // of the two contents would otherwise be lost without notice.
  EXPECT_EQ(restore_deck_recordings(data(), "own-abc", {{"a-1.mp3", "1"}, {"a-1.mp3", "2"}}).value_or(""),
            "\"a-1.mp3\" is named twice");
}

// A restore killed before the documents were written leaves a deck folder the documents do not
// name, and perhaps a private folder: the next restore replaces the one and removes the other.
TEST_F(BackupDeckMediaTest, TheNextRestoreClearsWhatAnInterruptedOneLeft) {
  write(data() / "media" / ".own-abc.restore-Xq12ab" / "half-1.mp3", "ID3 ha");
  // This deck's id begins with the other one's, so matching on ".own-abc" alone would remove a
  // folder of own-abcd. The match has to run on through ".restore-".
  write(data() / "media" / ".own-abcd.restore-Zz99zz" / "other-1.mp3", "another deck's restore in progress");
  write(data() / "media" / ".own-abc.import-Yy00yy" / "import-1.mp3", "an import's own folder");
  // An empty result is success, hence the ASSERT_FALSE.
  ASSERT_FALSE(restore_deck_recordings(data(), "own-abc", {{"bom_dia-0a1b2c3d.mp3", "ID3 again"}}));
  EXPECT_EQ(files_in(deck_folder()),
            (std::map<std::string, std::string>{{"bom_dia-0a1b2c3d.mp3", "ID3 again"}}));
  auto hidden = hidden_in_media();
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, (std::vector<std::string>{".own-abc.import-Yy00yy", ".own-abcd.restore-Zz99zz"}));
}

// An import or a restore killed midway leaves its private folder; the next start removes every
// such folder that no writer holds, and nothing else in the media folder.
TEST_F(BackupDeckMediaTest, TheNextStartRemovesAbandonedPrivateFoldersOnly) {
  const fs::path media = data() / "media";
  write(media / ".own-abc.import-Yy00yy" / "import-1.mp3", "an import killed midway");
  write(media / ".own-abcd.restore-Zz99zz" / "other-1.mp3", "a restore killed midway");
  int error = 0;
  // The result is kept until the test ends, so this folder counts as held by a writer while the
  // cleanup runs. That is what sets it apart from the two abandoned folders above.
  const auto working = create_staging_folder(media, "own-xyz", kImportFolderKind, error);
  ASSERT_TRUE(working) << error;
  write(working->path / "live-1.mp3", "an import still at work");
  // Each name misses the form of a private folder in one way: no deck and kind, eight characters
  // at the end instead of six, an unknown kind, a space in the deck id, and no leading dot. A
  // looser match in the cleanup would delete one of them.
  const std::vector<std::string> kept = {".hidden-by-the-learner", ".own-abc.import-toolong1",
                                         ".own-abc.other-Yy00yy", ".own abc.import-Yy00yy", "own-abc"};
  for (const auto& name : kept) write(media / name / "a-1.mp3", "not a private folder of ours");
  // The name has the right form, but it belongs to a regular file, and the cleanup removes
  // folders.
  write(media / ".own-abc.import-Aa11aa", "a file, not a folder");

  remove_abandoned_media_folders(data());

  auto hidden = hidden_in_media();
  std::sort(hidden.begin(), hidden.end());
  // The name of the held folder is known only once it has been created, so the expected names are
  // sorted here and not written down in order. The plain folder own-abc does not appear, because
  // hidden_in_media lists names with a leading dot; it is checked separately below.
  std::vector<std::string> expected = {".hidden-by-the-learner", ".own abc.import-Yy00yy",
                                       ".own-abc.import-Aa11aa", ".own-abc.import-toolong1",
                                       ".own-abc.other-Yy00yy",  working->path.filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hidden, expected);
  EXPECT_TRUE(fs::exists(working->path / "live-1.mp3"));
  EXPECT_TRUE(fs::exists(deck_folder() / "bom_dia-0a1b2c3d.mp3"));
}

// Copying one recording between two media folders: from the data folder into a device's folder in
// the sync folder, and back on another device.
class CopyRecordingTest : public DeckMediaTest {
 protected:
  fs::path from() const { return data() / "media"; }
  // The fixture does not create this folder. A copy has to make it, and tests of refused copies
  // can check that it is still absent.
  fs::path to() const { return temp_.path() / "device" / "media"; }
  // By default a file already in the target is kept and the real size limit applies; tests pass
  // their own values where those rules are the subject.
  RecordingCopyResult copy(std::string_view deck, std::string_view name, WhenPresent when = WhenPresent::keep,
                           std::size_t max_bytes = kDeckMediaMaxBytes) const {
    return copy_deck_recording(from(), to(), deck, name, when, max_bytes);
  }
  // A file that cannot be opened reads as an empty string, so comparing with a text that is not
  // empty also shows that the file exists.
  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every name in the target deck's folder: a finished copy leaves no temporary file behind.
  std::vector<std::string> names_in_target() const {
    // Looks at the folder of own-abc alone, which must exist by then, as directory_iterator throws
    // for a missing folder. The names are sorted, and hidden ones are included, so that leftover
    // temporary files show up.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(to() / "own-abc"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CopyRecordingTest, CopiesARecordingWholeUnderItsNameAndNothingElse) {
  const auto result = copy("own-abc", "bom_dia-0a1b2c3d.mp3");
  // A copy has an outcome when it was copied, already present or missing. When it was refused or
  // failed, the outcome is empty and the error says why.
  ASSERT_TRUE(result.outcome) << result.error;
  EXPECT_EQ(*result.outcome, RecordingCopy::copied);
  EXPECT_EQ(read(to() / "own-abc" / "bom_dia-0a1b2c3d.mp3"), "ID3 bom dia");
  EXPECT_EQ(names_in_target(), std::vector<std::string>{"bom_dia-0a1b2c3d.mp3"});
}

TEST_F(CopyRecordingTest, ACopyClearsWhatAnInterruptedCopyOfTheSameNameLeft) {
  // A temporary file is named after its recording, with a leading dot, twelve characters and
  // ".tmp" added. The copy uses that to recognise what belongs to its own recording and leaves the
  // file of sim-00000002.wav alone.
  write(to() / "own-abc" / ".bom_dia-0a1b2c3d.mp3.0123456789ab.tmp", "ID3 b");
  write(to() / "own-abc" / ".sim-00000002.wav.0123456789ab.tmp", "RIFF");
  EXPECT_EQ(copy("own-abc", "bom_dia-0a1b2c3d.mp3").outcome, RecordingCopy::copied);
  EXPECT_EQ(names_in_target(),
            (std::vector<std::string>{".sim-00000002.wav.0123456789ab.tmp", "bom_dia-0a1b2c3d.mp3"}))
      << "another name's temporary file may still be on its way";
}

// Runs three copies onto one target file, each building on the state the one before left: kept as
// it is, then replaced because the bytes differ, then left alone because they are now the same.
TEST_F(CopyRecordingTest, AFileAlreadyThereIsKeptOrFollowsTheSourceAsAsked) {
  write(to() / "own-abc" / "bom_dia-0a1b2c3d.mp3", "ID3 the target's own");
  EXPECT_EQ(copy("own-abc", "bom_dia-0a1b2c3d.mp3").outcome, RecordingCopy::present);
  EXPECT_EQ(read(to() / "own-abc" / "bom_dia-0a1b2c3d.mp3"), "ID3 the target's own");

  EXPECT_EQ(copy("own-abc", "bom_dia-0a1b2c3d.mp3", WhenPresent::replace_if_different).outcome,
            RecordingCopy::copied);
  EXPECT_EQ(read(to() / "own-abc" / "bom_dia-0a1b2c3d.mp3"), "ID3 bom dia");
  EXPECT_EQ(copy("own-abc", "bom_dia-0a1b2c3d.mp3", WhenPresent::replace_if_different).outcome,
            RecordingCopy::present)
      << "the same bytes are not written again";
  EXPECT_EQ(names_in_target(), std::vector<std::string>{"bom_dia-0a1b2c3d.mp3"});
}

// A missing source is an outcome and not an error, so a caller can tell it from a refusal. The
// source has to be looked at before the target folder is made, or an empty own-none folder would
// be left behind.
TEST_F(CopyRecordingTest, AFileNotThereYetIsMissingAndNothingIsMade) {
  EXPECT_EQ(copy("own-abc", "later-00000009.mp3").outcome, RecordingCopy::missing);
  EXPECT_EQ(copy("own-none", "later-00000009.mp3").outcome, RecordingCopy::missing);
  EXPECT_FALSE(fs::exists(to() / "own-none"));
}

// The deck and the name are checked before anything is created, so not even the media folder of
// the target exists afterwards. The name with a leading dot is refused although it ends in .mp3;
// temporary files have that form.
TEST_F(CopyRecordingTest, RefusesNamesThatCouldLeaveTheDecksFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"../data", "secret.mp3"},
      {"own-abc", "../../secret.mp3"},
      {"own-abc", ".bom_dia-0a1b2c3d.mp3"},
      {"own-abc", "notes.txt"},
      {"own-abc", std::string("a\0b.mp3", 7)},
      {"", "bom_dia-0a1b2c3d.mp3"},
  };
  for (const auto& [deck, name] : cases) {
    const auto result = copy(deck, name);
    EXPECT_FALSE(result.outcome) << deck << "/" << name;
    EXPECT_FALSE(result.error.empty()) << deck << "/" << name;
  }
  EXPECT_FALSE(fs::exists(to()));
}

TEST_F(CopyRecordingTest, NeverFollowsALinkOnEitherSide) {
  // A link in the source: neither a linked deck folder nor a linked file is read.
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
  fs::create_symlink(data() / "secret.mp3", deck_folder() / "link-00000004.mp3");
  EXPECT_FALSE(copy("own-link", "secret.mp3").outcome);
  // A linked file is an error here, unlike a missing one, which has an outcome of its own. The
  // backup command treats the same link as missing and leaves it out.
  const auto linked = copy("own-abc", "link-00000004.mp3");
  EXPECT_FALSE(linked.outcome);
  EXPECT_EQ(linked.error, "\"link-00000004.mp3\" is not a regular file");

  // A link in the target: the copy replaces the link instead of writing through it.
  write(temp_.path() / "elsewhere.mp3", "not to be overwritten");
  fs::create_directories(to() / "own-abc");
  fs::create_symlink(temp_.path() / "elsewhere.mp3", to() / "own-abc" / "sim-00000002.wav");
  // The copy runs with the default of keeping what is present and still reports copied, so a link
  // in the target does not count as a recording already there.
  EXPECT_EQ(copy("own-abc", "sim-00000002.wav").outcome, RecordingCopy::copied);
  EXPECT_FALSE(fs::is_symlink(to() / "own-abc" / "sim-00000002.wav"));
  EXPECT_EQ(read(temp_.path() / "elsewhere.mp3"), "not to be overwritten");

  // A linked deck folder in the target is refused, not written into.
  fs::create_directory_symlink(temp_.path(), to() / "own-other");
  write(data() / "media" / "own-other" / "a-00000000.mp3", "ID3 other");
  // The link leads to the temporary folder, so a copy that wrote through it would put
  // a-00000000.mp3 directly in there. The next line checks that place.
  EXPECT_FALSE(copy("own-other", "a-00000000.mp3").outcome);
  EXPECT_FALSE(fs::exists(temp_.path() / "a-00000000.mp3"));
}

TEST_F(CopyRecordingTest, AFileOverTheLimitIsRefused) {
  // The recording has 11 bytes and the limit is 4.
  const auto result = copy("own-abc", "bom_dia-0a1b2c3d.mp3", WhenPresent::keep, 4);
  EXPECT_FALSE(result.outcome);
  EXPECT_EQ(result.error, "\"bom_dia-0a1b2c3d.mp3\" is larger than the limit for one recording");
  EXPECT_FALSE(fs::exists(to() / "own-abc" / "bom_dia-0a1b2c3d.mp3"));
}

TEST_F(CopyRecordingTest, AFailedWriteLeavesNoTemporaryFileBehind) {
  // A folder in the recording's place: the rename at the end fails, after the bytes were written.
  write(to() / "own-abc" / "sim-00000002.wav" / "inside", "kept");
  // Replacing is asked for, so the copy does not stop because something is already there. It goes
  // on to its final rename, which cannot put a file in the place of a folder.
  const auto result = copy("own-abc", "sim-00000002.wav", WhenPresent::replace_if_different);
  EXPECT_FALSE(result.outcome);
  // The text after the colon comes from the system and can vary, so just the beginning is
  // compared.
  EXPECT_TRUE(result.error.starts_with("cannot write \"sim-00000002.wav\": ")) << result.error;
  EXPECT_EQ(read(to() / "own-abc" / "sim-00000002.wav" / "inside"), "kept");
  EXPECT_EQ(names_in_target(), std::vector<std::string>{"sim-00000002.wav"});
}

// Decoding gives no value for refused text, which is different from the empty string that empty
// text decodes to. Refused are missing padding, padding in the middle, white space even at the
// very end, the '-' of the URL alphabet, and padding with nothing before it.
TEST(Base64, DecodesOnlyStrictPaddedText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  for (const Case& c : {
           Case{"", std::string()},
           Case{"SUQz", std::string("ID3")},
           Case{"SUQzIGJvbSBkaWE=", std::string("ID3 bom dia")},
           Case{"AAE=", std::string("\0\1", 2)},
           Case{"//79", std::string("\xff\xfe\xfd")},
           Case{"SUQ", std::nullopt},
           Case{"SU=z", std::nullopt},
           Case{"SUQz\n", std::nullopt},
           Case{"SU Qz", std::nullopt},
           Case{"SUQ-", std::nullopt},
           Case{"====", std::nullopt},
       }) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
  // Encodes the two bytes 0 and 1, one of the cases decoded above. The length has to be given, or
  // the string would be empty because of the leading NUL.
  EXPECT_EQ(encode_base64(std::string("\0\1", 2)), "AAE=");
}

}  // namespace
}  // namespace vocanto
