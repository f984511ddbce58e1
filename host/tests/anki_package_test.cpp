// The package reader on packages as the other trainer writes them (made by our own maker in both
// layouts) and on hostile ones: what it reads, what it refuses, and that it leaves nothing behind.
#include "anki_package.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "anki_package_maker.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using testing_support::MadeLayout;
using testing_support::MadePackage;
using testing_support::TempDir;
using testing_support::ZipEntry;

// Checks reading a package, turning it into JSON and copying its recordings, on packages built for
// each test inside its own temporary folder. The fixture redirects TMPDIR for the reader and fails
// a test that leaves anything there. Two parameterised suites share that fixture: one expects the
// same content from three layouts, the other builds damaged or oversized packages and expects a
// given refusal code and message. The tests that copy recordings compare exact counts of what lies
// below a folder, and entries_below counts folders as well as files.
std::size_t entries_below(const fs::path& root) {
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    ++count;
  return count;
}

// Each test reads with TMPDIR pointing at a folder of its own, so whatever the reader leaves
// behind in its private temporary folder shows.
class AnkiPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may
    // stop being valid once the environment changes.
    const char* previous = std::getenv("TMPDIR");
    saved_tmpdir_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    fs::create_directory(scratch_.path() / "tmp");
    ::setenv("TMPDIR", (scratch_.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // This looks while scratch_ still exists, and googletest runs it even after a failed assertion
    // in the test body, so refusals and early exits are covered too.
    EXPECT_EQ(entries_below(scratch_.path() / "tmp"), 0u) << "the reader left files in its temporary folder";
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // There is one path for every write, so a test that loops over layouts relies on each write
  // replacing the package before it.
  fs::path package_path() const { return scratch_.path() / "deck.apkg"; }
  fs::path write(const MadePackage& package) const {
    testing_support::write_package(package, package_path());
    return package_path();
  }
  fs::path write_entries(const std::vector<ZipEntry>& entries) const {
    testing_support::write_zip(package_path(), entries);
    return package_path();
  }

  TempDir scratch_;
  // Empty when TMPDIR was not set at all, which is restored by unsetting it and not by setting an
  // empty value.
  std::optional<std::string> saved_tmpdir_;
};

// ASSERT cannot be used in a function that returns a value, so a failed read is recorded and an
// empty package returned. Callers that ASSERT a count then stop before they index into it.
AnkiPackage read_ok(const fs::path& file, const AnkiReadOptions& options = {}) {
  auto result = read_anki_package(file, options);
  EXPECT_TRUE(result.package.has_value()) << result.error;
  return result.package ? *result.package : AnkiPackage{};
}

// The maker knows three layouts and the reader's answer two: both older ones are expected as
// legacy, and the collection name tells them apart.
struct LayoutCase {
  MadeLayout layout;
  AnkiLayout expected_layout;
  std::string collection;
};

// googletest finds this by argument-dependent lookup and prints the collection name in failures,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const LayoutCase& param, std::ostream* out) {
  *out << param.collection;
}

class AnkiLayoutTest : public AnkiPackageTest, public ::testing::WithParamInterface<LayoutCase> {};

