// Own decks' recordings in the data folder: served read-only by deck and name, never a file
// outside the deck's folder, and removed with the deck.
#include "deck_media.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "command_set.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

class DeckMediaTest : public ::testing::Test {
 protected:
  DeckMediaTest() {
    write(deck_folder() / "bom_dia-0a1b2c3d.mp3", "ID3 bom dia");
    write(deck_folder() / "Ola-00000001.OGG", "OggS ola");
    write(deck_folder() / "sim-00000002.wav", "RIFF sim");
    write(deck_folder() / "nao-00000003.opus", "OggS nao");
    write(data() / "secret.mp3", "ID3 not a deck's");
    write(data() / "app_data.json", "{}");
  }
  fs::path data() const { return temp_.path() / "data"; }
  fs::path deck_folder() const { return data() / "media" / "own-abc"; }
  DeckMediaAnswer serve(std::string_view request_path) const {
    const auto request = deck_media_for_request_path(request_path);
    EXPECT_TRUE(request) << request_path;
    return request ? read_deck_media(data(), *request) : DeckMediaAnswer{};
  }

  TempDir temp_;
};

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
    ASSERT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    EXPECT_EQ(*answer.body, c.body) << c.path;
  }
}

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
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_FALSE(answer.body) << path;
  }
}

TEST_F(DeckMediaTest, AnswersNotFoundForWhatIsNotARecordingFileInTheFolder) {
  fs::create_directories(deck_folder() / "folder.mp3");
  fs::create_symlink(data() / "secret.mp3", deck_folder() / "link-00000004.mp3");
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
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
  EXPECT_EQ(read_deck_media(temp_.path() / "no-data", {"own-abc", "bom_dia-0a1b2c3d.mp3"}).status, 404);
}

TEST(DeckMediaRequestPath, OnlyMediaPathsAreTheirs) {
  for (const std::string_view path :
       {"/index.html", "/speech/ola.wav", "/data/audio/a.mp3", "/mediax/a/b.mp3", ""}) {
    EXPECT_FALSE(deck_media_for_request_path(path)) << path;
  }
}

class RemoveDeckMediaTest : public DeckMediaTest {
 protected:
  CommandResult remove(const nlohmann::json& args) {
    CommandDependencies deps{DataFiles([this] { return std::optional(data()); })};
    deps.data_directory = [this] { return std::optional(data()); };
    const CommandSet commands(compiled_in_host_config(), std::move(deps));
    InlineExecutor executor;
    std::optional<CommandResult> reply;
    commands.invoke("remove_deck_media", args, executor,
                    [&](CommandResult result) { reply = std::move(result); });
    return reply.value_or(CommandResult::failure("no reply"));
  }
};

TEST_F(RemoveDeckMediaTest, RemovesTheDecksFolderAndNothingElse) {
  write(data() / "media" / "own-other" / "a-00000000.mp3", "ID3 other");
  const auto removed = remove({{"deck", "own-abc"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_FALSE(fs::exists(deck_folder()));
  EXPECT_TRUE(fs::exists(data() / "media" / "own-other" / "a-00000000.mp3"));
  EXPECT_TRUE(fs::exists(data() / "secret.mp3"));
  EXPECT_TRUE(remove({{"deck", "own-abc"}}).ok) << "a deck without recordings has nothing to remove";
}

TEST_F(RemoveDeckMediaTest, ALinkInPlaceOfTheFolderGoesButNotWhatItPointsTo) {
  fs::create_directory_symlink(data(), data() / "media" / "own-link");
  ASSERT_TRUE(remove({{"deck", "own-link"}}).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "media" / "own-link")));
  EXPECT_TRUE(fs::exists(data() / "app_data.json"));
}

TEST_F(RemoveDeckMediaTest, RefusesDeckIdsThatAreNotOneFolderName) {
  for (const std::string& deck :
       std::initializer_list<std::string>{"..", "../data", "", "a/b", "own abc", std::string("a\0b", 3)}) {
    EXPECT_EQ(remove({{"deck", deck}}).error, "deck media: a deck id holds only letters, digits, '-' and '_'")
        << deck;
  }
  EXPECT_TRUE(fs::exists(deck_folder()));
}

}  // namespace
}  // namespace vocanto
