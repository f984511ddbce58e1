/*
 * Reads a flashcard package, a zip holding an SQLite collection, a media list and recordings, into
 * plain structs, and copies chosen recordings into a deck's folder. Both jobs open a
 * PackageArchive, which picks the layout and whose stream method is the one path for entry
 * contents, so size, ratio and total limits are enforced there. A read copies the collection to a
 * private folder, queries it through Collection, and must load note types before notes, because
 * notes are matched against them. A copy passes recordings through StagedFiles to a
 * RecordingWriter thread and moves them into place in commit. Failures travel as PackageError and
 * become error text in the two public functions.
 */
#include "anki_package.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <protozero/pbf_reader.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "posix_file.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;

// Thrown inside the reader and turned into the command's error text at its edge; never crosses a
// callback that SQLite or libzip calls.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rounds down to whole MiB: 1,572,864 bytes (1.5 MiB) reads "1 MiB", and anything under 1 MiB
// reads "0 MiB". It serves error texts only; limits are compared in bytes.
std::string mebibytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// A folder only this process uses, removed with everything in it however the read ends.
class PrivateFolder {
 public:
  // mkdtemp creates the folder and writes its real name over the XXXXXX in pattern, so path_ can
  // be set only after the call. When this throws, the destructor does not run, and there is no
  // folder to remove.
  PrivateFolder() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    std::string pattern = ((error ? fs::path("/tmp") : base) / "vocanto-package-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw PackageError("no private temporary folder: " + system_error_text(errno));
    path_ = pattern;
  }
  // A copy would remove the folder a second time, or while the other object still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Errors are swallowed because this may run while a PackageError is already unwinding, and a
  // second exception then would end the program.
  ~PrivateFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// zip_discard closes the archive without trying to write anything back; the archive is only read
// here.
struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZstdCloser {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};
// sqlite3_close_v2 also accepts the handle left by a failed open.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using Sink = std::function<void(const char* data, std::size_t size)>;

// Counts every decompressed byte of the package against the total limit.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes) : left_(bytes) {}
  // The comparison comes before the subtraction, so the unsigned left_ cannot wrap. With 10 bytes
  // left, taking 10 succeeds and leaves 0, while taking 12 throws and leaves 10.
  void take(std::uint64_t bytes) {
    if (bytes > left_) throw PackageError("the package holds more than its size limit once decompressed");
    left_ -= bytes;
  }

 private:
  std::uint64_t left_;
};

// In order of preference: the first name present in the zip wins when a package carries several.
// The first one is also the only collection that extract_collection decodes with zstd, so its
// place at index 0 matters.
constexpr std::array<std::string_view, 3> kCollections = {"collection.anki21b", "collection.anki21",
                                                          "collection.anki2"};

