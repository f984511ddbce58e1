// The collection inside a package: extracted to a private file, opened read-only with SQLite's
// defensive settings, and read into decks, note types, notes and, when asked for, reviews.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "anki_package.hpp"
#include "anki_package_archive.hpp"
#include "posix_file.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using anki_detail::PackageArchive;
using anki_detail::PackageError;

// A folder only this process uses, removed with everything in it however the read ends.
class PrivateFolder {
 public:
  // Creates the folder with mkdtemp, which fills in the X's in place and gives access to the owner
  // alone. If that fails the constructor throws and the destructor does not run, so there is
  // nothing to remove.
  PrivateFolder() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    std::string pattern = ((error ? fs::path("/tmp") : base) / "vocanto-package-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      // Saved at once, because building the message may change errno.
      const int error = errno;
      throw PackageError(anki_detail::system_code(error),
                         "no private temporary folder: " + system_error_text(error));
    }
    path_ = pattern;
  }
  // A copy would remove the same folder a second time, perhaps while the other owner still uses
  // it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is ignored.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct DatabaseCloser {
  // Unlike sqlite3_close, this form accepts a connection with unfinished statements and frees it
  // once the last of them is finalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Names in the collection's schema sort with this collation; without it queries on them fail.
// Called by SQLite: compares without throwing, folding ASCII letters only.
int compare_unicase(void*, int left_size, const void* left, int right_size, const void* right) noexcept {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  // SQLite passes lengths, not NUL-terminated strings. The shared part decides first and then the
  // shorter text sorts first: "Ab" equals "aB", and "a" comes before "AB".
  const int common = std::min(left_size, right_size);
  for (int i = 0; i < common; ++i) {
    const int x = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] + 32 : a[i];
    const int y = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] + 32 : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return left_size == right_size ? 0 : (left_size < right_size ? -1 : 1);
}

using Clock = std::chrono::steady_clock;

// Called by SQLite every few thousand steps: a hostile schema cannot keep a query running forever.
int past_deadline(void* deadline) noexcept {
  // A nonzero result makes SQLite stop the query with SQLITE_INTERRUPT, which Collection::fail
  // reports as too_slow.
  return Clock::now() > *static_cast<Clock::time_point*>(deadline);
}

// Escapes every byte that could have a meaning in a URI, such as '?', '#' or '%', so that the path
// cannot be cut short or gain parameters. A space, 0x20, becomes "%20": the high four bits give 2
// and the low four give 0.
std::string uri_path(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // With immutable set, SQLite takes no locks and does not look for changes, so the file must not
  // be written while it is open. The extracted copy is complete before it gets here.
  return out + "?immutable=1";
}

