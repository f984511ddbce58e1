// Packs the front-end folder into the asset blob that the host embeds (format: asset_blob_format.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto::packer {

struct SourceFile {
  std::string key;   // "/" + path inside the folder, UTF-8 bytes exactly as the file system has them
  std::string data;  // the file's bytes
};

struct PackOptions {
  int quality = 11;      // brotli quality, 0..11
  unsigned threads = 0;  // 0: one per hardware thread
};

// Every regular file below root, keyed by its path inside root.
std::vector<SourceFile> collect_directory(const std::filesystem::path& root);

// The front end's configuration script with the given server base URL.
std::string config_script(std::string_view server_url);

// Compresses every file (in parallel) and lays out index and data. Throws std::runtime_error.
std::string pack(std::vector<SourceFile> files, const PackOptions& options);

}  // namespace vocanto::packer