// The zip, its layout, and its entries read as streams under the limits.
class PackageArchive {
 public:
  // limits is kept by reference and must outlive the archive. The order of the steps counts: the
  // file size is checked before libzip opens the file, and meta_version streams an entry, so it
  // needs zip_ and the budget in place.
  PackageArchive(const fs::path& file, const AnkiLimits& limits)
      : limits_(limits), budget_(limits.total_bytes) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) throw PackageError("cannot read the file: " + error.message());
    if (size > limits.package_bytes)
      throw PackageError("the file is larger than " + mebibytes(limits.package_bytes));
    int code = 0;
    zip_.reset(zip_open(file.c_str(), ZIP_RDONLY, &code));
    if (!zip_) {
      // zip_open gives only a number on failure, so a temporary error object turns it into text.
      // The text belongs to that object and is copied into reason before zip_error_fini releases
      // it.
      zip_error_t zip_error;
      zip_error_init_with_code(&zip_error, code);
      const std::string reason = zip_error_strerror(&zip_error);
      zip_error_fini(&zip_error);
      throw PackageError("not a package (" + reason + ")");
    }
    for (const auto name : kCollections) {
      if (locate(name)) {
        collection_ = name;
        break;
      }
    }
    if (collection_.empty()) throw PackageError("the package holds no collection");
    // The first collection name settles the layout without reading meta; otherwise the version
    // decides. A collection.anki21 with version 2 is legacy, and with version 3 it is current: its
    // media list is then zstd-decoded although the collection itself is not.
    layout_ =
        collection_ == kCollections[0] || meta_version() >= 3 ? AnkiLayout::current : AnkiLayout::legacy;
  }

  AnkiLayout layout() const { return layout_; }
  const std::string& collection() const { return collection_; }

  std::optional<zip_uint64_t> locate(std::string_view name) const {
    // The string_view need not end in NUL, which libzip expects, hence the temporary string. A
    // negative index means there is no entry of exactly this name.
    const zip_int64_t index = zip_name_locate(zip_.get(), std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  // The decompressed size as the zip's directory states it, or 0 when it states none. It is only
  // reported to the caller; stream counts the real bytes for its limits.
  std::uint64_t declared_size(zip_uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
    return stat.size;
  }

  // Sends the entry's bytes, zstd-decoded when the layout compresses entries, to sink; refuses
  // more than cap bytes and a ratio past the limit before the bytes are produced.
  void stream(zip_uint64_t index, bool zstd, std::uint64_t cap, const std::string& what, const Sink& sink) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_.get(), index, 0, &stat) != 0) throw PackageError("cannot read " + what);
    // An unstated compressed size counts as 0, which leaves only the ratio floor. With a ratio of
    // 100 and a floor of 1 MiB, say, an entry of 2 KiB may grow to 1 MiB, since 200 KiB is below
    // the floor, and one of 20 KiB to 2,000 KiB.
    const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    // A size field that claims more than any file holds must not wrap the product around.
    const std::uint64_t by_ratio = compressed > limits_.package_bytes
                                       ? limits_.package_bytes
                                       : std::max(limits_.ratio_floor_bytes, compressed * limits_.ratio);
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip_.get(), index, 0));
    if (!entry) throw PackageError("cannot open " + what + ": " + zip_strerror(zip_.get()));

    std::uint64_t produced = 0;
    // Each decoded piece is counted before it reaches the sink, so the piece that crosses a limit
    // is not delivered, but earlier ones were. With a cap of 100 bytes and 60 delivered, a piece
    // of 50 throws and the sink keeps its 60. Callers must therefore drop what they gathered when
    // stream throws.
    const auto emit = [&](const char* data, std::size_t size) {
      produced += size;
      if (produced > cap) throw PackageError(what + " is larger than " + mebibytes(cap));
      if (produced > by_ratio) {
        throw PackageError(what + " is compressed more than " + std::to_string(limits_.ratio) +
                           " to 1, as no real package is (a zip bomb?)");
      }
      budget_.take(size);
      // The decoder may take input without yielding output yet; such empty pieces are not passed
      // on.
      if (size) sink(data, size);
    };

    // One decoder and one pair of buffers serve every entry: an import streams thousands of small
    // recordings, and making them anew for each cost more than the copying.
    ZSTD_DStream* const decoder = zstd ? zstd_decoder() : nullptr;
    std::vector<char>& input = input_;
    std::vector<char>& output = output_;
    std::size_t pending = 1;  // what the decoder still waits for; 0 once a frame is whole
    bool any_input = false;
    const auto decode = [&](const char* data, std::size_t size) {
      ZSTD_inBuffer in{data, size, 0};
      for (;;) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const std::size_t result = ZSTD_decompressStream(decoder, &out, &in);
        if (ZSTD_isError(result))
          throw PackageError(what + " is not valid zstd data (" + ZSTD_getErrorName(result) + ")");
        pending = result;
        emit(output.data(), out.pos);
        // Done with this input once all of it was taken and the output had room to spare.
        if (in.pos == in.size && out.pos < out.size) break;
      }
    };
    zip_int64_t got = 0;
    while ((got = zip_fread(entry.get(), input.data(), input.size())) > 0) {
      any_input = true;
      if (decoder) {
        decode(input.data(), static_cast<std::size_t>(got));
      } else {
        emit(input.data(), static_cast<std::size_t>(got));
      }
    }
    // A negative count ends the loop just as the end of the entry does, so it is told apart here.
    // Pieces read before the failure have already gone to the sink.
    if (got < 0) throw PackageError("cannot read " + what + ": " + zip_file_strerror(entry.get()));
    if (decoder && (!any_input || pending != 0)) throw PackageError(what + " ends before its zstd data does");
  }

  // The whole entry is held in memory, so cap also bounds the memory used. If stream throws, the
  // partial text is lost with it.
  std::string read_whole(zip_uint64_t index, bool zstd, std::uint64_t cap, const std::string& what) {
    std::string text;
    stream(index, zstd, cap, what, [&](const char* data, std::size_t size) { text.append(data, size); });
    return text;
  }

  // The collection copied to a file of its own inside folder.
  fs::path extract_collection(const fs::path& folder) {
    const fs::path target = folder / "collection.db";
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw PackageError("cannot copy the collection: " + system_error_text(errno));
    // The constructor found this entry, so locate has a value. Whether to decode follows the
    // collection's name, not layout_, because a current package may still hold an uncompressed
    // collection.
    stream(*locate(collection_), collection_ == kCollections[0], limits_.collection_bytes, "the collection",
           [&](const char* data, std::size_t size) {
             if (!write_all(fd.get(), std::string_view(data, size))) {
               throw PackageError("cannot copy the collection: " + system_error_text(errno));
             }
           });
    // A write error may surface only at close, so the file is closed here, where it can still be
    // reported, and before SQLite opens it by path.
    if (fd.close() != 0) throw PackageError("cannot copy the collection: " + system_error_text(errno));
    return target;
  }

  // The media map: which entry holds which name, refused names set aside.
  void read_media(std::vector<AnkiMedia>& media, std::vector<std::string>& refused) {
    // A package without a media list is accepted and leaves both lists empty.
    const auto index = locate("media");
    if (!index) return;
    const std::string bytes =
        read_whole(*index, layout_ == AnkiLayout::current, limits_.small_entry_bytes, "the media list");
    // Refused names count towards the limit too, so a list made of them cannot grow without bound.
    // The check runs before adding, so exactly media_entries names are accepted.
    const auto add = [&](std::string name, std::string entry, std::uint64_t size) {
      if (media.size() + refused.size() >= limits_.media_entries) {
        throw PackageError("the package holds more than " + std::to_string(limits_.media_entries) +
                           " media files");
      }
      if (refuse_media_name(name)) {
        refused.push_back(std::move(name));
        return;
      }
      // A name whose entry is not in the zip stays in the list with present false, and the copy
      // later reports it as missing. The legacy list carries no sizes, so the zip's directory
      // supplies them.
      const auto found = locate(entry);
      AnkiMedia item{std::move(name), std::move(entry), found.has_value(), size};
      if (found && layout_ == AnkiLayout::legacy) item.size = declared_size(*found);
      media.push_back(std::move(item));
    };
    if (layout_ == AnkiLayout::current) {
      try {
        protozero::pbf_reader list(bytes);
        // In this layout an item's place in the list is its entry name: the third item is entry
        // "2" unless field 255 says otherwise. The counter moves on for refused names and
        // renumbered items too, or the items after them would point at the wrong entries.
        std::size_t position = 0;
        while (list.next()) {
          // The wire type is checked along with the tag because protozero's getters expect the
          // matching type; other fields are skipped.
          if (list.tag() != 1 || list.wire_type() != protozero::pbf_wire_type::length_delimited) {
            list.skip();
            continue;
          }
          protozero::pbf_reader entry = list.get_message();
          std::string name;
          std::string zip_name = std::to_string(position++);
          std::uint64_t size = 0;
          while (entry.next()) {
            if (entry.tag() == 1 && entry.wire_type() == protozero::pbf_wire_type::length_delimited) {
              name = entry.get_string();
            } else if (entry.tag() == 2 && entry.wire_type() == protozero::pbf_wire_type::varint) {
              size = entry.get_uint64();
            } else if (entry.tag() == 255 && entry.wire_type() == protozero::pbf_wire_type::varint) {
              zip_name = std::to_string(entry.get_uint64());  // an entry kept under its old number
            } else {
              entry.skip();
            }
          }
          add(std::move(name), std::move(zip_name), size);
        }
      } catch (const protozero::exception&) {
        throw PackageError("the media list is damaged");
      }
      return;
    }
    // The legacy list maps entry to name, as in {"0": "a.mp3"}, the reverse of how the copy looks
    // recordings up. Parsing runs without exceptions, so broken JSON arrives as a discarded value
    // and gets the same error as a value that is no object.
    const auto map = nlohmann::json::parse(bytes, nullptr, false);
    if (map.is_discarded() || !map.is_object()) throw PackageError("the media list is not a JSON object");
    for (const auto& [entry, name] : map.items()) {
      if (!name.is_string()) throw PackageError("the media list names a file with something else than text");
      add(name.get<std::string>(), entry, 0);
    }
  }

 private:
  // The decoder, ready for a new frame.
  ZSTD_DStream* zstd_decoder() {
    // Made on first use, so a package without zstd entries allocates none. The reset drops
    // whatever an earlier entry left half decoded, so a damaged recording does not spoil the next,
    // but it keeps the window limit set below.
    if (!decoder_) {
      decoder_.reset(ZSTD_createDStream());
      if (!decoder_) throw PackageError("out of memory");
      // Frames asking for a window above 2^27 bytes (128 MiB) are refused, which bounds the memory
      // that a frame header can claim.
      ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, 27);
    } else {
      ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
    }
    if (output_.size() < ZSTD_DStreamOutSize()) output_.resize(ZSTD_DStreamOutSize());
    return decoder_.get();
  }

  // The version in the optional `meta` entry: 1 or 2 for the legacy layout, 3 for the current one.
  std::uint64_t meta_version() {
    // A missing entry and one without a version field both give 0, which is below 3 and so means
    // legacy. An entry over 4,096 bytes or a malformed one ends the read with an error.
    const auto index = locate("meta");
    if (!index) return 0;
    const std::string bytes = read_whole(*index, false, 4096, "the meta entry");
    try {
      protozero::pbf_reader meta(bytes);
      while (meta.next()) {
        if (meta.tag() == 1 && meta.wire_type() == protozero::pbf_wire_type::varint) return meta.get_uint64();
        meta.skip();
      }
    } catch (const protozero::exception&) {
      throw PackageError("the meta entry is damaged");
    }
    return 0;
  }

  const AnkiLimits& limits_;
  Budget budget_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::unique_ptr<ZSTD_DStream, ZstdCloser> decoder_;
  std::vector<char> input_ = std::vector<char>(1 << 16);
  std::vector<char> output_;
  std::string collection_;
  AnkiLayout layout_ = AnkiLayout::legacy;
};