// Both layouts, and the oldest collection name, give the same decks, note types, notes and media.
TEST_P(AnkiLayoutTest, ReadsDecksNoteTypesNotesAndMedia) {
  const auto& param = GetParam();
  const AnkiPackage package = read_ok(write(testing_support::sample_package(param.layout)));

  EXPECT_EQ(package.layout, param.expected_layout);
  EXPECT_EQ(package.collection, param.collection);  // never the stub beside anki21b

  // Decks here and note types below are gathered by id, so their order is not part of the check.
  // Notes and media are compared by position, so theirs is.
  std::map<std::int64_t, std::vector<std::string>> decks;
  for (const auto& deck : package.decks) decks[deck.id] = deck.path;
  EXPECT_EQ(
      decks,
      (std::map<std::int64_t, std::vector<std::string>>{
          {1, {"Default"}}, {1700000000100, {"Portuguese"}}, {1700000000101, {"Portuguese", "Verbs"}}}));

  ASSERT_EQ(package.note_types.size(), 2u);  // the field rows of a note type that is gone are not one
  std::map<std::int64_t, std::pair<std::string, std::vector<std::string>>> types;
  for (const auto& type : package.note_types) types[type.id] = {type.name, type.fields};
  EXPECT_EQ(types[1700000000001],
            (std::pair<std::string, std::vector<std::string>>{"Basic", {"Front", "Back"}}));
  EXPECT_EQ(types[1700000000002],
            (std::pair<std::string, std::vector<std::string>>{"Portuguese vocabulary",
                                                              {"Português", "English", "Example", "Audio"}}));

  ASSERT_EQ(package.notes.size(), 3u);
  const auto& first = package.notes[0];
  EXPECT_EQ(first.id, 1700000001000);
  EXPECT_EQ(first.guid, "g1700000001000");
  EXPECT_EQ(first.note_type, 1700000000002);
  // Markup, entities and the sound reference stay in the field text as they are; the reader does
  // not turn them into plain text.
  EXPECT_EQ(first.fields, (std::vector<std::string>{"<b>obrigado</b>", "thank you", "Muito obrigado!",
                                                    "[sound:obrigado (1).mp3]"}));
  EXPECT_EQ(first.tags, (std::vector<std::string>{"politeness"}));
  EXPECT_EQ(package.notes[1].tags, (std::vector<std::string>{"verb", "ar-verb"}));
  EXPECT_EQ(package.notes[1].decks, (std::vector<std::int64_t>{1700000000101}));
  // The maker gives a note one card per deck, so a note with cards in two decks is expected once,
  // listing both.
  EXPECT_EQ(package.notes[2].decks, (std::vector<std::int64_t>{1700000000100, 1700000000101}));
  EXPECT_EQ(package.notes[2].fields, (std::vector<std::string>{"bom&nbsp;dia", "good morning"}));

  ASSERT_EQ(package.media.size(), 2u);
  EXPECT_EQ(package.media[0].name, "obrigado (1).mp3");
  EXPECT_TRUE(package.media[0].present);
  // This is the unpacked size, 18 bytes here, whatever the entry takes up inside the zip.
  EXPECT_EQ(package.media[0].size, std::string("ID3 obrigado audio").size());
  EXPECT_EQ(package.media[1].name, "falar [pt].mp3");
  EXPECT_FALSE(package.media[1].present);
  EXPECT_TRUE(package.refused_media.empty());
  EXPECT_EQ(package.skipped_notes, 0u);
  EXPECT_TRUE(package.reviews.empty()) << "the history is read only when asked for";
}

// Test names may not contain a dot, so the first 11 characters, "collection.", are cut off:
// "collection.anki21b" becomes "anki21b".
INSTANTIATE_TEST_SUITE_P(
    Layouts, AnkiLayoutTest,
    ::testing::Values(LayoutCase{MadeLayout::current, AnkiLayout::current, "collection.anki21b"},
                      LayoutCase{MadeLayout::legacy_anki21, AnkiLayout::legacy, "collection.anki21"},
                      LayoutCase{MadeLayout::legacy_anki2, AnkiLayout::legacy, "collection.anki2"}),
    [](const auto& info) { return info.param.collection.substr(11); });

TEST_F(AnkiPackageTest, ReadsTheReviewHistoryWhenAskedFor) {
  for (const auto layout : {MadeLayout::current, MadeLayout::legacy_anki21}) {
    // The first option asks for the review history, and the empty braces keep the default limits.
    const AnkiPackage package = read_ok(write(testing_support::sample_package(layout)), {true, {}});
    ASSERT_EQ(package.reviews.size(), 2u);
    EXPECT_EQ(package.reviews[0].time_ms, 1700000100000);
    // The maker records an answered card, and the reader is expected to lead it back to the note
    // that card belongs to.
    EXPECT_EQ(package.reviews[0].note, 1700000001000);
    EXPECT_EQ(package.reviews[1].ease, 4);
    EXPECT_EQ(package.reviews[1].interval, 12);
    EXPECT_EQ(package.reviews[1].kind, 1);
  }
}

