// The sync folder: the device id and what binds it, this device's journal and snapshot, reading
// only the new whole lines of the others' files, the listing of a folder as a sync engine leaves
// it, the learner's words for a folder that cannot be used, and the commands that reach all this.
#include "sync_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "command_set.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using nlohmann::json;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Creates the parent folders first, since an output stream makes a file but not the folders above
// it. An existing file is cut to nothing and replaced. The stream is a temporary, so it is flushed
// and closed at the semicolon and the next statement can read the bytes. Binary mode keeps sizes
// and offsets exact.
void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Returns the file's content byte for byte. A file that cannot be opened gives an empty string,
// not an error, so a wrong path shows up in the caller as a failed comparison or a JSON parse
// exception.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own temporary directory with a machine id, a data folder and an empty folder
// to share. Sync is off at the start: a test turns it on with choose() or by writing the settings
// file itself.
class SyncFolderTest : public testing::Test {
 protected:
  SyncFolderTest() {
    write_bytes(machine_id_, "3d1211c0ffee\n");
    fs::create_directories(data_);
    fs::create_directories(shared_);
  }

  // Builds a new SyncFolder over the same files on each call. Whatever one call leaves for the
  // next has therefore gone through the disk, not through a member. Two data folders passed here
  // share the settings file, the machine id and the host name "desk", so only the data folder
  // tells them apart.
  SyncFolder sync_for(const fs::path& data) const {
    return SyncFolder({[data] { return std::optional(data); }, dir_.path() / "state" / "sync.json",
                       machine_id_, [] { return std::string("desk"); }});
  }
  SyncFolder sync() const { return sync_for(data_); }

  // Chooses the shared folder and returns this device's id.
  std::string choose() const {
    // Uses EXPECT rather than ASSERT because ASSERT returns without a value, which does not
    // compile in a function that returns a string. After a failed choice the "{}" fallback makes
    // the returned id empty.
    const CommandResult chosen = sync().choose(shared_);
    EXPECT_TRUE(chosen.ok) << chosen.error;
    return json::parse(chosen.value.value_or("{}")).value("device", "");
  }

  // Has to stay the first member: members are initialised in the order they are declared, and the
  // three paths below are built from it.
  TempDir dir_;
  fs::path machine_id_ = dir_.path() / "machine-id";
  fs::path data_ = dir_.path() / "data";
  fs::path shared_ = dir_.path() / "Sync";
};

TEST_F(SyncFolderTest, TheDeviceIdIsMadeOnceAndKeptForThisMachineAndDataFolder) {
  std::string error;
  const auto first = sync().device_id(error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(is_device_id(*first));
  // The second id comes from a new SyncFolder, so it can match only if the first call stored it.
  EXPECT_EQ(sync().device_id(error), first);
}

TEST_F(SyncFolderTest, ADataFolderOnAnotherMachineOrCopiedElsewhereGetsANewId) {
  std::string error;
  const auto original = sync().device_id(error).value();

  const fs::path copy = dir_.path() / "restored";
  // The copy takes along the identity file that the first device_id call left in the data folder.
  // The new id below therefore shows that a stored id is not accepted merely because it can be
  // read.
  fs::copy(data_, copy, fs::copy_options::recursive);
  EXPECT_NE(sync_for(copy).device_id(error).value(), original) << "a copied data folder";

  // The data folder stays the same from here on; only the machine id changes.
  write_bytes(machine_id_, "another-machine\n");
  const auto elsewhere = sync().device_id(error).value();
  EXPECT_NE(elsewhere, original) << "another machine";

  fs::remove(machine_id_);  // a system without one is told apart by its host name
  const auto by_host_name = sync().device_id(error);
  ASSERT_TRUE(by_host_name) << error;
  EXPECT_NE(*by_host_name, elsewhere);
  // The id bound to the host name is kept like any other: asking again does not make another.
  EXPECT_EQ(sync().device_id(error), by_host_name);
}

TEST_F(SyncFolderTest, HandEditedIdentityAndSettingsFilesReadAsAbsent) {
  // The three texts fail at different depths: the right keys with values of the wrong type, text
  // that is no JSON, and valid JSON that is not an object. Each pass overwrites the identity made
  // at the end of the pass before.
  const std::string cases[] = {
      R"({"device": 7, "machine": ["x"], "folder_device": "1", "folder_inode": -1, "name": {}})",
      "not json",
      "[]",
  };
  for (const auto& text : cases) {
    write_bytes(data_ / "sync_device.json", text);
    write_bytes(dir_.path() / "state" / "sync.json", R"({"folder": 42})");
    EXPECT_FALSE(sync().folder());
    const CommandResult status = sync().status();
    ASSERT_TRUE(status.ok) << status.error;
    // Status is asked before device_id on purpose. While no usable id is stored, the name is the
    // bare host name; once there is one, it gains the start of the id in brackets.
    EXPECT_EQ(json::parse(*status.value)["name"], "desk") << text;
    std::string error;
    const auto id = sync().device_id(error);
    ASSERT_TRUE(id) << text << ": " << error;
    EXPECT_TRUE(is_device_id(*id));
  }
}

TEST_F(SyncFolderTest, ChoosingAFolderMakesThisDevicesFolderAndKeepsTheChoice) {
  const std::string id = choose();
  ASSERT_TRUE(is_device_id(id));
  EXPECT_EQ(sync().folder(), shared_);
  const json device = json::parse(read_bytes(shared_ / "vocanto-sync" / id / "device.json"));
  // The default name is the host name followed by the first four characters of the id, so devices
  // with the same host name can be told apart in the list.
  EXPECT_EQ(device["name"], "desk (" + id.substr(0, 4) + ")");

  // Spaces around a name are trimmed before it is stored. The new name has to reach both the
  // shared device.json, which other devices read, and this device's own status.
  ASSERT_TRUE(sync().set_device_name("  Laptop  ").ok);
  EXPECT_EQ(json::parse(read_bytes(shared_ / "vocanto-sync" / id / "device.json"))["name"], "Laptop");
  EXPECT_EQ(json::parse(sync().status().value.value())["name"], "Laptop");

  ASSERT_TRUE(sync().turn_off().ok);
  EXPECT_FALSE(sync().folder());
  EXPECT_TRUE(fs::exists(shared_ / "vocanto-sync" / id / "device.json"))
      << "turning sync off removes nothing";
  EXPECT_EQ(json::parse(sync().status().value.value())["folder"], nullptr);
}

// Each refusal has the prefix "sync folder: " and words for the cause. A relative path is refused
// by its form alone: it would mean a different folder whenever the working directory changed.
TEST_F(SyncFolderTest, AFolderThatCannotHoldTheFilesIsRefusedInWords) {
  write_bytes(dir_.path() / "a-file", "x");
  const struct {
    fs::path folder;
    std::string words;
  } cases[] = {
      {dir_.path() / "missing", "the folder is missing"},
      {dir_.path() / "a-file", "it is not a folder"},
      {"relative/folder", "the folder must be an absolute path"},
  };
  for (const auto& c : cases) {
    const CommandResult chosen = sync().choose(c.folder);
    EXPECT_FALSE(chosen.ok) << c.folder;
    EXPECT_TRUE(chosen.error.starts_with("sync folder: ")) << chosen.error;
    EXPECT_NE(chosen.error.find(c.words), std::string::npos) << chosen.error;
  }
  EXPECT_FALSE(sync().folder()) << "a refused folder is not kept";
}

// ENOSPC and EDQUOT share one text, because a used-up quota looks like a full disk to the learner.
// An error without words of its own, here EIO, which is 5 on Linux, falls back to the system's
// message with the number added.
TEST(SyncProblemText, NamesTheProblemsALearnerCanFix) {
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "the folder is missing (is its disk attached?)"},
      {ENOSPC, "the disk is full"},
      {EDQUOT, "the disk is full"},
      {EROFS, "the disk is read-only"},
      {EACCES, "the folder is read-only for you"},
      {EIO, "Input/output error (os error 5)"},
  };
  for (const auto& [error, words] : cases) EXPECT_EQ(sync_problem_text(error), words);
}

