// Request paths from the web view: decoding always yields a key that is valid UTF-8, every path
// is answered by an entry of the table (the start page at worst) with that entry's bytes, and a
// path to an own deck's recordings names a file only when it cannot leave the deck's folder.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "deck_media.hpp"
#include "fuzz_check.hpp"
#include "packer.hpp"
#include "request_path.hpp"
#include "utf8.hpp"

namespace {

const std::map<std::string, std::string>& fixture_files() {
  static const std::map<std::string, std::string> files = {
      {"/index.html", "<!DOCTYPE html><title>start</title>"},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/js/app.js", "'use strict';"},
      {"/data/flashcards/index.json", "{\"decks\":[]}"},
      {"/data/audio/farm\xC3\xA1"
       "cia_2ad02c6b66.mp3",
       std::string("ID3\x04\0\0", 6) + "frames"},
      {"/fonts/inter.woff2", "wOF2 font bytes"},
      {"/a b/%41.txt", "a key with a space and a percent sign"},
  };
  return files;
}

const vocanto::AssetTable& table() {
  static const std::string blob = [] {
    std::vector<vocanto::packer::SourceFile> sources;
    for (const auto& [key, data] : fixture_files()) sources.push_back({key, data});
    return vocanto::packer::pack(std::move(sources), {.quality = 1, .threads = 1});
  }();
  static const vocanto::AssetTable packed = vocanto::AssetTable::from_blob(blob);
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string key = vocanto::asset_key_for_request_path(path);
  FUZZ_REQUIRE(!key.empty(), "a key is never empty");
  FUZZ_REQUIRE(vocanto::utf8::is_valid(key), "a decoded key is valid UTF-8");

  const auto response = table().answer(path);
  FUZZ_REQUIRE(response.has_value(), "every path is answered while the start page exists");
  const auto file = fixture_files().find(response->key);
  FUZZ_REQUIRE(file != fixture_files().end(), "the answer is an entry of the table");
  FUZZ_REQUIRE(response->body == file->second, "the body is the entry's file byte for byte");
  FUZZ_REQUIRE(!response->content_type.empty(), "every answer has a content type");
  if (fixture_files().count(key)) FUZZ_REQUIRE(response->key == key, "an exact key answers itself");

  if (const auto media = vocanto::deck_media_for_request_path(path)) {
    if (vocanto::is_safe_deck_id(media->deck) && vocanto::deck_media_content_type(media->name)) {
      const std::string_view name = media->name;
      FUZZ_REQUIRE(name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos,
                   "a served name holds no separator or NUL");
      FUZZ_REQUIRE(name.find("..") == std::string_view::npos && name.front() != '.',
                   "a served name stays in its folder");
    }
  }
  return 0;
}