// A read-only connection and the time allowed for it. The deadline is set once, at construction,
// so all queries share it. SQLite keeps the address of deadline_, so an object must stay where it
// was constructed; deadline_ is declared before db_ and thus outlives the connection.
class Collection {
 public:
  Collection(const fs::path& file, unsigned query_seconds)
      : deadline_(Clock::now() + std::chrono::seconds(query_seconds)) {
    char header[16] = {};
    {
      FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      // The signature is 15 characters and a closing NUL, so all 16 bytes are compared. A file
      // shorter than that, an empty one included, is refused here.
      if (fd.get() < 0 || ::read(fd.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
          std::memcmp(header, "SQLite format 3", 16) != 0) {
        throw PackageError(anki_code::damaged, "the collection is not a database");
      }
    }
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(uri_path(file).c_str(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_PRIVATECACHE, nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must be closed too,
    // so ownership is taken before the result is checked.
    db_.reset(raw);
    if (opened != SQLITE_OK)
      throw PackageError(anki_code::damaged,
                         std::string("the collection cannot be opened: ") + sqlite3_errstr(opened));
    // The schema comes from the package, so these settings precede the first query: no writes that
    // could corrupt the file, no functions called from the schema unless marked harmless, no
    // extensions, triggers or views.
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // Caps a single string, blob or row at 256 << 20 = 268435456 bytes, or 256 MiB.
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 256 << 20);
    sqlite3_progress_handler(db_.get(), 10000, past_deadline, &deadline_);
    sqlite3_create_collation(db_.get(), "unicase", SQLITE_UTF8, nullptr, compare_unicase);
  }

  // One prepared statement, finalized with the object. It refers to its Collection for reporting
  // errors, so it must not outlive it. Column values may be read only after next has returned
  // true, and they belong to that row.
  class Query {
   public:
    Query(const Collection& owner, const char* sql) : owner_(owner) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(owner.db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) owner.fail();
      statement_.reset(raw);
    }
    // False means the rows are truly at an end. Errors and a passed deadline throw instead, so a
    // loop over next cannot take a partial result for a whole one.
    bool next() {
      const int result = sqlite3_step(statement_.get());
      if (result == SQLITE_ROW) return true;
      if (result != SQLITE_DONE) owner_.fail();
      return false;
    }
    // SQLite converts as needed: NULL and text that does not start with a number read as 0.
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
    // The length in bytes, without the terminator, which lets read_notes count a column without
    // copying it.
    std::size_t bytes(int column) const {
      return static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
    }
    std::string text(int column) const {
      // The text is fetched before its length, because fetching may convert the value and change
      // the length. The copy is needed as SQLite's pointer ends with the row; NULL becomes an
      // empty string.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
      return data
                 ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                 : std::string();
    }
    // text must outlive the query.
    void bind(int position, const char* text) {
      // Positions start at 1, and -1 makes SQLite read up to the terminating NUL.
      sqlite3_bind_text(statement_.get(), position, text, -1, SQLITE_STATIC);
    }

   private:
    const Collection& owner_;
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement_;
  };

  bool has_table(const char* name) const {
    Query query(*this, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    query.bind(1, name);
    return query.next();
  }

 private:
  // Reads the connection's most recent error, so it must be called before another SQLite call
  // replaces it.
  [[noreturn]] void fail() const {
    if (sqlite3_errcode(db_.get()) == SQLITE_INTERRUPT)
      throw PackageError(anki_code::too_slow, "reading the collection takes too long");
    throw PackageError(anki_code::damaged,
                       std::string("the collection is malformed: ") + sqlite3_errmsg(db_.get()));
  }

  Clock::time_point deadline_;
  std::unique_ptr<sqlite3, DatabaseCloser> db_;
};

// Returns at least one part and keeps empty ones: "a,,b" at "," gives "a", "" and "b", and an
// empty text gives one empty part. The separator must not be empty, or the loop would find it at 0
// forever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// Drops empty levels, so "A::::B" at "::" becomes A, B. A name without any other text gives an
// empty path.
std::vector<std::string> deck_path(std::string_view name, std::string_view separator) {
  std::vector<std::string> path;
  for (auto& part : split(name, separator)) {
    if (!part.empty()) path.push_back(std::move(part));
  }
  return path;
}

// Takes the object's own integer id, or else the key it is stored under, which must be a decimal
// number as a whole: "12" is accepted and "12x" is refused.
std::int64_t json_id(const nlohmann::json& object, const std::string& key) {
  const auto id = object.find("id");
  if (id != object.end() && id->is_number_integer()) return id->get<std::int64_t>();
  char* end = nullptr;
  const long long parsed = std::strtoll(key.c_str(), &end, 10);
  // An empty key leaves end at its terminator, just as a fully parsed number does, so it needs a
  // test of its own.
  if (key.empty() || *end)
    throw PackageError(anki_code::damaged, "the collection names a note type or deck without a number");
  return parsed;
}

// Note types and decks of a collection in the legacy layout: JSON in the one `col` row.
void read_legacy_models(const Collection& db, AnkiPackage& package) {
  Collection::Query query(db, "SELECT models, decks FROM col LIMIT 1");
  if (!query.next())
    throw PackageError(anki_code::damaged, "the collection is malformed: its col table is empty");
  const auto models = nlohmann::json::parse(query.text(0), nullptr, false);
  const auto decks = nlohmann::json::parse(query.text(1), nullptr, false);
  // Text that fails to parse yields a discarded value, which is not an object either, so this one
  // test covers both cases.
  if (!models.is_object() || !decks.is_object()) {
    throw PackageError(anki_code::damaged,
                       "the collection is malformed: its note types or decks are not JSON objects");
  }
  for (const auto& [key, model] : models.items()) {
    if (!model.is_object()) continue;
    const auto name = model.find("name");
    AnkiNoteType type{
        json_id(model, key), name != model.end() && name->is_string() ? name->get<std::string>() : "", {}};
    const auto fields = model.find("flds");
    // A note type without a field list is left out, and read_notes then counts its notes as
    // skipped.
    if (fields == model.end() || !fields->is_array()) continue;
    // Fields are put in order by their ord, since a note's values are matched to them by position
    // alone. Back with ord 1 listed before Front with ord 0 comes out as Front, Back. A field
    // without an ord takes the number of fields collected so far.
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& field : *fields) {
      if (!field.is_object() || !field.contains("name") || !field["name"].is_string()) continue;
      const auto ord = field.find("ord");
      ordered.emplace_back(ord != field.end() && ord->is_number_integer()
                               ? ord->get<std::int64_t>()
                               : static_cast<std::int64_t>(ordered.size()),
                           field["name"].get<std::string>());
    }
    // A stable sort keeps fields with the same ord in the order they were listed.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& field : ordered) type.fields.push_back(std::move(field.second));
    package.note_types.push_back(std::move(type));
  }
  for (const auto& [key, deck] : decks.items()) {
    if (!deck.is_object() || !deck.contains("name") || !deck["name"].is_string()) continue;
    package.decks.push_back({json_id(deck, key), deck_path(deck["name"].get<std::string>(), "::")});
  }
}

// Note types and decks of a collection in the current layout: tables of their own. Field rows of
// note types that are gone (real exports carry them) are passed over.
void read_current_models(const Collection& db, AnkiPackage& package) {
  // Maps an id to an index and not to a pointer, because note_types may move its elements as it
  // grows.
  std::unordered_map<std::int64_t, std::size_t> by_id;
  Collection::Query types(db, "SELECT id, name FROM notetypes ORDER BY id");
  while (types.next()) {
    by_id[types.integer(0)] = package.note_types.size();
    package.note_types.push_back({types.integer(0), types.text(1), {}});
  }
  // Sorted by ord within each note type, so appending gives the fields their right positions.
  Collection::Query fields(db, "SELECT ntid, name FROM fields ORDER BY ntid, ord");
  while (fields.next()) {
    const auto found = by_id.find(fields.integer(0));
    if (found != by_id.end()) package.note_types[found->second].fields.push_back(fields.text(1));
  }
  // Deck levels are separated by the byte 0x1f here, where the legacy layout uses "::".
  Collection::Query decks(db, "SELECT id, name FROM decks ORDER BY id");
  while (decks.next()) package.decks.push_back({decks.integer(0), deck_path(decks.text(1), "\x1f")});
}

// Needs package.note_types to be filled already: a note whose type is not there is skipped. Limits
// on the number of notes and on the total text refuse the whole package, while an unknown type or
// an oversized field only costs the one note.
void read_notes(const Collection& db, const AnkiLimits& limits, AnkiPackage& package) {
  std::unordered_map<std::int64_t, std::size_t> field_count;
  for (const auto& type : package.note_types) field_count[type.id] = type.fields.size();

  std::unordered_map<std::int64_t, std::vector<std::int64_t>> decks_of;
  // A card counts for the deck in odid unless that is 0, and then for the one in did. Each deck is
  // kept once per note, in card order: cards with odid/did of 0/5, 7/9 and 0/5 give 5, 7.
  Collection::Query cards(
      db, "SELECT nid, CASE WHEN odid != 0 THEN odid ELSE did END FROM cards ORDER BY nid, ord");
  while (cards.next()) {
    auto& decks = decks_of[cards.integer(0)];
    if (std::find(decks.begin(), decks.end(), cards.integer(1)) == decks.end())
      decks.push_back(cards.integer(1));
  }

  Collection::Query notes(db, "SELECT id, guid, mid, tags, flds FROM notes ORDER BY id");
  std::size_t seen = 0;
  std::uint64_t text_bytes = 0;
  while (notes.next()) {
    // Counts every row, skipped ones included, so exactly limits.notes rows are accepted.
    if (++seen > limits.notes) {
      throw PackageError(anki_code::too_many,
                         "the package holds more than " + std::to_string(limits.notes) + " notes");
    }
    const auto type = field_count.find(notes.integer(2));
    if (type == field_count.end()) {
      ++package.skipped_notes;
      continue;
    }
    auto fields = split(notes.text(4), "\x1f");
    // Checked before the resize below, so an oversized surplus field also rules the note out. The
    // note is skipped whole and never shortened.
    const bool oversized = std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
      return field.size() > limits.field_bytes;
    });
    if (oversized) {
      ++package.skipped_notes;
      continue;
    }
    // Gives each kept note as many fields as its type has. For a type with three, two values gain
    // an empty third, and a fourth value is dropped.
    fields.resize(type->second);
    // The fixed weight makes many tiny notes count as well. With a weight of 100, a guid of 10
    // bytes, tags of 5 and fields of 20 and 30, a note adds 165.
    text_bytes += limits.note_weight_bytes + notes.bytes(1) + notes.bytes(3);
    for (const auto& field : fields) text_bytes += field.size();
    if (text_bytes > limits.text_bytes) {
      throw PackageError(anki_code::too_much_text,
                         "the notes hold more than " + anki_detail::mebibytes(limits.text_bytes) +
                             " of text, counting " + std::to_string(limits.note_weight_bytes) +
                             " bytes a note");
    }
    AnkiNote note{notes.integer(0), notes.text(1), notes.integer(2), std::move(fields), {}, {}};
    // Spaces at the ends or in a row produce empty parts, which are not tags: " a b " gives a and
    // b.
    for (auto& tag : split(notes.text(3), " ")) {
      if (!tag.empty()) note.tags.push_back(std::move(tag));
    }
    // A note without cards is kept, with an empty list of decks.
    if (const auto decks = decks_of.find(note.id); decks != decks_of.end()) note.decks = decks->second;
    package.notes.push_back(std::move(note));
  }
}

