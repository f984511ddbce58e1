/*
 * Writes deck packages for tests, in the current layout or an older one. write_package drives it:
 * package_entries has write_collection make an SQLite file, reads that back as bytes and adds the
 * media, the media list and the meta entry, and write_zip puts the entries into the package. The
 * layout decides where note types and decks are kept and whether contents are compressed with
 * zstd. A failed SQL statement, compression or zip write throws, which stops the test that asked
 * for the package.
 */
#include "anki_package_maker.hpp"

#include <sqlite3.h>
#include <zip.h>
#include <zstd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <protozero/pbf_writer.hpp>
#include <sstream>
#include <stdexcept>

namespace vocanto::testing_support {
namespace fs = std::filesystem;

namespace {

// Made for every layout. The models and decks columns of col carry note types and decks as JSON in
// the older layouts and an empty object in the current one.
constexpr const char* kLegacySchema = R"sql(
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,
  ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null,
  type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
CREATE INDEX ix_notes_usn ON notes (usn);
CREATE INDEX ix_cards_nid ON cards (nid);
CREATE INDEX ix_revlog_cid ON revlog (cid);
)sql";

// Added to the legacy tables in the current layout, where note types, fields and decks have rows
// of their own. The unique indexes compare with unicase, so a second deck named verbs beside Verbs
// would make the insert fail.
constexpr const char* kCurrentTables = R"sql(
CREATE TABLE notetypes (id integer not null primary key, name text not null collate unicase,
  mtime_secs integer not null, usn integer not null, config blob not null);
CREATE UNIQUE INDEX idx_notetypes_name ON notetypes (name);
CREATE TABLE fields (ntid integer not null, ord integer not null, name text not null collate unicase,
  config blob not null, PRIMARY KEY (ntid, ord)) without rowid;
CREATE UNIQUE INDEX idx_fields_name_ntid ON fields (name, ntid);
CREATE TABLE templates (ntid integer not null, ord integer not null, name text not null collate unicase,
  mtime_secs integer not null, usn integer not null, config blob not null, PRIMARY KEY (ntid, ord)) without rowid;
CREATE TABLE decks (id integer primary key not null, name text not null collate unicase,
  mtime_secs integer not null, usn integer not null, common blob not null, kind blob not null);
CREATE UNIQUE INDEX idx_decks_name ON decks (name);
CREATE TABLE config (KEY text not null primary key, usn integer not null, mtime_secs integer not null,
  val blob not null) without rowid;
CREATE TABLE tags (tag text not null primary key collate unicase, usn integer not null,
  collapsed boolean not null, config blob null) without rowid;
)sql";

// SQLite passes lengths and promises no closing NUL, so the texts are copied into strings before
// strcasecmp reads them.
int unicase(void*, int a_size, const void* a, int b_size, const void* b) {
  const std::string left(static_cast<const char*>(a), a_size), right(static_cast<const char*>(b), b_size);
  return strcasecmp(left.c_str(), right.c_str());
}

// Owns the connection for one write_collection call. An exception there closes it too, and SQLite
// then rolls back the open transaction.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& file) {
    // An old file would still have its tables, and CREATE TABLE would fail on them.
    fs::remove(file);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    // Has to be registered before kCurrentTables runs, since the indexes there need the collation.
    sqlite3_create_collation(db, "unicase", SQLITE_UTF8, nullptr, unicase);
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sql: " + text);
    }
  }
  // Runs sql once with the values bound in order (integers and texts).
  void run(const char* sql, const std::vector<nlohmann::json>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (values[i].is_string()) {
        const auto& text = values[i].get_ref<const std::string&>();
        sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(statement, at, values[i].get<std::int64_t>());
      }
    }
    // Meant for statements that return no rows: a row would give SQLITE_ROW and count as a
    // failure.
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db));
  }
};

// Puts the unit separator between fields, not before the first or after the last: a and b become
// a\x1fb, and no fields give an empty text.
std::string joined(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\x1f" : "") + fields[i];
  return out;
}

std::string unit_separated(const std::string& deck_name) {
  std::string out;
  for (std::size_t i = 0; i < deck_name.size(); ++i) {
    // Portuguese::Verbs becomes Portuguese\x1fVerbs. The extra ++i skips the second colon. A
    // single colon is copied, also at the very end, where compare has just one character to look
    // at.
    if (deck_name.compare(i, 2, "::") == 0) {
      out += '\x1f';
      ++i;
    } else {
      out += deck_name[i];
    }
  }
  return out;
}

}  // namespace

