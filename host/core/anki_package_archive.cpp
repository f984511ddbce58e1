/*
 * Opens the zip of a package, settles which collection and layout it holds, and delivers its
 * entries as decompressed bytes. The constructor sets collection_ and layout_, which
 * extract_collection and read_media rely on. Entry contents come through stream, which checks each
 * chunk against the limits before a sink gets it; read_whole gathers the chunks into a string,
 * extract_collection writes them to a file. The budget, the decoder and the buffers are shared by
 * all calls, so a sink must not start another stream on the same archive. Failures found here are
 * thrown as PackageError, which current_refusal turns into text and a code.
 */
#include "anki_package_archive.hpp"

#include <fcntl.h>

#include <algorithm>
#include <protozero/pbf_reader.hpp>

#include "posix_file.hpp"

namespace vocanto {

namespace anki_detail {

namespace fs = std::filesystem;

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

Refusal current_refusal() {
  const std::string prefix(kAnkiPackageError);
  try {
    // Rethrows the exception in flight so that its type picks the handler. PackageError has to
    // come before std::exception, its base, or its own code would be lost.
    throw;
  } catch (const PackageError& error) {
    return {prefix + error.what(), error.code()};
  } catch (const std::bad_alloc&) {
    return {prefix + "out of memory", anki_code::out_of_memory};
  } catch (const std::exception& error) {
    return {prefix + error.what(), anki_code::system};
  }
}

const char* system_code(int error) {
  return error == ENOSPC || error == EDQUOT ? anki_code::disk_full : anki_code::system;
}

std::string mebibytes(std::uint64_t bytes) {
  // Rounds down to whole units: 1572864 bytes read as "1 MiB".
  return std::to_string(bytes >> 20) + " MiB";
}

// Keeps a reference to limits, not a copy, so the caller's limits must outlive the archive. The
// body may already read entries, because the budget and the buffers are initialized before it
// runs.
PackageArchive::PackageArchive(const fs::path& file, const AnkiLimits& limits)
    : limits_(limits), budget_(limits.total_bytes) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error)
    throw PackageError(system_code(error.value()),
                       "cannot read the file: " + system_error_text(error.value()));
  if (size > limits.package_bytes)
    throw PackageError(anki_code::too_large, "the file is larger than " + mebibytes(limits.package_bytes));
  int code = 0;
  zip_.reset(zip_open(file.c_str(), ZIP_RDONLY, &code));
  if (!zip_) {
    zip_error_t zip_error;
    zip_error_init_with_code(&zip_error, code);
    // The text belongs to zip_error, so it is copied before zip_error_fini releases it.
    const std::string reason = zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    throw PackageError(anki_code::not_package, "not a package (" + reason + ")");
  }
  // The first name found wins, so the order of kCollections is the order of preference when a
  // package holds several collections.
  for (const auto name : kCollections) {
    if (locate(name)) {
      collection_ = name;
      break;
    }
  }
  if (collection_.empty()) throw PackageError(anki_code::no_collection, "the package holds no collection");
  // The first collection name alone decides for the current layout, and the meta entry is then not
  // read. With either other name, a version of 3 or more is needed; a missing meta entry counts as
  // 0 and gives legacy.
  layout_ = collection_ == kCollections[0] || meta_version() >= 3 ? AnkiLayout::current : AnkiLayout::legacy;
}