TEST_F(SyncFolderTest, AppendsWholeLinesToThisDevicesJournalAndStartsANewFileWhenOneIsFull) {
  const std::string id = choose();
  const fs::path own = shared_ / "vocanto-sync" / id;
  // The value of an append is the name of the file that took the line. Each call uses a new
  // SyncFolder, so the second one finds journal-1.jsonl on the disk and adds to it.
  EXPECT_EQ(sync().append("{\"seq\":1}").value, "journal-1.jsonl");
  EXPECT_EQ(sync().append("{\"seq\":2}").value, "journal-1.jsonl");
  EXPECT_EQ(read_bytes(own / "journal-1.jsonl"), "{\"seq\":1}\n{\"seq\":2}\n");

  // A line break ends an entry, so text with one inside would be read back as two entries. It is
  // refused before anything is written, as the unchanged journal shows.
  EXPECT_FALSE(sync().append("two\nlines").ok);
  EXPECT_EQ(read_bytes(own / "journal-1.jsonl"), "{\"seq\":1}\n{\"seq\":2}\n");

  // Growing the file to the limit stands in for writing that many entries. A journal of exactly
  // kJournalFileBytes already counts as full, so entry 3 opens journal-2.jsonl, and entry 4
  // follows it there instead of going back to the first file.
  fs::resize_file(own / "journal-1.jsonl", kJournalFileBytes);
  EXPECT_EQ(sync().append("{\"seq\":3}").value, "journal-2.jsonl");
  EXPECT_EQ(sync().append("{\"seq\":4}").value, "journal-2.jsonl");
  EXPECT_EQ(read_bytes(own / "journal-2.jsonl"), "{\"seq\":3}\n{\"seq\":4}\n");

  ASSERT_TRUE(sync().write_snapshot("{\"last\":4}").ok);
  // A snapshot is stored exactly as given, without the line break that append adds.
  EXPECT_EQ(read_bytes(own / "snapshot.json"), "{\"last\":4}");
}