// --- The collection -------------------------------------------------------------------------------

// Names in the collection's schema sort with this collation; without it queries on them fail.
// Called by SQLite: compares without throwing, folding ASCII letters only.
int compare_unicase(void*, int left_size, const void* left, int right_size, const void* right) noexcept {
  // Unsigned bytes keep the UTF-8 bytes above 127 positive, so they sort after ASCII. Lengths come
  // from SQLite, as the texts need not end in NUL. "AB" against "abc": both bytes of the common
  // part match after folding, so the shorter text sorts first and the result is -1.
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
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
  // A nonzero result makes SQLite stop the statement with SQLITE_INTERRUPT, which Collection::fail
  // reports as taking too long.
  return Clock::now() > *static_cast<Clock::time_point*>(deadline);
}

// Characters such as ?, # and % have a meaning in a URI and must be escaped: "/tmp/a b" becomes
// "file:/tmp/a%20b?immutable=1". The immutable flag makes SQLite skip locks and journal files,
// which suits a private copy that nobody changes.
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
  return out + "?immutable=1";
}

class Collection {
 public:
  // The deadline is fixed once, before the file is opened, so all queries on this collection share
  // the same seconds rather than getting them anew.
  Collection(const fs::path& file, unsigned query_seconds)
      : deadline_(Clock::now() + std::chrono::seconds(query_seconds)) {
    // The magic text is 15 characters and its closing NUL, 16 bytes in all, so the comparison
    // covers the NUL too. A file shorter than that fails the read and is refused.
    char header[16] = {};
    {
      FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0 || ::read(fd.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
          std::memcmp(header, "SQLite format 3", 16) != 0) {
        throw PackageError("the collection is not a database");
      }
    }
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(uri_path(file).c_str(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_PRIVATECACHE, nullptr);
    // Taken over before the result is checked, because SQLite may return a handle even when
    // opening fails, and it has to be closed. The message uses sqlite3_errstr because raw may also
    // be null.
    db_.reset(raw);
    if (opened != SQLITE_OK)
      throw PackageError(std::string("the collection cannot be opened: ") + sqlite3_errstr(opened));
    // The schema comes with the package, so what it could make SQLite do on its own is switched
    // off. The queries here read plain tables and need neither triggers, views nor extensions.
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // A text, blob or row over 256 MiB makes the query fail instead of being loaded.
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 256 << 20);
    // SQLite keeps the address of deadline_, so a Collection must stay where it was built while
    // queries run.
    sqlite3_progress_handler(db_.get(), 10000, past_deadline, &deadline_);
    sqlite3_create_collation(db_.get(), "unicase", SQLITE_UTF8, nullptr, compare_unicase);
  }