// The join leaves out reviews whose card no longer exists. The note id comes straight from the
// card, so it can name a note that read_notes skipped.
void read_reviews(const Collection& db, const AnkiLimits& limits, AnkiPackage& package) {
  Collection::Query reviews(
      db,
      "SELECT r.id, c.nid, r.ease, r.ivl, r.type FROM revlog r JOIN cards c ON c.id = r.cid "
      "ORDER BY r.id");
  while (reviews.next()) {
    // Tested before adding, so exactly limits.reviews rows fit and the next one throws.
    if (package.reviews.size() >= limits.reviews) {
      throw PackageError(anki_code::too_many,
                         "the package holds more than " + std::to_string(limits.reviews) + " reviews");
    }
    package.reviews.push_back({reviews.integer(0), reviews.integer(1), static_cast<int>(reviews.integer(2)),
                               reviews.integer(3), static_cast<int>(reviews.integer(4))});
  }
}

AnkiPackage read_package(const fs::path& file, const AnkiReadOptions& options) {
  PackageArchive archive(file, options.limits);
  AnkiPackage package;
  package.layout = archive.layout();
  package.collection = archive.collection();
  archive.read_media(package.media, package.refused_media);

  // Declared before db, so that the connection is closed before the folder with its file is
  // removed, also when a read throws.
  const PrivateFolder folder;
  const Collection db(archive.extract_collection(folder.path()), options.limits.query_seconds);
  // The tables that are present choose the reader, not archive.layout().
  if (db.has_table("notetypes")) {
    read_current_models(db, package);
  } else {
    read_legacy_models(db, package);
  }
  // Runs after the note types are read, as it takes the field counts from them.
  read_notes(db, options.limits, package);
  if (options.with_reviews) read_reviews(db, options.limits, package);
  return package;
}

}  // namespace