TEST_F(SyncFolderTest, AppendsFromSeveralWorkersAtOnceLandWholeUnderOneDeviceId) {
  const auto folder = std::make_shared<const SyncFolder>(sync());
  // Writes the setting by hand instead of calling choose(), which would already make the device
  // id. This way the first appends of all the workers compete to make it, through the one
  // SyncFolder they share.
  write_bytes(dir_.path() / "state" / "sync.json", json{{"folder", shared_.string()}}.dump());
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([folder, t] {
      // The results are not checked here; an append that failed shows up below as a missing line.
      // The thread and loop numbers make each line unique, from {"t":0,"i":0} to {"t":3,"i":49}.
      for (int i = 0; i < kLines; ++i)
        folder->append("{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}");
    });
  }
  for (auto& worker : workers) worker.join();
  const auto devices = fs::directory_iterator(shared_ / "vocanto-sync");
  const std::vector<fs::directory_entry> made(fs::begin(devices), fs::end(devices));
  ASSERT_EQ(made.size(), 1u) << "the first appends made one device id, not one each";
  // Reads only the first journal, so all the lines have to be in it. Two lines written into each
  // other would fail the JSON check, and a lost one would leave the set below 4 * 50 = 200.
  std::istringstream lines(read_bytes(made[0].path() / "journal-1.jsonl"));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(json::accept(line)) << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kLines});
}

TEST_F(SyncFolderTest, AVanishedFolderIsNamedAndLearningGoesOnLocally) {
  choose();
  // Removes the chosen folder with everything in it, as when its disk is detached. The settings
  // live outside it, so the choice itself survives.
  fs::remove_all(shared_);
  const CommandResult appended = sync().append("{}");
  EXPECT_FALSE(appended.ok);
  EXPECT_TRUE(appended.error.starts_with("sync append: ")) << appended.error;
  EXPECT_NE(appended.error.find("the folder is missing"), std::string::npos) << appended.error;
  // If the path were made anew while the disk is detached, entries would land on the local disk
  // and be hidden once the real disk is mounted over them.
  EXPECT_FALSE(fs::exists(shared_)) << "a missing folder is not made anew: its disk may come back";
  EXPECT_EQ(sync().folder(), shared_) << "the choice is kept for when it is back";
}

TEST_F(SyncFolderTest, ReadsOnlyTheNewWholeLinesOfAnotherDevicesJournal) {
  choose();
  const fs::path journal = shared_ / "vocanto-sync" / "laptop-device" / "journal-1.jsonl";
  const std::string first = "{\"n\":\"café\"}\n";
  // Offsets count bytes, not characters. The first line is 14 bytes, since "é" takes two in UTF-8,
  // and the second is 8, so the whole lines end at 22. The cut tail adds 11, which makes the size
  // 33.
  write_bytes(journal, first + "{\"n\":2}\n{\"n\":3,\"cut");  // the last line is still arriving

  const auto read = [&](std::uint32_t offset) {
    return sync().read("laptop-device", "journal-1.jsonl", offset);
  };
  json got = json::parse(read(0).value.value());
  EXPECT_EQ(got["text"], first + "{\"n\":2}\n");
  // The offset stops at 22, after the last line break, while the size says 33. The difference
  // tells the caller that a line is still on its way, and the next read starts at that line's
  // first byte.
  EXPECT_EQ(got["offset"], first.size() + 8);
  EXPECT_EQ(got["size"], fs::file_size(journal));

  // Nine more bytes complete the line: 22 + 20 = 42, the new size. The finished line is not valid
  // JSON, yet it is handed on, so read goes by line breaks and leaves parsing to its caller.
  std::ofstream(journal, std::ios::binary | std::ios::app) << " short\"}\n";
  got = json::parse(read(got["offset"].get<std::uint32_t>()).value.value());
  EXPECT_EQ(got["text"], "{\"n\":3,\"cut short\"}\n");
  EXPECT_EQ(got["offset"], fs::file_size(journal));

  got = json::parse(read(got["offset"].get<std::uint32_t>()).value.value());
  EXPECT_EQ(got["text"], "") << "nothing new";

  // An offset equal to the size is a normal read with nothing new; one byte further is an error. A
  // caller can therefore notice that a journal has become shorter than what it had already read.
  const CommandResult beyond = read(static_cast<std::uint32_t>(fs::file_size(journal) + 1));
  EXPECT_FALSE(beyond.ok);
  EXPECT_TRUE(beyond.error.starts_with("sync read: ")) << beyond.error;
}

TEST_F(SyncFolderTest, ReadsNothingButTheDevicesJournalsAndSnapshots) {
  choose();
  write_bytes(dir_.path() / "secret.jsonl", "{}\n");
  // Each pair breaks one rule. The device has to be a single folder name, so an empty one, ".."
  // and a path are refused. The file has to have the exact form of a journal name: no path, no
  // leading zero, no sync engine's temporary name, and not device.json.
  const std::pair<std::string, std::string> refused[] = {
      {"..", "journal-1.jsonl"},
      {"laptop/../..", "journal-1.jsonl"},
      {"laptop", "../../secret.jsonl"},
      {"laptop", "journal-01.jsonl"},
      {"laptop", "device.json"},
      {"", "journal-1.jsonl"},
      {"laptop", ".syncthing.journal-1.jsonl.tmp"},
  };
  for (const auto& [device, file] : refused) {
    const CommandResult read = sync().read(device, file, 0);
    EXPECT_FALSE(read.ok) << device << " " << file;
    EXPECT_TRUE(read.error.starts_with("sync read: ")) << read.error;
  }
}

