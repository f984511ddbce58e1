/*
 * Opens a packed blob of brotli-compressed files and answers URL paths from it. from_blob walks
 * the index with a Reader, checks each record and keeps views into the blob, so loading copies no
 * file data. find searches those sorted entries, and answer tries several keys through it and
 * decompresses the first hit. Files are decompressed anew for each answer; nothing is cached.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "asset_blob_format.hpp"
#include "content_type.hpp"
#include "request_path.hpp"

namespace vocanto {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::string_view bytes(std::size_t count) {
    // Comparing with what is left, not adding to pos_, cannot wrap: pos_ never passes the end of
    // data_.
    if (count > data_.size() - pos_) throw std::runtime_error("asset table is truncated");
    const std::string_view out = data_.substr(pos_, count);
    pos_ += count;
    return out;
  }
  std::uint64_t number(int width) {
    const std::string_view raw = bytes(width);
    std::uint64_t value = 0;
    // Starts at the highest byte, as the lowest is stored first: 2A 01 00 00 gives 0x12A, 298. The
    // cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(raw[i]);
    return value;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

AssetTable AssetTable::from_blob(std::string_view blob) {
  Reader reader(blob);
  if (reader.bytes(asset_blob::kMagic.size()) != asset_blob::kMagic) {
    throw std::runtime_error("asset table has an unknown format");
  }
  const std::uint64_t count = reader.number(4);
  struct Raw {
    std::string_view key;
    std::uint64_t offset, stored, size;
  };
  std::vector<Raw> raw;
  raw.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    Raw r;
    r.key = reader.bytes(reader.number(4));
    r.offset = reader.number(8);
    r.stored = reader.number(4);
    r.size = reader.number(4);
    raw.push_back(r);
  }
  // The data area starts where the index ends, which is known only after the last record; hence
  // the two passes.
  const std::string_view data = blob.substr(reader.position());

  AssetTable table;
  table.entries_.reserve(raw.size());
  for (const Raw& r : raw) {
    // The offset is checked first so that the subtraction cannot wrap. With 100 data bytes, offset
    // 90 admits a stored size of 10 but not 11.
    if (r.offset > data.size() || r.stored > data.size() - r.offset) {
      throw std::runtime_error("asset table entry out of bounds");
    }
    // find's binary search depends on this order; the strict comparison also refuses duplicate
    // keys.
    if (!table.entries_.empty() && !(table.entries_.back().key < r.key)) {
      throw std::runtime_error("asset table keys are not sorted");
    }
    table.entries_.push_back({r.key, data.substr(r.offset, r.stored), static_cast<std::uint32_t>(r.size)});
  }
  return table;
}

const AssetTable::Entry* AssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::string AssetTable::decompress(const Entry& entry) const {
  std::string out(entry.size, '\0');
  std::size_t out_size = out.size();
  const auto result =
      BrotliDecoderDecompress(entry.stored.size(), reinterpret_cast<const std::uint8_t*>(entry.stored.data()),
                              &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  // out_size goes in as the capacity and comes back as the bytes written, so a stream shorter than
  // its declared size is refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) {
    throw std::runtime_error("asset " + std::string(entry.key) + " is damaged");
  }
  return out;
}

std::optional<AssetResponse> AssetTable::answer(std::string_view request_path) const {
  const std::string key = asset_key_for_request_path(request_path);
  const Entry* entry = nullptr;
  // For "/a" this tries "/a", "/a.html", "/a/index.html" and then "/index.html"; the first key
  // present wins.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((entry = find(candidate))) break;
  }
  if (!entry) return std::nullopt;
  AssetResponse response{std::string(entry->key), {}, decompress(*entry)};
  // Uses the key of the entry that answered, which after a fallback differs from the requested
  // one, and needs the body already decompressed.
  response.content_type = content_type_for(entry->key, response.body);
  return response;
}

}  // namespace vocanto
