// The file table: lookup, request paths, fallbacks, content types, and the real packed front end.
#include "asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "content_type.hpp"
#include "embedded_assets.hpp"
#include "packer.hpp"

namespace vocanto {
namespace {

// Both samples hold NUL bytes, so the length is passed explicitly. Built from the bare literal,
// kMp3 would end after "ID3\x04", its first four bytes, and the signature plus payload would not
// be what gets packed.
const std::string kMp3("ID3\x04\x00\x00\x00\x00\x00\x00 mp3 frames", 20);
const std::string kWav("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
// Incompressible bytes after the signature, so brotli makes the entry larger than the font.
std::string woff2_font() {
  // The result is 604 bytes: the four signature bytes and 600 from a linear congruential
  // generator. The seed is fixed, so separate calls return equal strings, and the tests rely on
  // that when they compare sizes and contents.
  std::string font = "wOF2";
  unsigned state = 12345;
  // The state wraps modulo 2^32 as unsigned arithmetic does. The shift by 24 takes the top byte,
  // because the low bits of such a generator repeat after short periods and would give brotli
  // something to compress.
  for (int i = 0; i < 600; ++i)
    font.push_back(static_cast<char>((state = state * 1103515245u + 12345u) >> 24));
  return font;
}

// Builds the same list on each call, so a test can compare the packed table with a fresh copy. The
// accented key is split into two literals because a hex escape takes in all hex digits that
// follow: "\xA1cia" would read the "c" as part of the escape.
std::vector<packer::SourceFile> fixture_files() {
  return {
      {"/index.html", "<!DOCTYPE html><title>start</title>"},
      {"/js/trainer.js", "'use strict';\nfunction showTrainer() {}\n"},
      {"/js/screens/stats.js", "export function showStats() {}\n"},
      {"/js/rules/dates.mjs", "export const DAY = 86400;\n"},
      {"/scss/main.css", "body { margin: 0; }"},
      {"/data/flashcards/index.json", "{\"decks\":[]}"},
      {"/data/audio/farm\xC3\xA1"
       "cia_2ad02c6b66.mp3",
       kMp3},
      {"/sounds/correct.wav", kWav},
      {"/fonts/body.woff2", woff2_font()},
      {"/fonts/body.woff", "wOFF\x00\x01\x00\x00"},
      {"/fonts/body.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6)},
      {"/about.html", "<p>about</p>"},
      {"/help/index.html", "<p>help</p>"},
      {"/bad\xEF\xBF\xBDname.txt", "replacement character in the key"},
      {"/notes.md", "# plain text under an unknown extension"},
  };
}

class AssetTableTest : public ::testing::Test {
 protected:
  // blob_ is packed by its member initializer before SetUp runs, and googletest makes a new
  // fixture per test, so no test sees another's table. Declared ahead of table_, blob_ is also
  // destroyed after it.
  void SetUp() override { table_ = AssetTable::from_blob(blob_); }
  const std::string blob_ = packer::pack(fixture_files(), {.quality = 5, .threads = 2});
  AssetTable table_ = AssetTable();
};

TEST_F(AssetTableTest, EveryFixtureIsStoredCompressedAndComesBackByteForByte) {
  for (const auto& file : fixture_files()) {
    const auto* entry = table_.find(file.key);
    // ASSERT stops the test here, since the next lines dereference the entry.
    ASSERT_NE(entry, nullptr) << file.key;
    EXPECT_EQ(table_.decompress(*entry), file.data) << file.key;
    // Stored bytes that equal the source would mean the entry had been kept uncompressed. The
    // packer is expected to compress even where that costs space, as the font check below shows.
    EXPECT_NE(entry->stored, file.data) << file.key;
  }
  const auto* font = table_.find("/fonts/body.woff2");
  EXPECT_GT(font->stored.size(), woff2_font().size()) << "an incompressible font still travels compressed";
}

// find applies none of the fallbacks that answer does: a missing leading slash, different letter
// case or a bare folder prefix gives null.
TEST_F(AssetTableTest, LookupIsByExactKey) {
  EXPECT_NE(table_.find("/index.html"), nullptr);
  EXPECT_EQ(table_.find("index.html"), nullptr);
  EXPECT_EQ(table_.find("/INDEX.html"), nullptr);
  EXPECT_EQ(table_.find("/js"), nullptr);
}

struct RequestCase {
  const char* path;
  const char* key;
  const char* content_type;
};

// Each row follows one path through answer. "/js/trainer.js?v=2#top" loses its query and fragment,
// "/about" gains ".html", "/help" gains "/index.html", and a recording that does not exist ends at
// the start page. "%FF" and the cut-off sequence "%E2%82" are not valid UTF-8, so each becomes one
// U+FFFD, the bytes EF BF BD in the fixture's key.
TEST_F(AssetTableTest, RequestsAreAnsweredByKeyThenFallbacks) {
  const RequestCase cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/js/trainer.js", "/js/trainer.js", "text/javascript"},
      {"/js/trainer.js/", "/js/trainer.js", "text/javascript"},
      {"/js/trainer.js?v=2#top", "/js/trainer.js", "text/javascript"},
      // Module scripts are refused by the web view unless they come with a script type.
      {"/js/screens/stats.js", "/js/screens/stats.js", "text/javascript"},
      {"/js/rules/dates.mjs", "/js/rules/dates.mjs", "text/javascript"},
      {"/data/audio/farm%C3%A1cia_2ad02c6b66.mp3",
       "/data/audio/farm\xC3\xA1"
       "cia_2ad02c6b66.mp3",
       "audio/mpeg"},
      {"/data/audio/farm%c3%a1cia_2ad02c6b66.mp3",
       "/data/audio/farm\xC3\xA1"
       "cia_2ad02c6b66.mp3",
       "audio/mpeg"},
      {"/data/audio/not_recorded_0000000000.mp3", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/help", "/help/index.html", "text/html"},
      {"/help/", "/help/index.html", "text/html"},
      {"/bad%FFname.txt", "/bad\xEF\xBF\xBDname.txt", "text/html"},
      {"/bad%E2%82name.txt", "/bad\xEF\xBF\xBDname.txt", "text/html"},
      {"/scss/main.css", "/scss/main.css", "text/css"},
      {"/data/flashcards/index.json", "/data/flashcards/index.json", "application/json"},
      {"/sounds/correct.wav", "/sounds/correct.wav", "audio/x-wav"},
      {"/fonts/body.woff2", "/fonts/body.woff2", "application/font-woff"},
      {"/fonts/body.woff", "/fonts/body.woff", "application/font-woff"},
      {"/fonts/body.ttf", "/fonts/body.ttf", "application/font-sfnt"},
      {"/notes.md", "/notes.md", "text/html"},
      {"/js/trainer.js//", "/index.html", "text/html"},  // only one trailing slash is removed
  };
  for (const auto& c : cases) {
    const auto answer = table_.answer(c.path);
    ASSERT_TRUE(answer.has_value()) << c.path;
    EXPECT_EQ(answer->key, c.key) << c.path;
    EXPECT_EQ(answer->content_type, c.content_type) << c.path;
    // The expected body is read through the expected key, so c.key must name a fixture file; a row
    // with an unknown key would dereference null here.
    EXPECT_EQ(answer->body, table_.decompress(*table_.find(c.key))) << c.path;
  }
}

// The start page is itself an entry of the table. With no "/index.html" packed, the last fallback
// finds nothing and answer returns an empty optional instead of a page.
TEST(AssetTable, WithoutAStartPageAnUnknownPathIsNotFound) {
  const std::string blob = packer::pack({{"/js/app.js", "x"}}, {.quality = 1});
  const auto table = AssetTable::from_blob(blob);
  EXPECT_FALSE(table.answer("/missing").has_value());
  EXPECT_TRUE(table.answer("/js/app.js").has_value());
}

TEST(AssetTable, DamagedBlobsAreRejected) {
  const std::string blob = packer::pack({{"/index.html", "<p>start</p>"}}, {.quality = 1});
  EXPECT_THROW(AssetTable::from_blob("not a table"), std::runtime_error);
  // Cutting three bytes leaves the blob shorter than its contents require, and that is noticed
  // while the table is being read.
  EXPECT_THROW(AssetTable::from_blob(blob.substr(0, blob.size() - 3)), std::runtime_error);
  std::string corrupt = blob;
  // XOR with a nonzero value is certain to change the last byte while the size stays the same. The
  // table therefore still loads, and the damage shows when answer decompresses the entry.
  corrupt.back() ^= 0x5a;
  const auto table = AssetTable::from_blob(corrupt);
  EXPECT_THROW(table.answer("/"), std::runtime_error);
}

TEST(ContentType, LeadingBytesWinOverTheExtension) {
  using namespace std::string_literals;
  // data is a std::string and the rows with NUL bytes use the s suffix, which keeps the full
  // length. Without it "\x00\x01\x00\x00" would arrive as an empty string and the extension would
  // decide.
  const struct {
    const char* key;
    std::string data;
    const char* expected;
  } cases[] = {
      {"/a.txt", "ID3\x03"s, "audio/mpeg"},
      {"/a.bin", "\xFF\xFB\x90\x64"s, "audio/mpeg"},
      {"/a.json", "RIFF\x10\x00\x00\x00WAVE"s, "audio/x-wav"},
      {"/a.js", "wOFF....", "application/font-woff"},
      {"/a", "wOF2....", "application/font-woff"},
      {"/a.css", "OTTO....", "application/font-sfnt"},
      {"/a.html", "\x00\x01\x00\x00"s, "application/font-sfnt"},
      {"/a.wav",
       "RIFF\x10\x00\x00\x00"
       "AVI "s,
       "audio/x-wav"},  // not WAVE: the extension decides
      {"/a.mp3", "plain", "audio/mpeg"},
      {"/a.woff2", "", "application/font-woff"},
      {"/a.ttf", "", "application/font-sfnt"},
      {"/a.json", "{}", "application/json"},
      {"/a.svg", "<svg/>", "text/html"},
      {"/dir.d/file", "x", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.data), c.expected) << c.key;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
  // file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldEveryFileOfTheFrontEndFolderByteForByte) {
  const auto table = AssetTable::from_blob(embedded_asset_blob());
  const std::filesystem::path web = VOCANTO_WEB_DIR;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file()) continue;
    // Counted before config.js is skipped below, because that file has an entry too and belongs in
    // the final total.
    ++files;
    // generic_string writes forward slashes on every platform, so js/main.js below the folder
    // becomes the key "/js/main.js".
    const std::string key = "/" + entry.path().lexically_relative(web).generic_string();
    const auto* stored = table.find(key);
    ASSERT_NE(stored, nullptr) << key;
    if (key == "/js/config.js") continue;  // replaced by the build's own setting
    // EXPECT_TRUE on the comparison keeps a failure message short; EXPECT_EQ would print both
    // files, audio included.
    EXPECT_TRUE(table.decompress(*stored) == read_file(entry.path())) << key << " differs from its file";
  }
  // The loop proves that each file has an entry; equal counts prove the reverse, that no entry
  // remains for a file that has left the folder.
  EXPECT_EQ(table.size(), files);
}

TEST(EmbeddedAssets, ConfigScriptCarriesTheBuildsServerUrl) {
  const auto table = AssetTable::from_blob(embedded_asset_blob());
  const auto answer = table.answer("/js/config.js");
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->body.find("const SERVER_BASE_URL = '"), std::string::npos) << answer->body;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(answer->body.rfind("'use strict';", 0), 0u);
}

TEST(EmbeddedAssets, StartPageAndTrailingSlash) {
  const auto table = AssetTable::from_blob(embedded_asset_blob());
  for (const char* path : {"", "/", "/index.html", "/index.html/"}) {
    const auto answer = table.answer(path);
    ASSERT_TRUE(answer.has_value()) << path;
    EXPECT_EQ(answer->key, "/index.html") << path;
    EXPECT_EQ(answer->content_type, "text/html");
  }
  const auto script = table.answer("/js/main.js/");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->key, "/js/main.js");
  EXPECT_EQ(script->content_type, "text/javascript");
}