TEST_F(SyncFolderTest, ListsTheOtherDevicesAndCountsWhatIsNotTheirs) {
  const std::string id = choose();
  sync().append("{}");
  const fs::path root = shared_ / "vocanto-sync";
  // The two journals are there to test the order: by text, journal-10 would come before journal-2,
  // but they have to be listed by number, as that is the order in which they were written.
  write_bytes(root / "laptop" / "journal-10.jsonl", "{}\n{}\n");
  write_bytes(root / "laptop" / "journal-2.jsonl", "{}\n");
  write_bytes(root / "laptop" / "device.json", R"({"device":"laptop","name":"Laptop"})");
  write_bytes(root / "laptop" / "snapshot.json", "{}");
  write_bytes(root / "laptop" / ".syncthing.journal-11.jsonl.tmp", "{}");  // still in transfer
  write_bytes(root / "laptop" / "journal-2.sync-conflict-20261214-101010-ABCDEFG.jsonl", "{}\n");
  write_bytes(root / "laptop" / "notes.txt", "mine");
  // A device needs neither a device.json nor any entries to be listed; its folder is enough.
  write_bytes(root / "phone" / "journal-1.jsonl", "");
  write_bytes(root / "README.txt", "a file of someone else's");
  write_bytes(root / ".syncthing.tmp-device.tmp", "");

  const SyncListing listing = sync().list(root, id);
  ASSERT_EQ(listing.devices.size(), 2u) << "this device's own folder is not listed";
  const DeviceFiles& laptop = listing.devices[0];
  EXPECT_EQ(laptop.device, "laptop");
  EXPECT_EQ(laptop.name, "Laptop");
  EXPECT_TRUE(laptop.has_snapshot);
  ASSERT_EQ(laptop.journals.size(), 2u);
  EXPECT_EQ(laptop.journals[0], std::pair(std::string("journal-2.jsonl"), std::uintmax_t{3}));
  EXPECT_EQ(laptop.journals[1], std::pair(std::string("journal-10.jsonl"), std::uintmax_t{6}));
  EXPECT_EQ(listing.devices[1].device, "phone");
  // The two temporary files are one inside laptop and one directly below vocanto-sync, and the two
  // unknown ones are notes.txt and README.txt. The conflict copy counts only as a conflict, not as
  // a journal or an unknown file.
  EXPECT_EQ(listing.temporary, 2u);
  EXPECT_EQ(listing.conflicts, 1u);
  EXPECT_EQ(listing.unknown, 2u);

  const json status = json::parse(sync().status().value.value());
  EXPECT_EQ(status["device"], id);
  EXPECT_EQ(status["devices"][0]["journals"][1]["file"], "journal-10.jsonl");
  EXPECT_EQ(status["unknown"], 2);
}

TEST_F(SyncFolderTest, RecordingsGoThroughEachDevicesOwnFolderAndAreTakenFromAnyOther) {
  const std::string id = choose();
  const fs::path root = shared_ / "vocanto-sync";
  write_bytes(data_ / "media" / "own-a" / "ola-1.mp3", "ID3 ola");

  // This device offers its recording in its own folder; a name not there yet waits.
  const json shared =
      json::parse(sync().share_recordings("own-a", {"ola-1.mp3", "later-2.mp3"}).value.value());
  // The call succeeds as a whole and sorts the names by outcome. "missing" means the recording may
  // still come, so the name can be asked for again later; "failed" gives a reason for each name.
  EXPECT_EQ(shared["done"], json::array({"ola-1.mp3"}));
  EXPECT_EQ(shared["missing"], json::array({"later-2.mp3"}));
  EXPECT_EQ(read_bytes(root / id / "media" / "own-a" / "ola-1.mp3"), "ID3 ola");

  // Another device lacks both: one is in a third device's folder, a link in the first is passed
  // over, and the one still in transfer waits.
  write_bytes(root / "laptop" / "journal-1.jsonl", "");
  // Creating a link does not create the folders above it, so they have to be made first.
  fs::create_directories(root / "laptop" / "media" / "own-a");
  fs::create_symlink(data_ / "media" / "own-a" / "ola-1.mp3",
                     root / "laptop" / "media" / "own-a" / "sim-3.mp3");
  write_bytes(root / "phone" / "media" / "own-a" / "sim-3.mp3", "ID3 sim");
  write_bytes(root / "phone" / "media" / "own-a" / ".syncthing.nao-4.mp3.tmp", "ID3 n");
  const json fetched =
      json::parse(sync().fetch_recordings("own-a", {"ola-1.mp3", "sim-3.mp3", "nao-4.mp3"}).value.value());
  // A recording that is already in the data folder counts as done, and its content is left as it
  // was.
  EXPECT_EQ(fetched["done"], json::array({"ola-1.mp3", "sim-3.mp3"})) << "ola-1.mp3 was there already";
  EXPECT_EQ(fetched["missing"], json::array({"nao-4.mp3"}));
  EXPECT_EQ(read_bytes(data_ / "media" / "own-a" / "sim-3.mp3"), "ID3 sim");
  EXPECT_EQ(read_bytes(data_ / "media" / "own-a" / "ola-1.mp3"), "ID3 ola");

  // Only a link has it: the reason is told.
  fs::create_symlink(data_ / "secret.mp3", root / "laptop" / "media" / "own-a" / "only-5.mp3");
  const json linked = json::parse(sync().fetch_recordings("own-a", {"only-5.mp3", "../x.mp3"}).value.value());
  EXPECT_EQ(linked["failed"]["only-5.mp3"], "\"only-5.mp3\" is not a regular file");
  EXPECT_TRUE(linked["failed"].contains("../x.mp3"));

  // The media folders are neither devices nor unknown files.
  const SyncListing listing = sync().list(root, id);
  EXPECT_EQ(listing.unknown, 0u);
  // The phone's media folder still holds a temporary file, but those in media folders are not
  // counted.
  EXPECT_EQ(listing.temporary, 0u);
  EXPECT_EQ(listing.devices.size(), 2u);

  ASSERT_TRUE(sync().remove_shared_recordings("own-a").ok);
  EXPECT_FALSE(fs::exists(root / id / "media" / "own-a"));
  EXPECT_TRUE(fs::exists(root / "phone" / "media" / "own-a" / "sim-3.mp3"))
      << "only this device's own copies go";
  EXPECT_TRUE(fs::exists(data_ / "media" / "own-a" / "sim-3.mp3"));
}

