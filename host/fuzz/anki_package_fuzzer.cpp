// Packages of the other trainer from untrusted hands: whatever the bytes, the reader answers with
// a package or an "anki package: " refusal, keeps every limit, hands out no media name that could
// leave a folder, and leaves nothing in its temporary folder. The first byte says what the rest is:
//   0  the whole package file
//   1  a legacy collection, 2 a current one, each packed with a sample media list
//   3  a legacy media list (JSON), 4 a current one (protobuf), each beside a sample collection
// With --write-seeds=<folder> it writes one input of each kind, made by the test package maker.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "anki_package.hpp"
#include "anki_package_maker.hpp"
#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace made = vocanto::testing_support;

struct Sandbox {
  fs::path root;
  fs::path tmp;
  std::vector<made::ZipEntry> legacy;  // a sample package's entries in each layout
  std::vector<made::ZipEntry> current;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vocanto-fuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    tmp = root / "tmp";
    fs::create_directory(tmp);
    legacy = made::package_entries(made::sample_package(made::MadeLayout::legacy_anki21), root);
    current = made::package_entries(made::sample_package(made::MadeLayout::current), root);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Sandbox() { fs::remove_all(root); }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

std::vector<made::ZipEntry> replaced(std::vector<made::ZipEntry> entries, std::string_view name,
                                     std::string bytes) {
  for (auto& entry : entries) {
    if (entry.name == name) entry.bytes = std::move(bytes);
  }
  return entries;
}

void write_seeds(const fs::path& folder) {
  fs::create_directories(folder);
  const auto& box = sandbox();
  const auto entry = [](const std::vector<made::ZipEntry>& entries, std::string_view name) {
    for (const auto& e : entries) {
      if (e.name == name) return e.bytes;
    }
    return std::string();
  };
  made::write_package(made::sample_package(made::MadeLayout::current), box.root / "seed.apkg");
  made::write_collection(made::sample_package(made::MadeLayout::current), box.root / "current.db");
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"package", std::string(1, '\0') + made::read_file(box.root / "seed.apkg")},
      {"legacy-collection", "\x01" + entry(box.legacy, "collection.anki21")},
      {"current-collection", "\x02" + made::read_file(box.root / "current.db")},
      {"legacy-media", "\x03" + entry(box.legacy, "media")},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    constexpr std::string_view flag = "--write-seeds=";
    const std::string_view arg = (*argv)[i];
    if (arg.substr(0, flag.size()) == flag) {
      write_seeds(fs::path(arg.substr(flag.size())));
      std::exit(0);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& box = sandbox();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path file = box.root / "input.apkg";
  switch (data[0] % 5) {
    case 0: {
      std::ofstream(file, std::ios::binary) << rest;
      break;
    }
    case 1:
      made::write_zip(file, replaced(box.legacy, "collection.anki21", rest));
      break;
    case 2:
      made::write_zip(file, replaced(box.current, "collection.anki21b", made::zstd_stream(rest)));
      break;
    case 3:
      made::write_zip(file, replaced(box.legacy, "media", rest));
      break;
    default:
      made::write_zip(file, replaced(box.current, "media", made::zstd_stream(rest)));
      break;
  }

  vocanto::AnkiReadOptions options{true, {}};
  options.limits.notes = 2000;
  options.limits.total_bytes = 64u << 20;
  options.limits.collection_bytes = 32u << 20;
  options.limits.query_seconds = 5;
  const auto result = vocanto::read_anki_package(file, options);
  FUZZ_REQUIRE(fs::is_empty(box.tmp), "the temporary folder is left empty");
  if (!result.package) {
    FUZZ_REQUIRE(result.error.rfind("anki package: ", 0) == 0, "a refusal has the command's prefix");
    return 0;
  }
  auto package = *result.package;
  FUZZ_REQUIRE(package.notes.size() <= options.limits.notes, "the note limit holds");
  for (const auto& media : package.media) {
    FUZZ_REQUIRE(!vocanto::refuse_media_name(media.name), "no media name could leave a folder");
    const auto stored = vocanto::stored_recording_name(media.name);
    FUZZ_REQUIRE(!stored || stored->find_first_of("/\\") == std::string::npos, "a stored name is bare");
  }
  for (const auto& note : package.notes) {
    for (const auto& field : note.fields)
      FUZZ_REQUIRE(field.size() <= options.limits.field_bytes, "fields are bounded");
  }
  FUZZ_REQUIRE(
      !nlohmann::json::parse(vocanto::anki_package_json(std::move(package)), nullptr, false).is_discarded(),
      "the preview's JSON is JSON");
  return 0;
}