TEST(EmbeddedAssets, PercentEncodedRecording) {
  const auto table = AssetTable::from_blob(embedded_asset_blob());
  const std::string key =
      "/data/audio/farm\xC3\xA1"
      "cia_2ad02c6b66.mp3";
  // Without this skip the request would fall back to the start page and fail on the key, although
  // the lookup itself works.
  if (!table.find(key)) GTEST_SKIP() << "the recordings are not in web/ yet";
  const auto answer = table.answer("/data/audio/farm%C3%A1cia_2ad02c6b66.mp3");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->key, key);
  EXPECT_EQ(answer->content_type, "audio/mpeg");
}

TEST(ConfigScript, QuotesTheUrlAsAJavaScriptString) {
  EXPECT_EQ(packer::config_script("https://vocanto.example"),
            "'use strict';\n"
            "// Base URL of the maker's web server (update check, downloads, legal pages).\n"
            "// Generated by the desktop build from its VOCANTO_SERVER_URL setting.\n"
            "const SERVER_BASE_URL = 'https://vocanto.example';\n");
  // The input a'b\c plus a line feed must come out as a\'b\\c\x0a. A raw quote or line feed would
  // end the JavaScript string early and break the whole script.
  const std::string tricky = packer::config_script("https://x.example/a'b\\c\n");
  EXPECT_NE(tricky.find("'https://x.example/a\\'b\\\\c\\x0a'"), std::string::npos) << tricky;
}

}  // namespace
}  // namespace vocanto