// The edge where exceptions become a result: either a package with empty error and code, or no
// package and both texts set. A failure halfway discards everything read so far.
AnkiReadResult read_anki_package(const fs::path& file, const AnkiReadOptions& options) {
  try {
    return {read_package(file, options), {}, {}};
  } catch (const std::exception&) {
    auto [error, code] = anki_detail::current_refusal();
    return {std::nullopt, std::move(error), std::move(code)};
  }
}

namespace {

// Writes JSON text straight into one string: the notes are by far the largest part of a package,
// and a tree of them would be one more copy of all their text. Non-ASCII characters are escaped,
// so that the text stays one byte per character on its way into the page; text that is not UTF-8
// has its bad bytes replaced.
class JsonWriter {
 public:
  // Writes the comma that separates it from the previous member, then marks the coming value as
  // first. After an opening brace, key a, number 1, key b gives {"a":1,"b": with a comma only
  // before b.
  void key(std::string_view name) {
    comma();
    quoted(name);
    out_ += ':';
    first_ = true;  // the value follows without a comma
  }
  void text(std::string_view value) {
    comma();
    quoted(value);
  }
  template <typename Number>
  void number(Number value) {
    comma();
    out_ += std::to_string(value);
  }
  void boolean(bool value) {
    comma();
    out_ += value ? "true" : "false";
  }
  void open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
  }
  // Whatever follows a closed bracket is a sibling of it and needs a comma, even if the bracket
  // was empty.
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  // The callback must write exactly one value per item, since commas are placed per value.
  template <typename Range, typename Write>
  void array(const Range& items, Write write) {
    open('[');
    for (const auto& item : items) write(item);
    close(']');
  }
  std::string take() { return std::move(out_); }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void quoted(std::string_view value) {
    out_ += nlohmann::json(value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
  std::string out_;
  // True when the next value or key needs no comma: at the start, after an opening bracket and
  // after a key.
  bool first_ = true;
};

}  // namespace

// Consumes the package: notes are released one by one as they are written and the rest at the end,
// so the caller is left with an empty one.
std::string anki_package_json(AnkiPackage&& package) {
  JsonWriter json;
  const auto texts = [&](const std::vector<std::string>& items) {
    json.array(items, [&](const std::string& item) { json.text(item); });
  };
  const auto numbers = [&](const std::vector<std::int64_t>& items) {
    json.array(items, [&](std::int64_t item) { json.number(item); });
  };
  json.open('{');
  json.key("layout");
  json.text(package.layout == AnkiLayout::current ? "current" : "legacy");
  json.key("decks");
  json.array(package.decks, [&](const AnkiDeck& deck) {
    json.open('{');
    json.key("id");
    json.number(deck.id);
    json.key("path");
    texts(deck.path);
    json.close('}');
  });
  json.key("noteTypes");
  json.array(package.note_types, [&](const AnkiNoteType& type) {
    json.open('{');
    json.key("id");
    json.number(type.id);
    json.key("name");
    json.text(type.name);
    json.key("fields");
    texts(type.fields);
    json.close('}');
  });
  json.key("notes");
  json.open('[');
  // Written out by hand because array passes its items as const, and each note has to be cleared
  // here.
  for (auto& note : package.notes) {
    json.open('{');
    json.key("id");
    json.number(note.id);
    json.key("guid");
    json.text(note.guid);
    json.key("noteType");
    json.number(note.note_type);
    json.key("fields");
    texts(note.fields);
    json.key("tags");
    texts(note.tags);
    json.key("decks");
    numbers(note.decks);
    json.close('}');
    note = {};  // written: its text is not held twice
  }
  json.close(']');
  json.key("media");
  json.array(package.media, [&](const AnkiMedia& item) {
    json.open('{');
    json.key("name");
    json.text(item.name);
    json.key("present");
    json.boolean(item.present);
    json.key("size");
    json.number(item.size);
    json.close('}');
  });
  json.key("refusedMedia");
  texts(package.refused_media);
  json.key("skippedNotes");
  json.number(package.skipped_notes);
  // The key is left out when there are no reviews, so its absence does not tell whether they were
  // asked for.
  if (!package.reviews.empty()) {
    json.key("reviews");
    json.array(package.reviews, [&](const AnkiReview& review) {
      // Each review is a bare array of five numbers, without keys, so their order is part of the
      // format that readers depend on.
      json.open('[');
      json.number(review.time_ms);
      json.number(review.note);
      json.number(review.ease);
      json.number(review.interval);
      json.number(review.kind);
      json.close(']');
    });
  }
  json.close('}');
  package = {};
  return json.take();
}

}  // namespace vocanto
