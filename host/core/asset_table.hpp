// The front end's files, brotli-compressed, looked up by exact key ("/js/app.js").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto {

// The answer to one file request.
struct AssetResponse {
  std::string key;  // the entry that answered (after fallbacks)
  std::string_view content_type;
  std::string body;  // the whole decompressed file
};

class AssetTable {
 public:
  struct Entry {
    std::string_view key;
    std::string_view stored;  // brotli stream
    std::uint32_t size;       // decompressed size
  };

  // Reads a packed blob (which must outlive the table). Throws std::runtime_error when it is damaged.
  static AssetTable from_blob(std::string_view blob);

  const Entry* find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // The whole file of an entry. Throws std::runtime_error when the stream is damaged.
  std::string decompress(const Entry& entry) const;

  // Answers a request for a URL path: the key itself, then key + ".html", key + "/index.html",
  // and finally "/index.html". Empty only when not even the start page exists.
  std::optional<AssetResponse> answer(std::string_view request_path) const;

 private:
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace vocanto