TEST_F(SyncFolderTest, TwoMachinesOfOneHostNameHaveNamesThatTellThemApart) {
  const fs::path other_data = dir_.path() / "other-data";
  fs::create_directories(other_data);
  std::string error;
  // Both ids are made before either status is asked, because a device without an id would report
  // just "desk".
  const std::string mine = sync().device_id(error).value();
  const std::string theirs = sync_for(other_data).device_id(error).value();
  const std::string my_name = json::parse(sync().status().value.value())["name"];
  const std::string their_name = json::parse(sync_for(other_data).status().value.value())["name"];
  EXPECT_EQ(my_name, "desk (" + mine.substr(0, 4) + ")");
  EXPECT_EQ(their_name, "desk (" + theirs.substr(0, 4) + ")");
  EXPECT_NE(my_name, their_name);

  // A device named before by the bare host name gets the name that tells it apart; a name the
  // learner gave stays, even when it is the host name itself.
  json identity = json::parse(read_bytes(data_ / "sync_device.json"));
  // Puts back the bare name without marking it as the learner's choice. Status then replaces it,
  // but keeps the same text once set_device_name has stored it. What is stored therefore has to
  // tell a derived name from a given one; comparing it with the host name is not enough.
  identity["name"] = "desk";
  write_bytes(data_ / "sync_device.json", identity.dump());
  EXPECT_EQ(json::parse(sync().status().value.value())["name"], my_name);
  ASSERT_TRUE(sync().set_device_name("desk").ok);
  EXPECT_EQ(json::parse(sync().status().value.value())["name"], "desk");
}

TEST_F(SyncFolderTest, ALineLongerThanOneReadIsSkippedOnceWholeAndTheEntriesAfterItAreRead) {
  choose();
  const fs::path journal = shared_ / "vocanto-sync" / "laptop" / "journal-1.jsonl";
  const std::string before = "{\"n\":1}\n";
  // Six bytes of JSON and kMaxSyncReadBytes + 10 letters: even without its line break, the line
  // cannot fit into one read.
  const std::string huge = "{\"n\":\"" + std::string(kMaxSyncReadBytes + 10, 'x');  // no line break yet
  write_bytes(journal, before + huge);
  const auto read = [&](std::uintmax_t offset) {
    const CommandResult got = sync().read("laptop", "journal-1.jsonl", static_cast<std::uint32_t>(offset));
    EXPECT_TRUE(got.ok) << got.error;
    return json::parse(got.value.value_or("{}"));
  };
  json got = read(0);
  // A read that reaches the long line returns the whole lines before it and stops there, at offset
  // 8. Skipping is left to the read that starts at the long line.
  EXPECT_EQ(got["text"], before);
  EXPECT_EQ(got["skipped"], 0);
  const std::uintmax_t at_huge = got["offset"];
  got = read(at_huge);
  EXPECT_EQ(got["text"], "");
  EXPECT_EQ(got["offset"], at_huge) << "still on its way: nothing is skipped before its line break";
  EXPECT_EQ(got["skipped"], 0);

  const std::string after = "{\"n\":2}\n{\"n\":3}\n";
  std::ofstream(journal, std::ios::binary | std::ios::app) << "\"}\n" << after;
  got = read(at_huge);
  EXPECT_EQ(got["text"], "");
  EXPECT_EQ(got["skipped"], 1);
  // The skip goes just past the three bytes that ended the line: a quote, a brace and the line
  // break. That read returns no text, so a caller has to go on from the new offset and not take
  // empty text for the end of the journal.
  EXPECT_EQ(got["offset"], before.size() + huge.size() + 3);
  got = read(got["offset"].get<std::uintmax_t>());
  EXPECT_EQ(got["text"], after);
  EXPECT_EQ(got["offset"], fs::file_size(journal));

  // A line that just fits one read, its line break included, is handed on whole.
  const std::string fits = std::string(kMaxSyncReadBytes - 1, 'y') + "\n";
  write_bytes(journal, fits + after);
  got = read(0);
  EXPECT_EQ(got["text"], fits);
  EXPECT_EQ(got["skipped"], 0);
}