TEST_F(AnkiPackageTest, PackageJsonCarriesWhatThePreviewShows) {
  AnkiPackage package = read_ok(write(testing_support::sample_package(MadeLayout::current)), {true, {}});
  package.notes[2].fields[1] = "bad \xff byte";
  // The package is moved in, so it must not be used after this call; the checks below look only at
  // the JSON.
  const std::string text = anki_package_json(std::move(package));
  // One byte per character on the way into the page: every other character escaped.
  EXPECT_TRUE(
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["layout"], "current");
  EXPECT_EQ(json["decks"].size(), 3u);
  // The text holds the accented letter as an escape, and parsing brings back the same UTF-8.
  EXPECT_EQ(json["noteTypes"][1]["fields"][0], "Português");
  EXPECT_EQ(json["notes"][0]["fields"][3], "[sound:obrigado (1).mp3]");
  EXPECT_EQ(json["notes"][2]["decks"], nlohmann::json::array({1700000000100, 1700000000101}));
  // The byte 0xff never occurs in UTF-8. It comes out as the replacement character U+FFFD, so one
  // bad field does not cost the page the whole package.
  EXPECT_EQ(json["notes"][2]["fields"][1], "bad \ufffd byte");
  EXPECT_EQ(json["notes"][1]["tags"], nlohmann::json::array({"verb", "ar-verb"}));
  EXPECT_EQ(json["refusedMedia"], nlohmann::json::array());
  EXPECT_EQ(json["skippedNotes"], 0);
  // The zip has no entry for this recording, so its size of 15 can only come from the media list.
  EXPECT_EQ(json["media"][1], (nlohmann::json{{"name", "falar [pt].mp3"}, {"present", false}, {"size", 15}}));
  // A review is a plain array, not an object, so the order is the contract: time, note, ease,
  // interval, kind.
  EXPECT_EQ(json["reviews"][1], nlohmann::json::array({1700000200000, 1700000001000, 4, 12, 1}));
}

// --- Hostile and damaged packages -----------------------------------------------------------------

struct HostileCase {
  std::string name;
  // Called when the test runs, because the cases are created at registration, before any fixture
  // has a folder to build a database in.
  std::function<std::vector<ZipEntry>(const fs::path& scratch)> entries;
  std::string error;  // a part of the refusal
  std::string code;   // the refusal's code
  // Does nothing by default, so a case without it is refused under the ordinary limits.
  std::function<void(AnkiLimits&)> limits = [](AnkiLimits&) {};
};

// Prints the case name alone, since the functions in the struct have no readable form.
void PrintTo(const HostileCase& param, std::ostream* out) {
  *out << param.name;
}

// The maker writes databases only to disk, so the bytes take a detour through a file. It lies
// beside the "tmp" folder and not in it, so the leftover check does not see it.
std::string made_collection(const MadePackage& package, const fs::path& scratch) {
  testing_support::write_collection(package, scratch / "c.db");
  return testing_support::read_file(scratch / "c.db");
}

std::vector<ZipEntry> sample_entries(MadeLayout layout, const fs::path& scratch) {
  return testing_support::package_entries(testing_support::sample_package(layout), scratch);
}

// Replaces the bytes of one entry of a sample package.
std::function<std::vector<ZipEntry>(const fs::path&)> with_entry(MadeLayout layout, std::string name,
                                                                 std::string bytes, bool deflate = true) {
  // Captures by copy, because the returned function runs long after the arguments of this call are
  // gone.
  return [=](const fs::path& scratch) {
    auto entries = sample_entries(layout, scratch);
    for (auto& entry : entries) {
      // The entry keeps its place in the zip. If no entry has this name the package stays whole,
      // and the test then fails because the reader accepts it. Data that is already zstd is passed
      // with deflate off.
      if (entry.name == name) entry = {name, bytes, deflate};
    }
    return entries;
  };
}

// The sample collection with its notes table replaced by a view that would never finish: the
// reader runs no view at all.
std::string notes_as_endless_view(const fs::path& scratch) {
  testing_support::write_collection(testing_support::sample_package(MadeLayout::legacy_anki21),
                                    scratch / "v.db");
  sqlite3* db = nullptr;
  sqlite3_open((scratch / "v.db").c_str(), &db);
  // The view has the name of the table it replaces and offers id, guid, mid, tags and flds. Its
  // recursion has no end condition, so a reader that did query it would count upwards until
  // something stopped it.
  sqlite3_exec(
      db,
      "DROP TABLE notes; CREATE VIEW notes AS WITH RECURSIVE n(id) AS (SELECT 1 UNION ALL SELECT id + 1 "
      "FROM n) SELECT id, '' AS guid, 0 AS mid, '' AS tags, '' AS flds FROM n",
      nullptr, nullptr, nullptr);
  // Closed before the file is read back, so that the bytes come from a database no connection
  // still has open.
  sqlite3_close(db);
  return testing_support::read_file(scratch / "v.db");
}