  class Query {
   public:
    Query(const Collection& owner, const char* sql) : owner_(owner) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(owner.db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) owner.fail();
      statement_.reset(raw);
    }
    // False means that the rows truly ended; an error or a passed deadline throws, so a reading
    // loop cannot mistake a broken table for a short one.
    bool next() {
      const int result = sqlite3_step(statement_.get());
      if (result == SQLITE_ROW) return true;
      if (result != SQLITE_DONE) owner_.fail();
      return false;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
    std::string text(int column) const {
      // The order matters: sqlite3_column_text may convert the value, and only after that does
      // sqlite3_column_bytes give the length of the converted text. NULL becomes an empty string,
      // and the copy stays valid after the next step.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
      return data
                 ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                 : std::string();
    }
    // text must outlive the query.
    void bind(int position, const char* text) {
      sqlite3_bind_text(statement_.get(), position, text, -1, SQLITE_STATIC);
    }

   private:
    // A query must end before its collection does, since it reports errors through it.
    const Collection& owner_;
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement_;
  };

  bool has_table(const char* name) const {
    Query query(*this, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    query.bind(1, name);
    return query.next();
  }

 private:
  [[noreturn]] void fail() const {
    // The handler above is what interrupts a query, so this code stands for a passed deadline.
    // Other errors, a missing table or column among them, are reported as a malformed collection.
    if (sqlite3_errcode(db_.get()) == SQLITE_INTERRUPT)
      throw PackageError("reading the collection takes too long");
    throw PackageError(std::string("the collection is malformed: ") + sqlite3_errmsg(db_.get()));
  }

  Clock::time_point deadline_;
  std::unique_ptr<sqlite3, DatabaseCloser> db_;
};

// Gives one part more than there are separators, empty ones included: "a::" gives "a" and "", and
// an empty text gives one empty part. The separator must not be empty, or the loop would not end.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// Empty levels vanish, so "Lang::::Portuguese" gives the path Lang, Portuguese, and a name made
// only of separators gives an empty path.
std::vector<std::string> deck_path(std::string_view name, std::string_view separator) {
  std::vector<std::string> path;
  for (auto& part : split(name, separator)) {
    if (!part.empty()) path.push_back(std::move(part));
  }
  return path;
}

// Prefers the object's own id and falls back to the key it is stored under. The key must be a
// number to its last character: "12" is accepted, while "12x" and "" end the whole read.
std::int64_t json_id(const nlohmann::json& object, const std::string& key) {
  const auto id = object.find("id");
  if (id != object.end() && id->is_number_integer()) return id->get<std::int64_t>();
  char* end = nullptr;
  const long long parsed = std::strtoll(key.c_str(), &end, 10);
  if (key.empty() || *end) throw PackageError("the collection names a note type or deck without a number");
  return parsed;
}

// Note types and decks of a collection in the legacy layout: JSON in the one `col` row.
void read_legacy_models(const Collection& db, AnkiPackage& package) {
  Collection::Query query(db, "SELECT models, decks FROM col LIMIT 1");
  if (!query.next()) throw PackageError("the collection is malformed: its col table is empty");
  const auto models = nlohmann::json::parse(query.text(0), nullptr, false);
  const auto decks = nlohmann::json::parse(query.text(1), nullptr, false);
  // A value that failed to parse is not an object either, so this one test covers broken JSON too.
  if (!models.is_object() || !decks.is_object()) {
    throw PackageError("the collection is malformed: its note types or decks are not JSON objects");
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
    // Notes store their values by position, so fields must be in ord order: Back with ord 1 and
    // Front with ord 0 become Front, Back. A field without ord takes the number of fields gathered
    // so far, and the stable sort keeps listed order among equals.
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& field : *fields) {
      if (!field.is_object() || !field.contains("name") || !field["name"].is_string()) continue;
      const auto ord = field.find("ord");
      ordered.emplace_back(ord != field.end() && ord->is_number_integer()
                               ? ord->get<std::int64_t>()
                               : static_cast<std::int64_t>(ordered.size()),
                           field["name"].get<std::string>());
    }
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
  // Holds positions rather than pointers, because note_types may move its elements as it grows.
  // Each position is noted just before the push that fills it.
  std::unordered_map<std::int64_t, std::size_t> by_id;
  Collection::Query types(db, "SELECT id, name FROM notetypes ORDER BY id");
  while (types.next()) {
    by_id[types.integer(0)] = package.note_types.size();
    package.note_types.push_back({types.integer(0), types.text(1), {}});
  }
  // Sorting by ord puts the names in the order in which a note's values are stored, as read_notes
  // relies on.
  Collection::Query fields(db, "SELECT ntid, name FROM fields ORDER BY ntid, ord");
  while (fields.next()) {
    const auto found = by_id.find(fields.integer(0));
    if (found != by_id.end()) package.note_types[found->second].fields.push_back(fields.text(1));
  }
  Collection::Query decks(db, "SELECT id, name FROM decks ORDER BY id");
  while (decks.next()) package.decks.push_back({decks.integer(0), deck_path(decks.text(1), "\x1f")});
}

// Needs package.note_types filled first: a note whose type is not there is skipped and counted,
// not reported as an error.
void read_notes(const Collection& db, const AnkiLimits& limits, AnkiPackage& package) {
  std::unordered_map<std::int64_t, std::size_t> field_count;
  for (const auto& type : package.note_types) field_count[type.id] = type.fields.size();

  // Decks hang on cards, not on notes, so they are gathered per note beforehand. A nonzero odid
  // takes the place of did: did 5 with odid 3 counts as deck 3.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> decks_of;
  Collection::Query cards(
      db, "SELECT nid, CASE WHEN odid != 0 THEN odid ELSE did END FROM cards ORDER BY nid, ord");
  while (cards.next()) {
    // Keeps the order of the cards and drops repeats: cards in decks 7, 7 and 9 give 7, 9.
    auto& decks = decks_of[cards.integer(0)];
    if (std::find(decks.begin(), decks.end(), cards.integer(1)) == decks.end())
      decks.push_back(cards.integer(1));
  }

  Collection::Query notes(db, "SELECT id, guid, mid, tags, flds FROM notes ORDER BY id");
  std::size_t seen = 0;
  while (notes.next()) {
    // Skipped notes count as well, so the limit bounds the rows read, not just the notes kept.
    if (++seen > limits.notes) {
      throw PackageError("the package holds more than " + std::to_string(limits.notes) + " notes");
    }
    const auto type = field_count.find(notes.integer(2));
    if (type == field_count.end()) {
      ++package.skipped_notes;
      continue;
    }
    auto fields = split(notes.text(4), "\x1f");
    // One field over the limit drops the whole note rather than cutting its text. This runs before
    // the resize, so surplus values are measured too.
    const bool oversized = std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
      return field.size() > limits.field_bytes;
    });
    if (oversized) {
      ++package.skipped_notes;
      continue;
    }
    // Makes the values match the type's fields one to one. For a type of three fields, two values
    // gain an empty third, and of five values the last two are dropped.
    fields.resize(type->second);
    AnkiNote note{notes.integer(0), notes.text(1), notes.integer(2), std::move(fields), {}, {}};
    for (auto& tag : split(notes.text(3), " ")) {
      // Tags may be stored with spaces around them; " a b " splits into four parts, of which the
      // two empty ones are dropped.
      if (!tag.empty()) note.tags.push_back(std::move(tag));
    }
    if (const auto decks = decks_of.find(note.id); decks != decks_of.end()) note.decks = decks->second;
    package.notes.push_back(std::move(note));
  }
}