// A path below a folder is opened only when no part of it is a link, whichever way it is resolved.
TEST(OpenBeneath, RefusesALinkAtAnyPartOfThePath) {
  // Links are placed at the start, in the middle and at the end of a path. Their targets exist, so
  // following one would open a file or folder instead of failing.
  const TempDir dir;
  const fs::path top = dir.path() / "top";
  write_bytes(top / "a" / "b" / "file", "inside");
  write_bytes(dir.path() / "outside" / "b" / "file", "outside");
  fs::create_symlink(dir.path() / "outside", top / "link-a");
  fs::create_symlink(dir.path() / "outside" / "b", top / "a" / "link-b");
  fs::create_symlink(top / "a" / "b" / "file", top / "a" / "b" / "link-file");
  const FileDescriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  // A link gives ELOOP wherever it stands. An absolute path or one with ".." gives EINVAL even if
  // it would end inside the folder, as a/../a/b/file does. A name that is simply not there keeps
  // ENOENT, so callers can tell missing from refused.
  const struct {
    const char* path;
    int error;  // 0: opened
  } cases[] = {
      {"a/b/file", 0},      {"link-a/b/file", ELOOP},  {"a/link-b/file", ELOOP},    {"a/b/link-file", ELOOP},
      {"link-a", ELOOP},    {"a/../a/b/file", EINVAL}, {"../top/a/b/file", EINVAL}, {"/etc/passwd", EINVAL},
      {"a/b/none", ENOENT},
  };
  // Both ways of resolving have to agree on each result and error number, so that callers need not
  // know which one was used.
  for (const Resolve how : {Resolve::kernel, Resolve::step_by_step}) {
    for (const auto& [path, error] : cases) {
      // Clears the number left by the case before, which could otherwise pass for the expected
      // one.
      errno = 0;
      const FileDescriptor opened = open_beneath(folder.get(), path, O_RDONLY, 0, how);
      const std::string which =
          std::string(path) + (how == Resolve::kernel ? " (kernel)" : " (step by step)");
      if (error == 0) {
        EXPECT_GE(opened.get(), 0) << which;
      } else {
        EXPECT_LT(opened.get(), 0) << which;
        EXPECT_EQ(errno, error) << which;
      }
    }
  }
}

// A device of the group can plant a link anywhere in the folder, since the sync engine carries
// links: none is followed, each is named in the listing, and nothing outside is read or copied.
TEST_F(SyncFolderTest, ALinkInAnotherDevicesFilesIsNamedAndNeverFollowed) {
  const fs::path outside = dir_.path() / "outside";
  write_bytes(outside / "journal-1.jsonl", "{\"from\":\"outside\"}\n");
  write_bytes(outside / "device.json", R"({"device":"x","name":"Outside"})");
  // The same recording lies at three depths, so each link in the table leads to a real file.
  // Through laptop it is media/own-a/ola-1.mp3, through the media link own-a/ola-1.mp3, and
  // through the deck link ola-1.mp3. Following any of them would bring the outside recording in.
  write_bytes(outside / "media" / "own-a" / "ola-1.mp3", "ID3 outside");
  write_bytes(outside / "own-a" / "ola-1.mp3", "ID3 outside");
  write_bytes(outside / "ola-1.mp3", "ID3 outside");
  const struct {
    const char* level;
    const char* link;  // below vocanto-sync
    fs::path target;
    bool on_the_way_to_journal_1;  // the link is on the path of laptop/journal-1.jsonl
  } cases[] = {
      {"a device folder", "laptop", outside, true},
      {"a journal", "laptop/journal-1.jsonl", outside / "journal-1.jsonl", true},
      {"device.json", "laptop/device.json", outside / "device.json", false},
      {"the media folder", "laptop/media", outside / "media", false},
      {"a deck's recordings", "laptop/media/own-a", outside / "own-a", false},
      {"a recording", "laptop/media/own-a/ola-1.mp3", outside / "ola-1.mp3", false},
  };
  for (const auto& [level, link, target, on_the_way] : cases) {
    SCOPED_TRACE(level);
    // Starts each case without the link of the one before, which would be counted again. The local
    // media go too, because a recording already there would be reported as done without looking at
    // the link.
    fs::remove_all(shared_ / "vocanto-sync");
    fs::remove_all(data_ / "media");
    choose();
    const fs::path root = shared_ / "vocanto-sync";
    const fs::path planted = root / link;
    // Gives laptop one ordinary journal to be listed beside the link. When laptop itself is the
    // link, its name has to stay free, since a link cannot be created over an existing folder.
    if (std::string_view(link) != "laptop") write_bytes(root / "laptop" / "journal-2.jsonl", "{}\n");
    fs::create_directories(planted.parent_path());
    fs::create_symlink(target, planted);

    const json status = json::parse(sync().status().value.value());
    EXPECT_EQ(status["links"], 1);
    // The link is named by its path below vocanto-sync, and it is not counted as an unknown file
    // as well.
    EXPECT_EQ(status["linked"], json::array({link}));
    EXPECT_EQ(status["unknown"], 0);
    // The device's own journal beside a link is read as usual; a device folder that is a link
    // is no device.
    const bool device_is_link = std::string_view(link) == "laptop";
    ASSERT_EQ(status["devices"].size(), device_is_link ? 0u : 1u);
    if (!device_is_link) {
      EXPECT_EQ(status["devices"][0]["journals"], json::parse(R"([{"file":"journal-2.jsonl","size":3}])"));
      EXPECT_EQ(status["devices"][0]["name"], "") << "a linked device.json is not read";
    }
    if (on_the_way) {
      const CommandResult read = sync().read("laptop", "journal-1.jsonl", 0);
      EXPECT_FALSE(read.ok);
      EXPECT_NE(read.error.find("it is a link"), std::string::npos) << read.error;
    }

    const json fetched = json::parse(sync().fetch_recordings("own-a", {"ola-1.mp3"}).value.value());
    EXPECT_EQ(fetched["done"], json::array()) << fetched.dump();
    EXPECT_FALSE(fs::exists(data_ / "media" / "own-a" / "ola-1.mp3"));
  }
}

