// The zip of a package and its entries, read as streams under the limits: the part of the package
// reader that the collection's reader (anki_package_collection.cpp) and the recordings' copy
// (anki_package_recordings.cpp) share. Not for use outside the package reader.
#pragma once

#include <zip.h>
#include <zstd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "anki_package.hpp"

namespace vocanto::anki_detail {

// Thrown inside the reader and turned into the command's error text at its edge; never crosses a
// callback that SQLite or libzip calls.
class PackageError : public std::runtime_error {
 public:
  PackageError(const char* code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
  const char* code() const { return code_; }

 private:
  const char* code_;  // one of anki_code
};

// The refusal for the exception being handled at a command's edge: the error text ("anki package: "
// and the reason) and its code. Only called inside a catch block.
struct Refusal {
  std::string error;
  std::string code;
};
Refusal current_refusal();

// disk_full for a full disk or quota, system for any other error number.
const char* system_code(int error);

std::string mebibytes(std::uint64_t bytes);

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZstdCloser {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

using Sink = std::function<void(const char* data, std::size_t size)>;

// Counts every decompressed byte of the package against the total limit.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes) : left_(bytes) {}
  void take(std::uint64_t bytes) {
    if (bytes > left_)
      throw PackageError(anki_code::too_large,
                         "the package holds more than its size limit once decompressed");
    left_ -= bytes;
  }

 private:
  std::uint64_t left_;
};

inline constexpr std::array<std::string_view, 3> kCollections = {"collection.anki21b", "collection.anki21",
                                                                 "collection.anki2"};

// The zip, its layout, and its entries read as streams under the limits.
class PackageArchive {
 public:
  PackageArchive(const std::filesystem::path& file, const AnkiLimits& limits);

  AnkiLayout layout() const { return layout_; }
  const std::string& collection() const { return collection_; }

  std::optional<zip_uint64_t> locate(std::string_view name) const;
  std::uint64_t declared_size(zip_uint64_t index) const;

  // Sends the entry's bytes, zstd-decoded when the layout compresses entries, to sink; refuses
  // more than cap bytes and a ratio past the limit before the bytes are produced.
  void stream(zip_uint64_t index, bool zstd, std::uint64_t cap, const std::string& what, const Sink& sink);

  std::string read_whole(zip_uint64_t index, bool zstd, std::uint64_t cap, const std::string& what);

  // The collection copied to a file of its own inside folder.
  std::filesystem::path extract_collection(const std::filesystem::path& folder);

  // The media map: which entry holds which name, refused names set aside.
  void read_media(std::vector<AnkiMedia>& media, std::vector<std::string>& refused);

 private:
  // The decoder, ready for a new frame.
  ZSTD_DStream* zstd_decoder();

  // The version in the optional `meta` entry: 1 or 2 for the legacy layout, 3 for the current one.
  std::uint64_t meta_version();

  const AnkiLimits& limits_;
  Budget budget_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::unique_ptr<ZSTD_DStream, ZstdCloser> decoder_;
  std::vector<char> input_ = std::vector<char>(1 << 16);
  std::vector<char> output_;
  std::string collection_;
  AnkiLayout layout_ = AnkiLayout::legacy;
};

}  // namespace vocanto::anki_detail
