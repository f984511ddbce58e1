// Writes packages of the other trainer as it lays them out, for the tests and the fuzz seeds: the
// SQLite collection with the tables its schema 11 (legacy) or 18 (current) holds, the zip, the
// zstd streams without a content size, and the media list as JSON or protobuf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vocanto::testing_support {

struct MadeNoteType {
  std::int64_t id;
  std::string name;
  std::vector<std::string> fields;
};

struct MadeDeck {
  std::int64_t id;
  std::string name;  // with "::" between a deck and its sub-decks, as the trainer shows it
};

struct MadeNote {
  std::int64_t id;
  std::int64_t note_type;
  std::vector<std::string> fields;
  std::string tags;                 // as stored: " verb food "
  std::vector<std::int64_t> decks;  // one card per deck
};

struct MadeMedia {
  std::string name;
  std::string bytes;
  bool shipped = true;  // false: the list names it but the zip has no entry
};

struct MadeReview {
  std::int64_t time_ms;
  std::int64_t note;  // the note whose first card was answered
  int ease;
  std::int64_t interval;
  int kind;
};

enum class MadeLayout { legacy_anki2, legacy_anki21, current };

struct MadePackage {
  MadeLayout layout = MadeLayout::current;
  std::vector<MadeNoteType> note_types;
  std::vector<MadeDeck> decks;
  std::vector<MadeNote> notes;
  std::vector<MadeMedia> media;
  std::vector<MadeReview> reviews;
  bool stale_field_rows = true;  // current: field rows of a note type that is gone, as real exports have
};

// The collection database alone.
void write_collection(const MadePackage& package, const std::filesystem::path& file);

// One zip entry as written: its bytes and whether the zip deflates it.
struct ZipEntry {
  std::string name;
  std::string bytes;
  bool deflate = true;
};
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// A zstd stream of bytes whose frame does not record its size, as the trainer writes them.
std::string zstd_stream(const std::string& bytes);

// The entries of the whole package; the current layout also gets the stub collection.anki2 that
// asks to update the trainer, and a meta entry.
std::vector<ZipEntry> package_entries(const MadePackage& package, const std::filesystem::path& scratch);
void write_package(const MadePackage& package, const std::filesystem::path& file);

// A Portuguese deck as shared decks look: two note types (one with audio), a deck with a sub-deck,
// HTML in fields, tags, recordings with spaces and brackets in their names, one of them missing.
MadePackage sample_package(MadeLayout layout);

std::string read_file(const std::filesystem::path& file);

}  // namespace vocanto::testing_support