// This device's own folder is written only through files it made: a link planted there makes the
// write fail (or is replaced, for a file written whole), and the file it points to stays as it was.
TEST_F(SyncFolderTest, ALinkInThisDevicesFolderIsNeverWrittenThrough) {
  const fs::path outside = dir_.path() / "outside";
  write_bytes(outside / "target", "untouched");
  // The byte 0xff never occurs in UTF-8, so this content could not be parsed or carried over as
  // JSON text.
  write_bytes(outside / "secret", std::string("\xff\xfe private bytes", 17));  // not UTF-8
  write_bytes(outside / "own-a" / "keep.mp3", "ID3 keep");
  write_bytes(data_ / "media" / "own-a" / "ola-1.mp3", "ID3 ola");
  const std::string id = choose();
  const fs::path own = shared_ / "vocanto-sync" / id;

  // The append has to fail rather than move on to journal-2.jsonl. The link stays in place, which
  // is why the loop below makes an exception for this name.
  fs::create_symlink(outside / "target", own / "journal-1.jsonl");
  const CommandResult appended = sync().append("{\"n\":1}");
  EXPECT_FALSE(appended.ok);
  EXPECT_NE(appended.error.find("it is a link"), std::string::npos) << appended.error;

  // A file written whole replaces the link itself, and nothing of what it pointed to is kept.
  fs::create_symlink(outside / "secret", own / "snapshot.json");
  // choose() has already written a real device.json, and a link cannot be created while that name
  // is taken.
  fs::remove(own / "device.json");
  fs::create_symlink(outside / "secret", own / "device.json");
  ASSERT_TRUE(sync().write_snapshot("{\"v\":1}").ok);
  ASSERT_TRUE(sync().set_device_name("Desk").ok);
  EXPECT_EQ(read_bytes(own / "snapshot.json"), "{\"v\":1}");
  EXPECT_EQ(json::parse(read_bytes(own / "device.json"))["name"], "Desk");
  // Goes through everything in the folder, so a backup or temporary copy of the linked content
  // would be found too, not only the two files just written.
  for (const auto& entry : fs::directory_iterator(own)) {
    if (entry.path().filename() != "journal-1.jsonl") {
      EXPECT_FALSE(fs::is_symlink(entry.path())) << entry.path();
    }
    EXPECT_EQ(read_bytes(entry.path()).find("private bytes"), std::string::npos) << entry.path();
  }

  // With media as a link, media/own-a leads to the outside folder that holds keep.mp3. Sharing
  // would write into it and removing would delete it if the link were followed.
  fs::create_symlink(outside, own / "media");
  const json shared = json::parse(sync().share_recordings("own-a", {"ola-1.mp3"}).value.value());
  EXPECT_TRUE(shared["failed"].contains("ola-1.mp3")) << shared.dump();
  EXPECT_FALSE(sync().remove_shared_recordings("own-a").ok);
  EXPECT_EQ(read_bytes(outside / "own-a" / "keep.mp3"), "ID3 keep");
  EXPECT_EQ(read_bytes(outside / "target"), "untouched");

  const json status = json::parse(sync().status().value.value());
  // This device's folder is left out of the device list, but links inside it are still reported,
  // with the device id as the first part of their path.
  EXPECT_EQ(status["linked"], json::array({id + "/journal-1.jsonl", id + "/media"}));

  // The folder of every device's folders itself is reached without a link too.
  fs::remove_all(shared_ / "vocanto-sync");
  // A link below this folder is only listed, but when the folder itself is a link, status fails as
  // a whole.
  fs::create_symlink(outside, shared_ / "vocanto-sync");
  const CommandResult listed = sync().status();
  EXPECT_FALSE(listed.ok);
  EXPECT_NE(listed.error.find("it is a link"), std::string::npos) << listed.error;
}

