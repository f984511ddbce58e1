// Reads the decks that learners bring from the other trainer they used: its package files
// (.apkg for decks, .colpkg for a whole collection), in both of the layouts it writes.
//
// Legacy layout: a zip holding the SQLite collection (collection.anki21 or collection.anki2,
// deflated), note types and decks as JSON in the `col` row, and a `media` file that maps the zip
// entries "0", "1", ... to media names as JSON.
// Current layout: every entry is one zstd stream (stored, no content size in the frame); the
// collection is collection.anki21b with note types, fields and decks in tables of their own, and
// `media` is a protobuf list whose n-th entry names the zip entry "n".
//
// The package is untrusted: every size is bounded, the collection is opened read-only from a
// private copy with SQLite's defensive settings, media names that could leave a folder are
// refused, and nothing is written anywhere but a private temporary folder that is always removed
// (and, when the learner imports recordings, the folder the caller names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto {

inline constexpr std::string_view kAnkiPackageError = "anki package: ";
inline constexpr std::string_view kAnkiRecordingsError = "anki recordings: ";

// Why a package is refused or a recording is left out, as a stable code by which the page tells
// the learner in their language; the reason beside it, in English, is for whoever looks into the
// cause. The commands send a refusal as their prefix, the code, ": " and the reason.
namespace anki_code {
inline constexpr const char* not_package = "not_package";      // not a zip
inline constexpr const char* no_collection = "no_collection";  // a zip without a collection
inline constexpr const char* damaged = "damaged";      // an entry, the collection or a list unreadable
inline constexpr const char* too_large = "too_large";  // a size limit passed
inline constexpr const char* zip_bomb = "zip_bomb";    // compressed past any real package
inline constexpr const char* too_many = "too_many";    // more notes, media files or reviews than read
inline constexpr const char* too_much_text = "too_much_text";  // the notes' text past its limit
inline constexpr const char* too_slow = "too_slow";            // the collection's queries past their time
inline constexpr const char* disk_full = "disk_full";          // no space left, or the quota reached
inline constexpr const char* system = "system";  // any other system error, "(os error N)" in the reason
inline constexpr const char* out_of_memory = "out_of_memory";
inline constexpr const char* not_recording = "not_recording";    // a name that is no recording or is refused
inline constexpr const char* not_in_package = "not_in_package";  // named, but not in the package
// The commands' own.
inline constexpr const char* busy = "busy";  // another file dialog is open
inline constexpr const char* no_dialog = "no_dialog";
inline constexpr const char* bad_deck = "bad_deck";
inline constexpr const char* no_package = "no_package";  // no package was opened yet
inline constexpr const char* no_data_folder = "no_data_folder";
}  // namespace anki_code

struct AnkiLimits {
  std::uint64_t package_bytes = 4ull << 30;       // the package file itself
  std::uint64_t collection_bytes = 1ull << 30;    // the database once decompressed
  std::uint64_t total_bytes = 6ull << 30;         // everything decompressed, media included
  std::uint64_t media_file_bytes = 64ull << 20;   // one recording or picture
  std::uint64_t small_entry_bytes = 64ull << 20;  // the media map and the meta entry
  std::uint64_t ratio = 100;                      // decompressed : compressed, past the floor
  std::uint64_t ratio_floor_bytes = 1ull << 20;   // small entries may compress as well as they like
  std::uint64_t field_bytes = 256ull << 10;       // one field of one note
  // The notes' fields and tags together, each note counted with note_weight_bytes besides its
  // text: the page holds the text several times over while it shows the preview, and each note's
  // objects cost about as much as 180 bytes of text (measured: some 12 bytes of the whole app's
  // memory per byte of text, and 2 KiB per note), so this bounds the memory of the whole import.
  std::uint64_t text_bytes = 32ull << 20;
  std::uint64_t note_weight_bytes = 192;
  std::size_t notes = 200'000;
  std::size_t media_entries = 200'000;
  std::size_t reviews = 2'000'000;
  unsigned query_seconds = 120;  // all queries on the collection together
};