// The join supplies the note's number and leaves out reviews whose card is gone. Only the card is
// checked, so a review may name a note that read_notes skipped.
void read_reviews(const Collection& db, const AnkiLimits& limits, AnkiPackage& package) {
  Collection::Query reviews(
      db,
      "SELECT r.id, c.nid, r.ease, r.ivl, r.type FROM revlog r JOIN cards c ON c.id = r.cid "
      "ORDER BY r.id");
  while (reviews.next()) {
    if (package.reviews.size() >= limits.reviews) {
      throw PackageError("the package holds more than " + std::to_string(limits.reviews) + " reviews");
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

  // Declared before the database, so on leaving, the database closes first and its folder is
  // removed after.
  const PrivateFolder folder;
  const Collection db(archive.extract_collection(folder.path()), options.limits.query_seconds);
  // The tables present decide which reader runs, not the layout of the archive, since the two are
  // determined separately.
  if (db.has_table("notetypes")) {
    read_current_models(db, package);
  } else {
    read_legacy_models(db, package);
  }
  read_notes(db, options.limits, package);
  if (options.with_reviews) read_reviews(db, options.limits, package);
  return package;
}

// Lower case only, because stored_recording_name lowers the extension before it looks here.
constexpr std::array<std::string_view, 5> kRecordingExtensions = {"mp3", "ogg", "oga", "opus", "wav"};

// The recordings' files, created and written on a thread of their own while the package is read:
// inflating or decoding an entry and creating its file cost about the same, so the one overlaps
// the other. At most kQueuedBytes of read recordings wait for it. The thread throws nothing: a file
// it cannot write is reported by key.
class RecordingWriter {
 public:
  struct Written {
    std::string key;
    std::string name;
  };

  explicit RecordingWriter(fs::path folder) : folder_(std::move(folder)), thread_([this] { run(); }) {}
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter() { finish(); }

  // Blocks the reading thread while the queue is full. The test comes before the new bytes are
  // added, so a queue of 15 MiB still takes a recording of 3 MiB and grows to 18. Call it only
  // before finish, as afterwards no thread is left to write the file.
  void push(std::string key, std::string name, std::string bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_bytes_ < kQueuedBytes || queue_.empty(); });
    queued_bytes_ += bytes.size();
    queue_.push_back({{std::move(key), std::move(name)}, std::move(bytes)});
    ready_.notify_one();
  }

  // Waits until every file pushed is written or has failed.
  void finish() {
    {
      // Set under the mutex so that the thread cannot miss it between testing its condition and
      // going to sleep.
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    // A second call finds nothing to join, so commit may finish the writer and the destructor may
    // do so again.
    if (thread_.joinable()) thread_.join();
  }

  // After finish: what was written, and key -> reason for what was not.
  std::vector<Written>& written() { return written_; }
  std::map<std::string, std::string>& failed() { return failed_; }

 private:
  static constexpr std::size_t kQueuedBytes = 16u << 20;
  struct Job {
    Written file;
    std::string bytes;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
        // Closing alone does not end the thread; it leaves once the queue is empty, so files
        // already pushed are still handled.
        if (queue_.empty()) return;
        // The job is taken out under the lock and written after its release, so the reader can
        // queue more recordings while the disk works.
        job = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= job.bytes.size();
      }
      room_.notify_one();
      const int error = write_file(job);
      const std::lock_guard lock(mutex_);
      try {
        if (error != 0) {
          failed_[job.file.key] = "cannot write the recording: " + system_error_text(error);
        } else {
          written_.push_back(std::move(job.file));
        }
      } catch (const std::bad_alloc&) {
        ::unlink((folder_ / job.file.name).c_str());  // not reported, so not kept
      }
    }
  }

  // 0, or the system's error number.
  int write_file(const Job& job) const noexcept {
    // Nothing may escape, since an exception leaving the thread would end the program. On EEXIST
    // the file belongs to a recording written earlier and is left alone; after another error the
    // partial file is removed. errno is saved first, as unlink and closing could change it.
    try {
      const fs::path file = folder_ / job.file.name;
      FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd.get() >= 0 && write_all(fd.get(), job.bytes) && fd.close() == 0) return 0;
      const int error = errno;
      if (error != EEXIST) ::unlink(file.c_str());
      return error;
    } catch (...) {
      return ENOMEM;
    }
  }

  fs::path folder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::vector<Written> written_;
  std::map<std::string, std::string> failed_;
  std::thread thread_;  // last: it starts once everything it uses is there
};

