// The host's share of the preview of a package with much note text: what the command's worker
// does (read_anki_package, then the JSON text handed to the page), on a package the test maker
// writes with the given megabytes of note text, every field under the per-field limit. Run it
// under /usr/bin/time -v for the peak; it prints what it read or why it refused.
//
//   build/bench/anki_memory_bench <megabytes of note text> [folder] [bytes per field, 8192 by default]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "anki_package.hpp"
#include "anki_package_maker.hpp"

namespace fs = std::filesystem;
using namespace vocanto;
using namespace vocanto::testing_support;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <megabytes of note text> [folder] [bytes per field]\n", argv[0]);
    return 2;
  }
  const std::size_t megabytes = std::strtoul(argv[1], nullptr, 10);
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const std::size_t field_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 8192;
  const fs::path file =
      folder / ("text-" + std::to_string(megabytes) + "mb-" + std::to_string(field_bytes) + ".apkg");

  if (!fs::exists(file)) {
    MadePackage package;
    package.layout = MadeLayout::current;
    package.note_types = {{7, "Basic", {"Front", "Back"}}};
    package.decks = {{1, "Default"}};
    // Two fields of letters at random each (text compresses, but not like a bomb).
    std::mt19937 random(11);
    const std::size_t notes = (megabytes << 20) / (2 * field_bytes);
    for (std::size_t i = 0; i < notes; ++i) {
      std::string front(field_bytes, 'a');
      std::string back(field_bytes, 'a');
      for (auto& c : front) c = static_cast<char>('a' + random() % 26);
      for (auto& c : back) c = static_cast<char>('a' + random() % 26);
      package.notes.push_back({static_cast<std::int64_t>(i + 1), 7, {front, back}, "", {1}});
    }
    write_package(package, file);
  }

  auto read = read_anki_package(file, {true, {}});
  if (!read.package) {
    std::printf("refused: %s (%s)\n", read.error.c_str(), read.code.c_str());
    return 0;
  }
  const std::size_t notes = read.package->notes.size();
  const std::string json = anki_package_json(std::move(*read.package));
  std::printf("read %zu notes; %zu bytes of JSON for the page\n", notes, json.size());
  return 0;
}