void write_collection(const MadePackage& package, const fs::path& file) {
  const bool current = package.layout == MadeLayout::current;
  Db db(file);
  db.exec(kLegacySchema);
  if (current) db.exec(kCurrentTables);
  // One transaction holds the rows, so SQLite does not commit each insert on its own. It has to
  // end before the journal mode is changed below.
  db.exec("BEGIN");

  nlohmann::json models = nlohmann::json::object(), decks = nlohmann::json::object();
  // Objects are keyed by the id as text: deck 1 of the sample becomes "1": {"id": 1, "name":
  // "Default", "dyn": 0}.
  if (!current) {
    for (const auto& type : package.note_types) {
      nlohmann::json fields = nlohmann::json::array();
      for (std::size_t i = 0; i < type.fields.size(); ++i) {
        fields.push_back({{"name", type.fields[i]}, {"ord", i}, {"sticky", false}, {"font", "Arial"}});
      }
      models[std::to_string(type.id)] = {{"id", type.id},
                                         {"name", type.name},
                                         {"type", 0},
                                         {"flds", fields},
                                         {"tmpls", nlohmann::json::array()},
                                         {"sortf", 0}};
    }
    for (const auto& deck : package.decks) {
      decks[std::to_string(deck.id)] = {{"id", deck.id}, {"name", deck.name}, {"dyn", 0}};
    }
  }
  db.run(
      "INSERT INTO col VALUES (1, 1700000000, 1700000000000, 1700000000000, ?, 0, 0, 0, '{}', ?, ?, '{}', "
      "'{}')",
      {current ? 18 : 11, models.dump(), decks.dump()});

  if (current) {
    for (const auto& type : package.note_types) {
      db.run("INSERT INTO notetypes VALUES (?, ?, 0, 0, x'')", {type.id, type.name});
      for (std::size_t i = 0; i < type.fields.size(); ++i) {
        db.run("INSERT INTO fields VALUES (?, ?, ?, x'')",
               {type.id, static_cast<std::int64_t>(i), type.fields[i]});
      }
      db.run("INSERT INTO templates VALUES (?, 0, 'Card 1', 0, 0, x'')", {type.id});
    }
    // Field and template rows of a note type 999 that these lines do not add to notetypes. The
    // older layouts ignore the flag.
    if (package.stale_field_rows) {
      db.run("INSERT INTO fields VALUES (?, 0, 'Gone', x'')", {999});
      db.run("INSERT INTO templates VALUES (?, 0, 'Gone', 0, 0, x'')", {999});
    }
    for (const auto& deck : package.decks) {
      // The current layout stores deck levels with the unit separator; the JSON above keeps the
      // double colon.
      db.run("INSERT INTO decks VALUES (?, ?, 0, 0, x'', x'')", {deck.id, unit_separated(deck.name)});
    }
  }

  for (const auto& note : package.notes) {
    db.run("INSERT INTO notes VALUES (?, ?, ?, 0, 0, ?, ?, ?, 0, 0, '')",
           {note.id, "g" + std::to_string(note.id), note.note_type, note.tags, joined(note.fields),
            note.fields.empty() ? "" : note.fields[0]});
    // One card per deck, its id ten times the note's plus the position: note 1700000001002 in two
    // decks gets cards 17000000010020 and 17000000010021. An eleventh deck would run into the card
    // ids of the note with the next id.
    for (std::size_t i = 0; i < note.decks.size(); ++i) {
      db.run("INSERT INTO cards VALUES (?, ?, ?, ?, 0, 0, 2, 2, 0, 10, 2500, 3, 0, 0, 0, 0, 0, '')",
             {note.id * 10 + static_cast<std::int64_t>(i), note.id, note.decks[i],
              static_cast<std::int64_t>(i)});
    }
  }
  for (const auto& review : package.reviews) {
    // Ten times the note id is the note's first card, so a reviewed note needs at least one deck
    // for its review to have a card.
    db.run("INSERT INTO revlog VALUES (?, ?, 0, ?, ?, 0, 2500, 4000, ?)",
           {review.time_ms, review.note * 10, review.ease, review.interval, review.kind});
  }
  db.exec("COMMIT");
  // The trainer keeps its collection in WAL mode, which the header of the exported file still says.
  if (current) db.exec("PRAGMA journal_mode=WAL");
}

void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  fs::remove(file);
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open");
  for (const auto& entry : entries) {
    // The 0 leaves the buffer with the caller. libzip reads it in zip_close, so the entries must
    // stay in place until then.
    zip_source_t* source = zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
}