// Recordings written under their final names into a private folder beside the deck's media
// folder, all flushed to disk with one sync of the file system (one flush per file would make an
// import of thousands take minutes), and only then moved in: the whole folder with one rename when
// the deck has no recordings yet, file by file when it has. A crash leaves whole recordings or none,
// never half of one. The private folder is removed however the copy ends; only a crash can leave it
// behind, hidden, as ".<deck>.import-XXXXXX".
class StagedFiles {
 public:
  // The private folder lies beside the target because rename works only within one file system.
  // Only the parent is created here; the target appears in commit, so an import that fails earlier
  // does not create it.
  explicit StagedFiles(fs::path target) : target_(std::move(target)) {
    std::error_code error;
    fs::create_directories(target_.parent_path(), error);
    if (error) throw PackageError("cannot create the media folder: " + error.message());
    std::string pattern =
        (target_.parent_path() / ("." + target_.filename().string() + ".import-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      throw PackageError("cannot create the media folder: " + system_error_text(errno));
    staging_ = pattern;
    // The destructor does not run for a constructor that throws, so the folder has to be removed
    // by hand if the writer cannot start.
    try {
      writer_.emplace(staging_);
    } catch (...) {
      fs::remove_all(staging_, error);
      throw;
    }
  }
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles() {
    writer_.reset();  // its thread ends before the folder it writes into goes
    std::error_code ignored;
    if (!staging_.empty()) fs::remove_all(staging_, ignored);
  }

  // Reads the entry and hands it to the writer, under the name it gets in the deck's folder.
  void stage(const std::string& key, const std::string& name, PackageArchive& archive, zip_uint64_t index,
             std::uint64_t cap) {
    // The recording is gathered completely before it is queued, so one that turns out damaged or
    // too large halfway throws here and no file is made for it.
    std::string bytes;
    archive.stream(index, archive.layout() == AnkiLayout::current, cap, "the recording",
                   [&](const char* data, std::size_t size) { bytes.append(data, size); });
    writer_->push(key, name, std::move(bytes));
  }

  // Flushes every staged file and moves them into the deck's folder.
  void commit(CopiedMedia& copied) {
    // Must come first: it joins the thread, after which its lists can be read without the lock.
    writer_->finish();
    for (auto& [key, reason] : writer_->failed()) copied.failed[key] = std::move(reason);
    for (auto& file : writer_->written()) staged_.push_back({std::move(file.key), std::move(file.name)});
    // With nothing written, the target is neither created nor touched, and the destructor removes
    // the private folder.
    if (staged_.empty()) return;
    // Reads errno when called, so it must follow the failed call directly. In the assignments
    // below the right side is evaluated first, before the map can allocate.
    const auto failure = [] { return "cannot write the recording: " + system_error_text(errno); };
    {
      const FileDescriptor folder(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder.get() < 0 || ::syncfs(folder.get()) != 0) {
        // Without a sync of the file system, each file is flushed on its own.
        std::erase_if(staged_, [&](const Staged& file) {
          const FileDescriptor fd(::open((staging_ / file.name).c_str(), O_RDONLY | O_CLOEXEC));
          if (fd.get() >= 0 && ::fdatasync(fd.get()) == 0) return false;
          copied.failed[file.key] = failure();
          return true;
        });
        if (folder.get() >= 0) ::fsync(folder.get());
      }
    }
    // A deck without recordings: the folder becomes the deck's (rename replaces an empty folder).
    if (::rename(staging_.c_str(), target_.c_str()) == 0) {
      // The path is cleared because the folder now belongs to the deck, and the destructor must
      // not look for it any more.
      staging_.clear();
      for (const auto& file : staged_) copied.stored[file.key] = file.name;
      // The rename is recorded in the parent folder, so that is the one to flush.
      sync_folder(target_.parent_path());
      return;
    }
    // Reached when the whole folder could not be renamed, as when the deck already holds
    // recordings. An error from creating the target is not examined, because the renames below
    // would then fail and report each file.
    std::error_code error;
    fs::create_directories(target_, error);
    for (const auto& file : staged_) {
      // rename replaces an existing file of the same name in one step, so importing a recording
      // again puts the new file in place of the old one.
      if (::rename((staging_ / file.name).c_str(), (target_ / file.name).c_str()) != 0) {
        copied.failed[file.key] = failure();
      } else {
        copied.stored[file.key] = file.name;
      }
    }
    sync_folder(target_);
  }

 private:
  struct Staged {
    std::string key;
    std::string name;
  };

  static void sync_folder(const fs::path& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
  }

  fs::path target_;
  fs::path staging_;  // empty once it became the deck's folder
  std::vector<Staged> staged_;
  std::optional<RecordingWriter> writer_;
};

}  // namespace

// Returns the reason for a refusal, so a result that holds a value means refused and nullopt means
// accepted. Both read_media and stored_recording_name rely on that sense.
std::optional<std::string> refuse_media_name(std::string_view name) {
  if (name.empty() || name == ".") return "an empty name";
  if (name.size() > 255) return "a name longer than 255 bytes";
  // The length 3 is given explicitly so that the NUL counts as one of the characters searched for;
  // taken as a plain C string the set would stop before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return "a folder separator or NUL";
  if (name.find("..") != std::string_view::npos) return "\"..\"";
  // Bytes from 0x80 up pass, so UTF-8 names such as "pão.mp3" are accepted.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "a control character";
  }
  return std::nullopt;
}

