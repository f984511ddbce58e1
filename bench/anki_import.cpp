// Importing a package of the other trainer with its recordings: the preview's read_anki_package
// and then copy_anki_recordings taking all 5,000 recordings of a 5,000-note package into a fresh
// media folder (written so that a crash never leaves half a recording), against reading the same
// package alone: read_anki_package and every recording's bytes out of the zip, into memory. Beside
// it, what the file system alone takes for the same files: creating and writing 5,000 files, one
// sync of the file system and one rename of their folder. Both layouts; runs alternate, so that a
// neighbour's burst of work falls on every figure alike; medians of wall time.
//
//   build-bench/bench/anki_import_bench [runs] [folder]     (default 7 runs, in the current folder)
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "anki_package.hpp"
#include "anki_package_maker.hpp"

namespace fs = std::filesystem;
using namespace vocanto;
using namespace vocanto::testing_support;

namespace {

constexpr int kNotes = 5000;
constexpr std::size_t kRecordingBytes = 12 * 1024;  // about a second of speech as MP3
constexpr double kTarget = 2.0;

// A deck of 5,000 words, each with its recording; recordings are noise, as compressed audio is.
MadePackage recorded_deck(MadeLayout layout) {
  MadePackage package;
  package.layout = layout;
  package.note_types = {{1700000000002, "Portuguese vocabulary", {"Português", "English", "Audio"}}};
  package.decks = {{1, "Default"}, {1700000000100, "Portuguese"}};
  std::mt19937 random(7);
  for (int i = 0; i < kNotes; ++i) {
    const std::string word = "palavra " + std::to_string(i);
    const std::string sound = "pt_" + std::to_string(i) + " (forvo).mp3";
    package.notes.push_back({1700000001000 + i,
                             1700000000002,
                             {word, "word " + std::to_string(i), "[sound:" + sound + "]"},
                             " vocabulary ",
                             {1700000000100}});
    std::string bytes(kRecordingBytes, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    package.media.push_back({sound, std::move(bytes), true});
  }
  return package;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Work>
double milliseconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string join(const std::vector<double>& values) {
  std::string out;
  for (const double value : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(value + 0.5));
  }
  return out;
}

// Every recording's bytes out of the zip into memory, zstd-decoded in the current layout: what
// the copy reads, without writing it anywhere.
std::size_t read_recordings(const fs::path& package, const std::vector<std::string>& entries, bool zstd) {
  int code = 0;
  zip_t* zip = zip_open(package.c_str(), ZIP_RDONLY, &code);
  if (!zip) std::exit(1);
  std::vector<char> input(1 << 16);
  std::vector<char> output(ZSTD_DStreamOutSize());
  ZSTD_DStream* decoder = ZSTD_createDStream();
  std::string bytes;
  std::size_t total = 0;
  for (const auto& entry : entries) {
    zip_file_t* file = zip_fopen(zip, entry.c_str(), 0);
    if (!file) std::exit(1);
    bytes.clear();
    ZSTD_DCtx_reset(decoder, ZSTD_reset_session_only);
    zip_int64_t got = 0;
    while ((got = zip_fread(file, input.data(), input.size())) > 0) {
      if (!zstd) {
        bytes.append(input.data(), static_cast<std::size_t>(got));
        continue;
      }
      ZSTD_inBuffer in{input.data(), static_cast<std::size_t>(got), 0};
      while (in.pos < in.size) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(decoder, &out, &in))) std::exit(1);
        bytes.append(output.data(), out.pos);
      }
    }
    zip_fclose(file);
    total += bytes.size();
  }
  ZSTD_freeDStream(decoder);
  zip_discard(zip);
  return total;
}

// The file system's own share: the same files created and written, one sync, one rename.
void write_bare(const MadePackage& made, const fs::path& folder) {
  const fs::path staging = folder.string() + ".staging";
  fs::create_directories(staging);
  for (std::size_t i = 0; i < made.media.size(); ++i) {
    const fs::path file = staging / ("recording-" + std::to_string(i) + ".mp3");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string& bytes = made.media[i].bytes;
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
    ::close(fd);
  }
  const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::syncfs(fd);
  ::close(fd);
  fs::rename(staging, folder);
  const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(parent);
  ::close(parent);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path folder = fs::absolute(argc > 2 ? fs::path(argv[2]) : fs::path("anki-import-bench"));
  fs::remove_all(folder);
  fs::create_directories(folder);

  for (const auto& [layout, name] :
       {std::pair{MadeLayout::legacy_anki21, "legacy"}, std::pair{MadeLayout::current, "current"}}) {
    const MadePackage made = recorded_deck(layout);
    const fs::path package = folder / (std::string(name) + ".apkg");
    write_package(made, package);
    std::vector<std::string> names;
    std::vector<std::string> entries;
    for (const auto& media : made.media) {
      entries.push_back(std::to_string(names.size()));
      names.push_back(media.name);
    }
    const auto read_package = [&] {
      const auto read = read_anki_package(package, {true, {}});
      if (!read.package || read.package->notes.size() != kNotes) {
        std::fprintf(stderr, "read: %s\n", read.error.c_str());
        std::exit(1);
      }
    };

    std::vector<double> reads, imports, copies, bare;
    for (int run = 0; run < runs; ++run) {
      reads.push_back(milliseconds([&] {
        read_package();
        if (read_recordings(package, entries, layout == MadeLayout::current) != kNotes * kRecordingBytes)
          std::exit(1);
      }));
      const fs::path target = folder / "media" / ("own-" + std::to_string(run));
      double copy = 0;
      imports.push_back(milliseconds([&] {
        read_package();
        copy = milliseconds([&] {
          const auto copied = copy_anki_recordings(package, names, target);
          if (!copied.copied || copied.copied->stored.size() != names.size()) {
            std::fprintf(stderr, "copy: %s\n", copied.copied ? "recordings failed" : copied.error.c_str());
            std::exit(1);
          }
        });
      }));
      copies.push_back(copy);
      const fs::path plain = folder / "media" / ("bare-" + std::to_string(run));
      bare.push_back(milliseconds([&] { write_bare(made, plain); }));
      fs::remove_all(target);
      fs::remove_all(plain);
    }
    const double measured = median(imports);
    const double floor = median(reads);
    const double ratio = measured / floor;
    std::printf("%s layout, %d notes, %d recordings of %zu KiB (%.0f MiB package), %d runs:\n", name, kNotes,
                kNotes, kRecordingBytes / 1024, static_cast<double>(fs::file_size(package)) / (1 << 20),
                runs);
    std::printf("  reading alone:           %s ms\n", join(reads).c_str());
    std::printf("  import (read and copy):  %s ms\n", join(imports).c_str());
    std::printf("  of it, the copy:         %s ms\n", join(copies).c_str());
    std::printf("  the file system alone:   %s ms (median %.0f ms)\n", join(bare).c_str(), median(bare));
    std::printf("  %-34s %6.0f ms vs %4.0f ms, ratio %.2f, target <= %.1f, %s\n\n", "import vs reading alone",
                measured, floor, ratio, kTarget, ratio <= kTarget ? "met" : "MISSED");
  }
  fs::remove_all(folder);
  return 0;  // a missed target is printed, not failed: this machine's load changes it
}