std::optional<zip_uint64_t> PackageArchive::locate(std::string_view name) const {
  const zip_int64_t index = zip_name_locate(zip_.get(), std::string(name).c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

std::uint64_t PackageArchive::declared_size(zip_uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An unknown size is reported as 0, the same as an empty entry.
  if (zip_stat_index(zip_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
  return stat.size;
}

void PackageArchive::stream(zip_uint64_t index, bool zstd, std::uint64_t cap, const std::string& what,
                            const Sink& sink) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_.get(), index, 0, &stat) != 0)
    throw PackageError(anki_code::damaged, "cannot read " + what);
  // A missing size field counts as 0, which leaves only the floor as allowance. With a ratio of
  // 100 and a floor of 1000, an entry of 5 compressed bytes may yield 1000 bytes and one of 50 may
  // yield 5000.
  const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  // A size field that claims more than any file holds must not wrap the product around.
  const std::uint64_t by_ratio = compressed > limits_.package_bytes
                                     ? limits_.package_bytes
                                     : std::max(limits_.ratio_floor_bytes, compressed * limits_.ratio);
  // The checks below throw in the middle of an entry, so the handle needs an owner that closes it.
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip_.get(), index, 0));
  if (!entry) throw PackageError(anki_code::damaged, "cannot open " + what + ": " + zip_strerror(zip_.get()));

  std::uint64_t produced = 0;
  // Counts a chunk before passing it on, so the sink never receives bytes past the cap, the ratio
  // or the package's total. The first two start afresh with each entry; budget_ runs on across
  // entries, and reading an entry twice is charged twice.
  const auto emit = [&](const char* data, std::size_t size) {
    produced += size;
    if (produced > cap) throw PackageError(anki_code::too_large, what + " is larger than " + mebibytes(cap));
    if (produced > by_ratio) {
      throw PackageError(anki_code::zip_bomb, what + " is compressed more than " +
                                                  std::to_string(limits_.ratio) +
                                                  " to 1, as no real package is (a zip bomb?)");
    }
    budget_.take(size);
    if (size) sink(data, size);
  };

  // One decoder and one pair of buffers serve every entry: an import streams thousands of small
  // recordings, and making them anew for each cost more than the copying.
  ZSTD_DStream* const decoder = zstd ? zstd_decoder() : nullptr;
  std::vector<char>& input = input_;
  std::vector<char>& output = output_;
  std::size_t pending = 1;  // what the decoder still waits for; 0 once a frame is whole
  bool any_input = false;
  // Feeds one piece of input and empties the output buffer as often as needed, since a small input
  // can expand to many buffers. Decoder state carries over between calls, so a frame may span
  // several reads.
  const auto decode = [&](const char* data, std::size_t size) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      const std::size_t result = ZSTD_decompressStream(decoder, &out, &in);
      if (ZSTD_isError(result))
        throw PackageError(anki_code::damaged,
                           what + " is not valid zstd data (" + ZSTD_getErrorName(result) + ")");
      pending = result;
      emit(output.data(), out.pos);
      // Done with this input once all of it was taken and either the output had room to spare or
      // the frame is whole. A frame that ends with the output exactly full must not be asked
      // again: the decoder would start waiting for a next frame, which is no sign of a cut.
      if (in.pos == in.size && (out.pos < out.size || pending == 0)) break;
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
  // The loop ends both at the end of the entry, with 0, and on a read error, with a negative
  // count; only the latter is refused.
  if (got < 0)
    throw PackageError(anki_code::damaged, "cannot read " + what + ": " + zip_file_strerror(entry.get()));
  if (decoder && (!any_input || pending != 0))
    throw PackageError(anki_code::damaged, what + " ends before its zstd data does");
}

std::string PackageArchive::read_whole(zip_uint64_t index, bool zstd, std::uint64_t cap,
                                       const std::string& what) {
  std::string text;
  stream(index, zstd, cap, what, [&](const char* data, std::size_t size) { text.append(data, size); });
  return text;
}

fs::path PackageArchive::extract_collection(const fs::path& folder) {
  const fs::path target = folder / "collection.db";
  // O_EXCL makes an existing collection.db an error instead of overwriting it, and mode 0600 keeps
  // the copy readable by its owner only.
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  const auto failed = [] {
    // Reads errno, so it must be called directly after the failing call, before anything else can
    // change it.
    const int error = errno;
    return PackageError(system_code(error), "cannot copy the collection: " + system_error_text(error));
  };
  if (fd.get() < 0) throw failed();
  // The constructor has already found this entry, so locate has a value here. Only the first
  // collection name is zstd-decoded, whatever layout_ says.
  stream(*locate(collection_), collection_ == kCollections[0], limits_.collection_bytes, "the collection",
         [&](const char* data, std::size_t size) {
           if (!write_all(fd.get(), std::string_view(data, size))) {
             throw failed();
           }
         });
  // Closing can report a write error that came late, so the copy counts as complete only after
  // this succeeds.
  if (fd.close() != 0) throw failed();
  return target;
}