std::optional<std::string> stored_recording_name(std::string_view media_name) {
  if (refuse_media_name(media_name)) return std::nullopt;
  // The last dot counts: "a.b.MP3" has the extension mp3 and the stem a_b. A name without a dot,
  // or ending in one, is not taken for a recording.
  const auto dot = media_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(media_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(kRecordingExtensions.begin(), kRecordingExtensions.end(), extension) ==
      kRecordingExtensions.end()) {
    return std::nullopt;
  }
  // Other bytes become "_" one by one, so "pão" turns into "p__o", its ã being two bytes. With at
  // most 60 bytes of stem, a dash, 8 digits, a dot and 4 letters, a stored name stays within 74
  // bytes.
  std::string stem;
  for (const unsigned char c : media_name.substr(0, dot)) {
    if (stem.size() >= 60) break;
    stem += (std::isalnum(c) || c == '-' || c == '_') && c < 0x80 ? static_cast<char>(c) : '_';
  }
  // FNV-1a over the whole name: "a b.mp3" and "a_b.mp3" keep files of their own.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : media_name) hash = (hash ^ c) * 0x100000001b3ull;
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag;
  // Shifts 60 down to 32 in steps of 4 give eight hex digits, the upper half of the hash. The same
  // media name gives the same stored name on each import.
  for (int shift = 60; shift >= 32; shift -= 4) tag += hex[(hash >> shift) & 15];
  return stem + "-" + tag + "." + extension;
}