enum class AnkiLayout { legacy, current };

struct AnkiDeck {
  std::int64_t id = 0;
  std::vector<std::string> path;  // "Portuguese::Verbs" as {"Portuguese", "Verbs"}
};

struct AnkiNoteType {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::string> fields;  // in field order
};

struct AnkiNote {
  std::int64_t id = 0;
  std::string guid;
  std::int64_t note_type = 0;
  std::vector<std::string> fields;  // as many as its note type has, as stored (HTML)
  std::vector<std::string> tags;
  std::vector<std::int64_t> decks;  // the decks its cards are in (a card's home deck when it is lent out)
};

struct AnkiMedia {
  std::string name;        // the name the fields use, [sound:name]
  std::string entry;       // the zip entry that holds it
  bool present = false;    // the entry is in the package
  std::uint64_t size = 0;  // as the package declares it
};

struct AnkiReview {
  std::int64_t time_ms = 0;  // when it was answered (the review's id)
  std::int64_t note = 0;
  int ease = 0;               // 1 again, 2 hard, 3 good, 4 easy; 0 for a manual reschedule
  std::int64_t interval = 0;  // days when positive, seconds when negative
  int kind = 0;               // 0 learn, 1 review, 2 relearn, 3 filtered, 4 manual
};

struct AnkiPackage {
  AnkiLayout layout = AnkiLayout::legacy;
  std::string collection;  // the zip entry read
  std::vector<AnkiDeck> decks;
  std::vector<AnkiNoteType> note_types;
  std::vector<AnkiNote> notes;
  std::vector<AnkiMedia> media;
  std::vector<std::string> refused_media;  // names that could leave a folder, never used
  std::size_t skipped_notes = 0;           // of an unknown note type, or with an oversized field
  std::vector<AnkiReview> reviews;         // only when asked for
};

struct AnkiReadOptions {
  bool with_reviews = false;
  AnkiLimits limits;
};

struct AnkiReadResult {
  std::optional<AnkiPackage> package;
  std::string error;  // "anki package: " and the reason, when there is no package
  std::string code;   // one of anki_code, when there is no package
};

AnkiReadResult read_anki_package(const std::filesystem::path& file, const AnkiReadOptions& options = {});

// The package as the preview sees it, as JSON text: decks, note types, notes, media and, when read,
// reviews. The package is used up as it is written (each note's text is let go once written), so
// that no more than about one copy of its text is ever held.
std::string anki_package_json(AnkiPackage&& package);

// Why a media name from a package is refused, or none: names with '/', '\', "..", NUL or
// control characters, empty names and "." could point outside the folder they are stored in.
std::optional<std::string> refuse_media_name(std::string_view name);

// The file name a recording is stored under: letters, digits, '-', '_' and '.' from its name, a
// hash of the whole name so that different names never meet, and its extension; none for names
// that are refused or are not a recording (mp3, ogg, oga, opus, wav).
std::optional<std::string> stored_recording_name(std::string_view media_name);

struct MediaFailure {
  std::string code;  // one of anki_code
  std::string reason;
  bool operator==(const MediaFailure&) const = default;
};

struct CopiedMedia {
  std::map<std::string, std::string> stored;   // media name -> file name in the target folder
  std::map<std::string, MediaFailure> failed;  // media name -> why not
};

// Copies the named recordings out of the package into target (created when missing) under
// stored_recording_name; a crash leaves each one whole or absent. They are written first into a
// private folder beside target, which becomes target itself when target holds nothing yet. Names the
// package does not hold, refused names and files over the limit land in `failed`; an unreadable
// package is an error.
struct CopyMediaResult {
  std::optional<CopiedMedia> copied;
  std::string error;
  std::string code;  // one of anki_code, when nothing was copied
};
CopyMediaResult copy_anki_recordings(const std::filesystem::path& file, const std::vector<std::string>& names,
                                     const std::filesystem::path& target, const AnkiLimits& limits = {});

}  // namespace vocanto