TEST(JournalNumber, AcceptsOnlyTheNamesThisAppWrites) {
  // A journal number is a plain decimal from 1 upwards in a fixed frame. A leading zero is refused
  // because it would give one number two names, and 9999999999 is more than the 4294967295 that 32
  // bits hold.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"journal-1.jsonl", 1u},
      {"journal-42.jsonl", 42u},
      {"journal-0.jsonl", std::nullopt},
      {"journal-01.jsonl", std::nullopt},
      {"journal-.jsonl", std::nullopt},
      {"journal-1.jsonl.tmp", std::nullopt},
      {"journal-1x.jsonl", std::nullopt},
      {"journal-9999999999.jsonl", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(journal_number(name), number) << name;
}

// The folder dialog as the commands see it: open until the test answers.
struct FakeFolderDialog final : FolderDialogPort {
  void choose_folder(const std::string& title, Answer answer) override {
    titles.push_back(title);
    // Keeps the answer without calling it, so the command stays open until the test calls pending
    // with a folder, or with nothing for a cancelled dialog.
    pending = std::move(answer);
  }
  std::vector<std::string> titles;
  Answer pending;
};

class SyncCommandsTest : public SyncFolderTest {
 protected:
  // A null dialog or with_sync = false leaves that part out, as in a host that does not offer it.
  // The commands still exist then and answer with an error.
  CommandSet commands(FolderDialogPort* dialog, bool with_sync = true) const {
    CommandDependencies deps{DataFiles([data = data_] { return std::optional(data); })};
    deps.folder_dialog = dialog;
    if (with_sync) deps.sync = std::make_shared<const SyncFolder>(sync());
    return CommandSet(HostConfig{}, std::move(deps));
  }
  // For commands that reply before set.invoke returns: the callback writes to a local variable
  // that is gone afterwards. If no reply has come by then, the caller gets "no reply" as a
  // failure. A test that leaves the dialog open has to collect its replies itself.
  static CommandResult invoke(const CommandSet& set, std::string_view name, json args) {
    InlineExecutor executor;
    CommandResult result = CommandResult::failure("no reply");
    set.invoke(name, std::move(args), executor, [&](CommandResult r) { result = std::move(r); });
    return result;
  }
};

TEST_F(SyncCommandsTest, TheFolderIsChosenInTheDialogAndNeverNamedByThePage) {
  FakeFolderDialog dialog;
  const CommandSet set = commands(&dialog);
  InlineExecutor executor;
  std::vector<CommandResult> replies;
  const Reply keep = [&](CommandResult r) { replies.push_back(std::move(r)); };

  set.invoke("sync_choose_folder", {{"title", "Sync folder"}}, executor, keep);
  set.invoke("sync_choose_folder", {{"title", "Again"}}, executor, keep);
  // The only reply so far belongs to the second call, which is refused at once while the first is
  // still waiting. The first is answered next, when the dialog is cancelled.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, "sync folder: another dialog is open");
  dialog.pending(std::nullopt);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[1].ok && !replies[1].value) << "cancelled: null";

  // Opens the dialog again, which also shows that a cancelled one no longer blocks the next. The
  // command's only argument is a title; the folder comes from the dialog's answer.
  set.invoke("sync_choose_folder", {{"title", "Sync folder"}}, executor, keep);
  dialog.pending(shared_);
  ASSERT_EQ(replies.size(), 3u);
  ASSERT_TRUE(replies[2].ok) << replies[2].error;
  EXPECT_EQ(json::parse(*replies[2].value)["folder"], shared_.string());

  EXPECT_EQ(invoke(set, "sync_append", {{"line", "{}"}}).value, "journal-1.jsonl");
  EXPECT_TRUE(invoke(set, "sync_status", json::object()).ok);
}

TEST_F(SyncCommandsTest, EachCommandChecksItsArgumentsAndFailsWithItsPrefix) {
  FakeFolderDialog dialog;
  const CommandSet set = commands(&dialog);
  // No folder is chosen here, so well-formed calls end at "sync is off". The blank device name and
  // the deck "../a" get their own words instead, so those checks come first. Each row compares
  // only the start of the error, up to where its wording may vary.
  const std::tuple<std::string, json, std::string> cases[] = {
      {"sync_read",
       {{"device", "laptop"}, {"file", "journal-1.jsonl"}, {"offset", -1}},
       "invalid args for command sync_read: "},
      {"sync_read",
       {{"device", "laptop"}, {"file", "journal-1.jsonl"}, {"offset", 0}},
       "sync read: sync is off"},
      {"sync_append", {{"line", "{}"}}, "sync append: sync is off"},
      {"sync_write_snapshot", {{"contents", "{}"}}, "sync write: sync is off"},
      {"sync_set_device_name", {{"name", "   "}}, "sync folder: a device name has"},
      {"sync_choose_folder", json::object(), "invalid args for command sync_choose_folder: "},
      {"sync_share_recordings", {{"deck", "own-a"}, {"names", "a-1.mp3"}}, "sync media: sync is off"},
      {"sync_fetch_recordings", {{"deck", "../a"}, {"names", "a-1.mp3"}}, "sync media: a deck id holds only"},
      {"sync_fetch_recordings", {{"deck", "own-a"}}, "invalid args for command sync_fetch_recordings: "},
      {"sync_remove_recordings", {{"deck", "own-a"}}, "sync media: sync is off"},
  };
  for (const auto& [name, args, prefix] : cases) {
    const CommandResult result = invoke(set, name, args);
    EXPECT_FALSE(result.ok) << name;
    EXPECT_TRUE(result.error.starts_with(prefix)) << name << ": " << result.error;
  }
  const CommandSet without = commands(nullptr, false);
  EXPECT_EQ(invoke(without, "sync_status", json::object()).error, "sync folder: sync is not available");
  // Both the dialog and sync are absent here, and the error names the dialog, so that is checked
  // first.
  EXPECT_EQ(invoke(without, "sync_choose_folder", {{"title", "x"}}).error,
            "sync folder: no folder dialog is available");
}

}  // namespace
}  // namespace vocanto