AnkiReadResult read_anki_package(const fs::path& file, const AnkiReadOptions& options) {
  // No partial package gets out: it is built inside read_package and dropped on a failure.
  // PackageError comes before std::exception, its base, so that its own clause is reached.
  try {
    return {read_package(file, options), {}};
  } catch (const PackageError& error) {
    return {std::nullopt, std::string(kAnkiPackageError) + error.what()};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, std::string(kAnkiPackageError) + "out of memory"};
  } catch (const std::exception& error) {
    return {std::nullopt, std::string(kAnkiPackageError) + error.what()};
  }
}

CopyMediaResult copy_anki_recordings(const fs::path& file, const std::vector<std::string>& names,
                                     const fs::path& target, const AnkiLimits& limits) {
  try {
    PackageArchive archive(file, limits);
    std::vector<AnkiMedia> media;
    std::vector<std::string> refused;
    archive.read_media(media, refused);
    // Points into media, which must not change from here on. When the list holds a name twice,
    // emplace keeps the first.
    std::unordered_map<std::string, const AnkiMedia*> by_name;
    for (const auto& item : media) by_name.emplace(item.name, &item);

    CopiedMedia copied;
    StagedFiles staged(target);
    std::set<std::string_view> asked;
    for (const auto& name : names) {
      // The views in asked point into names, which outlives this call.
      if (!asked.insert(name).second) continue;  // named twice, copied once
      const auto stored = stored_recording_name(name);
      const auto found = by_name.find(name);
      if (!stored) {
        copied.failed[name] = "not a recording (mp3, ogg, opus or wav) or a refused name";
      } else if (found == by_name.end() || !found->second->present) {
        copied.failed[name] = "not in the package";
      } else {
        // A recording that cannot be read is noted under its name and the others go on. Failures
        // outside this block, such as a damaged media list, end the whole copy with an error.
        try {
          staged.stage(name, *stored, archive, *archive.locate(found->second->entry),
                       limits.media_file_bytes);
        } catch (const PackageError& failure) {
          copied.failed[name] = failure.what();
        }
      }
    }
    // Recordings reach the deck's folder only here, after all of them were read. The result holds
    // a value even if some failed, so callers must look at failed as well.
    staged.commit(copied);
    return {std::move(copied), {}};
  } catch (const PackageError& error) {
    return {std::nullopt, std::string(kAnkiPackageError) + error.what()};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, std::string(kAnkiPackageError) + "out of memory"};
  } catch (const std::exception& error) {
    return {std::nullopt, std::string(kAnkiPackageError) + error.what()};
  }
}

nlohmann::json anki_package_json(const AnkiPackage& package) {
  nlohmann::json out = nlohmann::json::object();
  out["layout"] = package.layout == AnkiLayout::current ? "current" : "legacy";
  out["decks"] = nlohmann::json::array();
  for (const auto& deck : package.decks) out["decks"].push_back({{"id", deck.id}, {"path", deck.path}});
  out["noteTypes"] = nlohmann::json::array();
  for (const auto& type : package.note_types) {
    out["noteTypes"].push_back({{"id", type.id}, {"name", type.name}, {"fields", type.fields}});
  }
  out["notes"] = nlohmann::json::array();
  for (const auto& note : package.notes) {
    out["notes"].push_back({{"id", note.id},
                            {"guid", note.guid},
                            {"noteType", note.note_type},
                            {"fields", note.fields},
                            {"tags", note.tags},
                            {"decks", note.decks}});
  }
  out["media"] = nlohmann::json::array();
  for (const auto& item : package.media) {
    out["media"].push_back({{"name", item.name}, {"present", item.present}, {"size", item.size}});
  }
  out["refusedMedia"] = package.refused_media;
  out["skippedNotes"] = package.skipped_notes;
  // The key is missing both when reviews were not asked for and when there are none. Each review
  // is a bare array rather than an object, so readers depend on this order of its five values.
  if (!package.reviews.empty()) {
    out["reviews"] = nlohmann::json::array();
    for (const auto& review : package.reviews) {
      out["reviews"].push_back({review.time_ms, review.note, review.ease, review.interval, review.kind});
    }
  }
  return out;
}

}  // namespace vocanto