// The note types of the older layout are JSON text inside the database. Changing one byte keeps
// every length and offset, so SQLite still opens the file and only the JSON parser has something
// to object to.
std::string without_col_json(const fs::path& scratch) {
  const std::string db = made_collection(testing_support::sample_package(MadeLayout::legacy_anki21), scratch);
  std::string damaged = db;
  // The JSON of the note types begins with {"1700000000001": its opening brace becomes a letter.
  const auto at = damaged.find("{\"1700000000001\"");
  if (at != std::string::npos) damaged[at] = 'x';
  return damaged;
}

// Built on the common fixture, so a refusal must also leave the temporary folder empty.
class HostileAnkiPackageTest : public AnkiPackageTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileAnkiPackageTest, IsRefusedWithAReason) {
  const auto& param = GetParam();
  write_entries(param.entries(scratch_.path()));
  // Starts from the default limits, and the case then changes just the one it is about.
  AnkiReadOptions options;
  param.limits(options.limits);
  const auto result = read_anki_package(package_path(), options);
  ASSERT_FALSE(result.package.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(result.error.rfind("anki package: ", 0), 0u) << result.error;
  EXPECT_NE(result.error.find(param.error), std::string::npos) << result.error;
  EXPECT_EQ(result.code, param.code);
}

// Each case gives a name, the entries, part of the message, the code and, where needed, a tighter
// limit. The two bomb cases need none: 24u << 20 is 24 MiB of zeros, which packs to very little.
// Where a limit is lowered the sample itself is sound and merely too big for it. The text limit of
// 100 bytes is reported as "0 MiB" because the message gives whole MiB.
INSTANTIATE_TEST_SUITE_P(
    Packages, HostileAnkiPackageTest,
    ::testing::Values(
        HostileCase{"NoCollection",
                    [](const fs::path&) {
                      // The media list is valid and empty, so the missing collection is the one
                      // thing left to refuse.
                      return std::vector<ZipEntry>{{"media", "{}"}};
                    },
                    "holds no collection", anki_code::no_collection},
        HostileCase{"CollectionIsText", with_entry(MadeLayout::legacy_anki21, "collection.anki21", "hello"),
                    "not a database", anki_code::damaged},
        HostileCase{"CurrentCollectionNotZstd",
                    with_entry(MadeLayout::current, "collection.anki21b", "SQLite format 3", false),
                    "not valid zstd data", anki_code::damaged},
        HostileCase{"CurrentCollectionCutShort",
                    [](const fs::path& scratch) {
                      auto entries = sample_entries(MadeLayout::current, scratch);
                      // In the current layout the first entry is the collection. It is cut after
                      // compression and before zipping, so the zip is intact and the zstd data
                      // starts properly but never ends, which has a message of its own.
                      entries[0].bytes.resize(entries[0].bytes.size() / 2);
                      return entries;
                    },
                    "ends before its zstd data does", anki_code::damaged},
        HostileCase{"DamagedSchema",
                    [](const fs::path& scratch) {
                      MadePackage empty;
                      empty.layout = MadeLayout::legacy_anki21;
                      std::string db = made_collection(empty, scratch);
                      // Table definitions that no longer match the names the schema lists.
                      for (const std::string table : {"TABLE col ", "TABLE notes ", "TABLE cards "}) {
                        const auto at = db.find(table);
                        // The index is that of the last letter of the table name: in "TABLE col "
                        // it is 10 - 2 = 8, so "col" becomes "coz". The length stays the same, so
                        // the rest of the database page is still laid out correctly.
                        if (at != std::string::npos) db[at + table.size() - 2] = 'z';
                      }
                      return std::vector<ZipEntry>{{"collection.anki21", db}};
                    },
                    "malformed", anki_code::damaged},
        HostileCase{"NoteTypesNotJson",
                    [](const fs::path& scratch) {
                      return std::vector<ZipEntry>{{"collection.anki21", without_col_json(scratch)}};
                    },
                    "not JSON objects", anki_code::damaged},
        HostileCase{"NotesAnEndlessView",
                    [](const fs::path& scratch) {
                      // The two-second query limit set below keeps the suite from hanging should
                      // the view be run after all. The expected message is about a malformed
                      // collection, so running into that limit would not pass.
                      return std::vector<ZipEntry>{{"collection.anki21", notes_as_endless_view(scratch)}};
                    },
                    "the collection is malformed", anki_code::damaged,
                    [](AnkiLimits& limits) { limits.query_seconds = 2; }},
        HostileCase{"MediaListNotJson", with_entry(MadeLayout::legacy_anki21, "media", "[\"0\""),
                    "media list is not a JSON object", anki_code::damaged},
        HostileCase{
            "MediaListDamagedProtobuf",
            with_entry(MadeLayout::current, "media", testing_support::zstd_stream("\x0a\x7f\x0a"), false),
            "media list is damaged", anki_code::damaged},
        HostileCase{"DeflateBomb",
                    with_entry(MadeLayout::legacy_anki21, "collection.anki21", std::string(24u << 20, '\0')),
                    "zip bomb", anki_code::zip_bomb},
        HostileCase{"ZstdBomb",
                    with_entry(MadeLayout::current, "collection.anki21b",
                               testing_support::zstd_stream(std::string(24u << 20, '\0')), false),
                    "zip bomb", anki_code::zip_bomb},
        HostileCase{"LargerThanTheTotalLimit",
                    [](const fs::path& s) { return sample_entries(MadeLayout::current, s); }, "size limit",
                    anki_code::too_large, [](AnkiLimits& limits) { limits.total_bytes = 50'000; }},
        HostileCase{"CollectionOverItsLimit",
                    [](const fs::path& s) { return sample_entries(MadeLayout::legacy_anki2, s); },
                    "the collection is larger than", anki_code::too_large,
                    [](AnkiLimits& limits) { limits.collection_bytes = 1u << 12; }},
        HostileCase{"TooMuchText", [](const fs::path& s) { return sample_entries(MadeLayout::current, s); },
                    "more than 0 MiB of text", anki_code::too_much_text,
                    [](AnkiLimits& limits) { limits.text_bytes = 100; }},
        HostileCase{"TooManyNotes", [](const fs::path& s) { return sample_entries(MadeLayout::current, s); },
                    "more than 2 notes", anki_code::too_many, [](AnkiLimits& limits) { limits.notes = 2; }}),
    [](const auto& info) { return info.param.name; });

// The decoder fills its output 128 KiB at a time, so an entry that unpacks to an exact multiple
// of that ends with the buffer exactly full: the collection and a recording of each size around
// those edges are read whole.
TEST_F(AnkiPackageTest, ReadsZstdEntriesThatEndOnTheDecodersBufferEdge) {
  for (const std::size_t size :
       {(128u << 10) - 1, 128u << 10, (128u << 10) + 1, (256u << 10) - 1, 256u << 10, (256u << 10) + 1}) {
    SCOPED_TRACE(size);
    MadePackage package = testing_support::sample_package(MadeLayout::current);
    std::string recording(size, '\0');
    // Seeded with the size, so every run produces the same bytes. Shifting the 32-bit state right
    // by 30 leaves its top two bits, 0 to 3, which gives the letters a to d.
    std::uint32_t state = static_cast<std::uint32_t>(size);
    // Four letters at random: compressed, as recordings are, but far from a zip bomb.
    for (char& c : recording) c = static_cast<char>('a' + ((state = state * 1664525u + 1013904223u) >> 30));
    package.media.push_back({"edge.mp3", recording, true});
    auto entries = testing_support::package_entries(package, scratch_.path());
    // Bytes past the pages the database header counts are not read by SQLite: the collection is
    // padded to the size under test.
    std::string collection = made_collection(package, scratch_.path());
    // The resize below must only ever add bytes: with a database larger than the size under test
    // it would cut off pages instead. The smallest size here is 131071.
    ASSERT_LT(collection.size(), size);
    collection.resize(size, '\0');
    // Takes the place of the collection made by package_entries. Deflate is off because the bytes
    // are compressed already, so the zstd decoder alone decides where the data ends.
    entries[0] = {"collection.anki21b", testing_support::zstd_stream(collection), false};
    write_entries(entries);

    EXPECT_EQ(read_ok(package_path()).notes.size(), 3u);
    const fs::path target = scratch_.path() / "data" / "media" / "own-abc";
    // Clears the copy from the previous size, so the recording compared below can only come from
    // this round. On the first round the folder does not exist, which remove_all accepts.
    fs::remove_all(target);
    const auto copied = copy_anki_recordings(package_path(), {"edge.mp3"}, target);
    ASSERT_TRUE(copied.copied) << copied.error;
    // The streamed message is evaluated only when the expectation fails, so begin() is not
    // dereferenced on an empty map.
    EXPECT_TRUE(copied.copied->failed.empty()) << copied.copied->failed.begin()->second.reason;
    ASSERT_EQ(copied.copied->stored.count("edge.mp3"), 1u);
    // The recording is looked up through the map because its name on disk differs from "edge.mp3".
    EXPECT_EQ(testing_support::read_file(target / copied.copied->stored.at("edge.mp3")), recording);
  }
}

TEST_F(AnkiPackageTest, RefusesAFileThatIsNoZip) {
  {
    // The inner block closes the stream, so the text is on disk before the reader opens the file.
    std::ofstream out(package_path());
    out << "pt\ten\nobrigado\tthank you\n";
  }
  const auto result = read_anki_package(package_path());
  EXPECT_FALSE(result.package);
  EXPECT_EQ(result.error.rfind("anki package: not a package", 0), 0u) << result.error;
  EXPECT_EQ(result.code, anki_code::not_package);
  // A file that cannot be opened is reported differently from one that opens but is no zip.
  EXPECT_EQ(read_anki_package(scratch_.path() / "missing.apkg").error.rfind("anki package: cannot read", 0),
            0u);
}

TEST_F(AnkiPackageTest, SetsAsideMediaNamesThatCouldLeaveTheFolder) {
  MadePackage package = testing_support::sample_package(MadeLayout::legacy_anki21);
  // Upward and absolute paths, both kinds of slash, an embedded NUL, an empty name, ".." and a
  // line break. The NUL case passes its length of 8, since a plain literal would end at "nul". A
  // line break would also split one name into two in the list import_anki_recordings takes.
  const std::vector<std::string> hostile = {"../../.bashrc",
                                            "/etc/passwd",
                                            "sub/dir.mp3",
                                            "back\\slash.mp3",
                                            std::string("nul\0.mp3", 8),
                                            "",
                                            "..",
                                            "line\nbreak.mp3"};
  for (const auto& name : hostile) package.media.push_back({name, "x", true});
  for (const auto layout : {MadeLayout::legacy_anki21, MadeLayout::current}) {
    package.layout = layout;
    const AnkiPackage read = read_ok(write(package));
    // Refused names are reported unchanged and in package order, from the JSON list and the
    // protobuf list alike.
    EXPECT_EQ(read.refused_media, hostile);
    ASSERT_EQ(read.media.size(), 2u);  // the two good names are still read
    EXPECT_EQ(read.media[0].name, "obrigado (1).mp3");
  }
}

TEST_F(AnkiPackageTest, SkipsNotesWithHugeFieldsOrAnUnknownNoteType) {
  MadePackage package = testing_support::sample_package(MadeLayout::current);
  // Letters that do not repeat, so the package is not also a zip bomb.
  std::string huge(3u << 20, 'a');
  // The fixed start makes the 3 MiB of letters the same in every run. The shift by 24 leaves a
  // value from 0 to 255, which the remainder maps to one of 26 letters.
  std::uint32_t state = 1;
  for (char& c : huge) c = static_cast<char>('a' + ((state = state * 1664525u + 1013904223u) >> 24) % 26);
  package.notes.push_back({1700000001005, 1700000000001, {huge, "huge"}, "", {1}});
  package.notes.push_back({1700000001006, 4242, {"órfão", "orphan"}, "", {1}});
  // Five notes go in: one has the huge field and one names note type 4242, which the package does
  // not define. Both are left out and counted, and the other three are read as usual.
  const AnkiPackage read = read_ok(write(package));
  EXPECT_EQ(read.notes.size(), 3u);
  EXPECT_EQ(read.skipped_notes, 2u);
}

TEST_F(AnkiPackageTest, ReadsAHundredThousandNotesAndAMissingMediaList) {
  MadePackage package;
  package.layout = MadeLayout::current;
  package.note_types = {{7, "Basic", {"Front", "Back"}}};
  package.decks = {{1, "Default"}};
  for (std::int64_t i = 0; i < 100'000; ++i)
    package.notes.push_back({i + 1, 7, {"palavra " + std::to_string(i), "word"}, "", {1}});
  auto entries = testing_support::package_entries(package, scratch_.path());
  // Without a media list the package is read as having no media; that is not treated as damage.
  std::erase_if(entries, [](const ZipEntry& entry) { return entry.name == "media"; });
  write_entries(entries);
  const AnkiPackage read = read_ok(package_path());
  ASSERT_EQ(read.notes.size(), 100'000u);
  // The loop counts from 0, so the last of the 100,000 notes carries 99999. Finding it at the back
  // shows that order is kept at this size.
  EXPECT_EQ(read.notes.back().fields[0], "palavra 99999");
  EXPECT_TRUE(read.media.empty());
}

// --- Recordings copied into the data folder -------------------------------------------------------

TEST_F(AnkiPackageTest, CopiesChosenRecordingsUnderSafeNames) {
  for (const auto layout : {MadeLayout::current, MadeLayout::legacy_anki21}) {
    MadePackage package = testing_support::sample_package(layout);
    package.media.push_back({"../evil.mp3", "x", true});
    package.media.push_back({"picture.jpg", "JPEG", true});
    write(package);
    const fs::path target = scratch_.path() / "data" / "media" / "own-abc";
    fs::remove_all(target);
    // Five names are asked for and one can be stored. The other four fail for their own reasons
    // without stopping the copy: listed but not shipped, an unsafe name, a picture, and a name the
    // package does not know.
    const auto result = copy_anki_recordings(
        package_path(), {"obrigado (1).mp3", "falar [pt].mp3", "../evil.mp3", "picture.jpg", "unknown.mp3"},
        target);
    ASSERT_TRUE(result.copied) << result.error;
    const auto stored_name = *stored_recording_name("obrigado (1).mp3");
    EXPECT_EQ(result.copied->stored, (std::map<std::string, std::string>{{"obrigado (1).mp3", stored_name}}));
    EXPECT_EQ(testing_support::read_file(target / stored_name), "ID3 obrigado audio");
    EXPECT_EQ(result.copied->failed.size(), 4u);
    EXPECT_EQ(result.copied->failed.at("falar [pt].mp3"),
              (MediaFailure{anki_code::not_in_package, "not in the package"}));
    EXPECT_EQ(result.copied->failed.at("picture.jpg").code, anki_code::not_recording);
    // The zip does hold this entry, yet the code says it is no recording: the name itself is
    // refused.
    EXPECT_EQ(result.copied->failed.at("../evil.mp3").code, anki_code::not_recording);
    EXPECT_EQ(entries_below(scratch_.path() / "data"), 3u)
        << "media, own-abc and the one recording, nothing else";
  }
}

// The first import fills a deck's folder at once; a later one adds to it, replacing a recording of
// the same name and keeping the others. Nothing else is left beside the deck's folder.
TEST_F(AnkiPackageTest, LaterImportsAddToTheDecksRecordings) {
  MadePackage package = testing_support::sample_package(MadeLayout::current);
  package.media.push_back({"casa.ogg", "OggS casa", true});
  package.media.push_back({"big.mp3", std::string(2048, 'x'), true});
  write(package);
  const fs::path media = scratch_.path() / "data" / "media";
  const fs::path target = media / "own-abc";
  // The results are kept in a map, so the names come out sorted and not in the order they were
  // asked for.
  const auto names = [](const CopiedMedia& copied) {
    std::vector<std::string> out;
    for (const auto& [name, file] : copied.stored) out.push_back(name);
    return out;
  };
  AnkiLimits limits;
  // Applies to each recording by itself: big.mp3 with 2048 bytes is over it, the others are well
  // below.
  limits.media_file_bytes = 1024;

  const auto first = copy_anki_recordings(package_path(), {"obrigado (1).mp3", "obrigado (1).mp3", "big.mp3"},
                                          target, limits);
  ASSERT_TRUE(first.copied) << first.error;
  EXPECT_EQ(names(*first.copied), std::vector<std::string>{"obrigado (1).mp3"}) << "named twice, copied once";
  EXPECT_EQ(first.copied->failed.at("big.mp3").code, anki_code::too_large);
  EXPECT_NE(first.copied->failed.at("big.mp3").reason.find("larger than"), std::string::npos);

  const std::string obrigado = *stored_recording_name("obrigado (1).mp3");
  // Puts older content under the stored name, so the second import has something to replace. The
  // temporary stream closes at the end of the statement, so the text is written before the next
  // copy starts. The file kept.mp3 on the next line comes from no package.
  std::ofstream(target / obrigado) << "an older recording";
  std::ofstream(target / "kept.mp3") << "kept";
  const auto second = copy_anki_recordings(package_path(), {"casa.ogg", "obrigado (1).mp3"}, target, limits);
  ASSERT_TRUE(second.copied) << second.error;
  EXPECT_EQ(names(*second.copied), (std::vector<std::string>{"casa.ogg", "obrigado (1).mp3"}));
  EXPECT_EQ(testing_support::read_file(target / *stored_recording_name("casa.ogg")), "OggS casa");
  EXPECT_EQ(testing_support::read_file(target / obrigado), "ID3 obrigado audio");
  EXPECT_EQ(testing_support::read_file(target / "kept.mp3"), "kept");
  EXPECT_EQ(entries_below(media), 4u) << "own-abc and its three recordings, no private folder";

  // Nothing to copy: no folder is made for the deck.
  const auto none = copy_anki_recordings(package_path(), {"big.mp3"}, media / "own-xyz", limits);
  // The call still succeeds when every name it was given has failed; the failures are inside the
  // result.
  ASSERT_TRUE(none.copied) << none.error;
  EXPECT_FALSE(fs::exists(media / "own-xyz"));
  EXPECT_EQ(entries_below(media), 4u);
}

// The files are written on a thread of their own: one it cannot write fails alone, by its name,
// and leaves no part of itself behind. A file size limit makes the write fail.
TEST_F(AnkiPackageTest, ARecordingThatCannotBeWrittenFailsAloneAndLeavesNothing) {
  MadePackage package = testing_support::sample_package(MadeLayout::current);
  package.media.push_back({"big.mp3", std::string(4096, 'x'), true});
  // Written before the size limit is lowered, because that limit covers the whole process and
  // would apply to the package file as well.
  write(package);
  const fs::path target = scratch_.path() / "data" / "media" / "own-abc";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error, which is the
  // failure this test wants to see.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit changes, so it can be raised again without privileges. 1024 lies between
  // the 18 bytes of one recording and the 4096 of the other.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = copy_anki_recordings(package_path(), {"big.mp3", "obrigado (1).mp3"}, target);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The handler comes back only after the limit has been lifted, and both before the assertions: a
  // failed ASSERT leaves the function and would otherwise keep the limit for later tests.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(result.copied) << result.error;
  // Comparing the whole map shows that the second recording did not fail along with the first.
  EXPECT_EQ(
      result.copied->failed,
      (std::map<std::string, MediaFailure>{
          {"big.mp3", {anki_code::system, "cannot write the recording: File too large (os error 27)"}}}));
  EXPECT_EQ(result.copied->stored.count("obrigado (1).mp3"), 1u);
  EXPECT_EQ(entries_below(scratch_.path() / "data"), 3u)
      << "media, own-abc and the one recording, nothing else";
}

TEST(AnkiMediaNames, StoredRecordingNamesAreSafeAndDistinct) {
  const auto plain = stored_recording_name("obrigado (1).MP3");
  ASSERT_TRUE(plain);
  // The space and both brackets each become one underscore, so "obrigado (1)" turns into
  // "obrigado__1_", 12 characters, and the dash makes 13. The extension, given in capitals, is
  // stored in lower case.
  EXPECT_EQ(plain->substr(0, 13), "obrigado__1_-");
  EXPECT_EQ(plain->substr(plain->size() - 4), ".mp3");
  // Both names reduce to "a_b", so only the part after the dash keeps one recording from
  // overwriting the other.
  EXPECT_NE(*stored_recording_name("a b.ogg"), *stored_recording_name("a_b.ogg"));
  // Finding nothing outside this set means that the accented letter, two bytes in UTF-8, was
  // replaced as well.
  EXPECT_EQ(stored_recording_name("olá.wav")->find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
            std::string::npos);
  // Names with a path in them, another file type, no extension at all, and one that merely begins
  // like a known extension.
  for (const std::string refused : {"../a.mp3", "a/b.mp3", "picture.jpg", "no-extension", ".mp3x"}) {
    EXPECT_FALSE(stored_recording_name(refused)) << refused;
  }
  // The bound adds up to 74: 60 for the shortened name, 1 for the dash, 8 for the part that tells
  // names apart and 5 for ".opus".
  EXPECT_LE(stored_recording_name(std::string(200, 'x') + ".opus")->size(), 60u + 1 + 8 + 5);
}

}  // namespace
}  // namespace vocanto