std::string zstd_stream(const std::string& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  // Leaves the content size out of the frame header, so a reader cannot learn it beforehand and
  // has to decompress as a stream.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  // The bound has room for the whole frame, so a single call with ZSTD_e_end can finish it and
  // return 0; anything left over is treated as an error.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  ZSTD_outBuffer buffer{out.data(), out.size(), 0};
  const std::size_t left = ZSTD_compressStream2(context, &buffer, &in, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(left) || left != 0) throw std::runtime_error("zstd");
  out.resize(buffer.pos);
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<ZipEntry> package_entries(const MadePackage& package, const fs::path& scratch) {
  const bool current = package.layout == MadeLayout::current;
  const fs::path db = scratch / "made-collection.db";
  write_collection(package, db);
  // write_collection has closed its connection by now, so the file is complete without a
  // write-ahead log beside it.
  const std::string collection = read_file(db);
  // As real exports are laid out: the collection first (zstd and stored, or deflated), then, for
  // every layout but the oldest, the stub collection.anki2 (stored) that asks to update; the media
  // files stored (zstd in the current layout), the media list, and the meta entry with the version.
  std::vector<ZipEntry> entries;
  if (current) {
    entries.push_back({"collection.anki21b", zstd_stream(collection), false});
  } else {
    entries.push_back({package.layout == MadeLayout::legacy_anki2 ? "collection.anki2" : "collection.anki21",
                       collection, true});
  }
  if (package.layout != MadeLayout::legacy_anki2) {
    // The stub is a made package in the oldest layout, with one note in the default deck. Just its
    // collection is written, so it gets no stub of its own.
    MadePackage stub{
        MadeLayout::legacy_anki2, {{1, "Basic", {"Front", "Back"}}}, {{1, "Default"}}, {}, {}, {}, false};
    stub.notes.push_back(
        {1, 1, {"This deck needs a newer version of the program that wrote it.", ""}, "", {1}});
    write_collection(stub, scratch / "made-stub.db");
    entries.push_back({"collection.anki2", read_file(scratch / "made-stub.db"), false});
  }

  nlohmann::json legacy_map = nlohmann::json::object();
  std::string list;
  protozero::pbf_writer writer(list);
  // The position names the zip entry and the list maps it to the real name: in the sample, entry 0
  // is obrigado (1).mp3. Position 1 is listed but not shipped, so the package has no entry 1.
  for (std::size_t i = 0; i < package.media.size(); ++i) {
    const auto& media = package.media[i];
    if (current) {
      // A nested message: its length is filled in when entry goes out of scope, and the outer
      // writer must not be used before that.
      protozero::pbf_writer entry(writer, 1);
      entry.add_string(1, media.name);
      entry.add_uint32(2, static_cast<std::uint32_t>(media.bytes.size()));
      entry.add_bytes(3, std::string(20, '\x5a'));  // the SHA-1, which the reader does not check
    } else {
      legacy_map[std::to_string(i)] = media.name;
    }
    if (media.shipped) {
      entries.push_back({std::to_string(i), current ? zstd_stream(media.bytes) : media.bytes, false});
    }
  }
  entries.push_back({"media", current ? zstd_stream(list) : legacy_map.dump(), false});
  if (package.layout != MadeLayout::legacy_anki2) {
    std::string meta;
    // A single varint field: version 3 becomes the bytes 08 03.
    protozero::pbf_writer(meta).add_uint32(1, current ? 3 : 2);
    entries.push_back({"meta", meta, false});
  }
  fs::remove(db);
  return entries;
}

void write_package(const MadePackage& package, const fs::path& file) {
  // The databases are made in the target's folder, which must exist. Two packages made there at
  // the same time would use the same file names.
  write_zip(file, package_entries(package, file.parent_path()));
}

// The layout changes nothing in the content. The third note sits in two decks and so gives two
// cards, and both reviews belong to the first note. The second recording's name has a ] inside its
// sound tag, where a search for the first ] would stop at falar [pt.
MadePackage sample_package(MadeLayout layout) {
  MadePackage package;
  package.layout = layout;
  package.note_types = {
      {1700000000001, "Basic", {"Front", "Back"}},
      {1700000000002, "Portuguese vocabulary", {"Português", "English", "Example", "Audio"}}};
  package.decks = {{1, "Default"}, {1700000000100, "Portuguese"}, {1700000000101, "Portuguese::Verbs"}};
  package.notes = {
      {1700000001000,
       1700000000002,
       {"<b>obrigado</b>", "thank you", "Muito obrigado!", "[sound:obrigado (1).mp3]"},
       " politeness ",
       {1700000000100}},
      {1700000001001,
       1700000000002,
       {"falar", "to speak", "Falo português.", "[sound:falar [pt].mp3]"},
       " verb ar-verb ",
       {1700000000101}},
      {1700000001002, 1700000000001, {"bom&nbsp;dia", "good morning"}, "", {1700000000100, 1700000000101}},
  };
  package.media = {{"obrigado (1).mp3", std::string("ID3 obrigado audio"), true},
                   {"falar [pt].mp3", std::string("ID3 falar audio"), false}};
  package.reviews = {{1700000100000, 1700000001000, 3, 1, 0}, {1700000200000, 1700000001000, 4, 12, 1}};
  return package;
}

}  // namespace vocanto::testing_support