void PackageArchive::read_media(std::vector<AnkiMedia>& media, std::vector<std::string>& refused) {
  const auto index = locate("media");
  if (!index) return;
  const std::string bytes =
      read_whole(*index, layout_ == AnkiLayout::current, limits_.small_entry_bytes, "the media list");
  // Refused names count towards the limit too. With a limit of 3, the third name is still taken
  // and the fourth throws.
  const auto add = [&](std::string name, std::string entry, std::uint64_t size) {
    if (media.size() + refused.size() >= limits_.media_entries) {
      throw PackageError(anki_code::too_many, "the package holds more than " +
                                                  std::to_string(limits_.media_entries) + " media files");
    }
    if (refuse_media_name(name)) {
      refused.push_back(std::move(name));
      return;
    }
    // Looked up before entry is moved from. A name whose entry is absent stays in the list, marked
    // as not present.
    const auto found = locate(entry);
    AnkiMedia item{std::move(name), std::move(entry), found.has_value(), size};
    if (found && layout_ == AnkiLayout::legacy) item.size = declared_size(*found);
    media.push_back(std::move(item));
  };
  if (layout_ == AnkiLayout::current) {
    try {
      protozero::pbf_reader list(bytes);
      std::size_t position = 0;
      while (list.next()) {
        if (list.tag() != 1 || list.wire_type() != protozero::pbf_wire_type::length_delimited) {
          list.skip();
          continue;
        }
        protozero::pbf_reader entry = list.get_message();
        std::string name;
        // Without field 255, an item's zip entry is named by its place in the list: "0", "1" and
        // so on. The position advances even when field 255 replaces the name, so later items keep
        // their numbers.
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
      throw PackageError(anki_code::damaged, "the media list is damaged");
    }
    return;
  }
  // Legacy packages map entry names to file names, as in {"0": "a.mp3"}. Parsing with exceptions
  // off yields a discarded value on bad input.
  const auto map = nlohmann::json::parse(bytes, nullptr, false);
  if (map.is_discarded() || !map.is_object())
    throw PackageError(anki_code::damaged, "the media list is not a JSON object");
  for (const auto& [entry, name] : map.items()) {
    if (!name.is_string())
      throw PackageError(anki_code::damaged, "the media list names a file with something else than text");
    add(name.get<std::string>(), entry, 0);
  }
}

ZSTD_DStream* PackageArchive::zstd_decoder() {
  if (!decoder_) {
    decoder_.reset(ZSTD_createDStream());
    if (!decoder_) throw PackageError(anki_code::out_of_memory, "out of memory");
    ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, 27);
  } else {
    // Drops what is left of an earlier frame, perhaps one cut short, but keeps the window limit
    // set at creation: 2^27 bytes, or 128 MiB.
    ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
  }
  if (output_.size() < ZSTD_DStreamOutSize()) output_.resize(ZSTD_DStreamOutSize());
  return decoder_.get();
}

std::uint64_t PackageArchive::meta_version() {
  const auto index = locate("meta");
  if (!index) return 0;
  const std::string bytes = read_whole(*index, false, 4096, "the meta entry");
  try {
    protozero::pbf_reader meta(bytes);
    while (meta.next()) {
      // Fields before the version are skipped, and the first match is returned without reading the
      // rest.
      if (meta.tag() == 1 && meta.wire_type() == protozero::pbf_wire_type::varint) return meta.get_uint64();
      meta.skip();
    }
  } catch (const protozero::exception&) {
    throw PackageError(anki_code::damaged, "the meta entry is damaged");
  }
  return 0;
}

}  // namespace anki_detail

// Returns the reason for refusing the name, or nothing when it is acceptable.
std::optional<std::string> refuse_media_name(std::string_view name) {
  if (name.empty() || name == ".") return "an empty name";
  if (name.size() > 255) return "a name longer than 255 bytes";
  // The length is given because a view made from the literal alone would stop at the NUL and not
  // search for it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return "a folder separator or NUL";
  // Two dots are refused anywhere, so "a..mp3" is turned down as well.
  if (name.find("..") != std::string_view::npos) return "\"..\"";
  // As unsigned char, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass; as signed
  // values they would be negative and fall below 0x20.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "a control character";
  }
  return std::nullopt;
}

}  // namespace vocanto
