// An empty data directory inside a private parent, made once per fuzzer process, so that
// anything a target creates outside the data directory shows in the parent.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct Sandbox {
  std::filesystem::path parent;
  std::filesystem::path directory;
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vocanto-fuzz-XXXXXX").string();
    parent = ::mkdtemp(pattern.data());
    directory = parent / "com.vocanto.desktop";
    std::filesystem::create_directory(directory);
  }
  ~Sandbox() { std::filesystem::remove_all(parent); }
};

inline Sandbox& sandbox() {
  static Sandbox box;
  return box;
}
