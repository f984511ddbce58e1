// Serving and storage of the host's core, each against the bare system or library call it wraps,
// measured in the same run. After the Google Benchmark table it prints one line per figure with
// its ratio and target.
//
//   core_bench [--data-dir=DIR] [google benchmark flags]
//
// DIR (default: a fresh folder under the current directory) must be on the disk the learner's
// data would live on: fsync on a memory file system costs nothing and proves nothing.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.hpp"
#include "data_files.hpp"
#include "embedded_assets.hpp"

namespace {

namespace fs = std::filesystem;
using vocanto::AssetTable;

// --- Serving -----------------------------------------------------------------------------------

constexpr std::string_view kLargestEntry = "/sounds/finish.wav";
constexpr std::string_view kStartPage = "/index.html";

const AssetTable& assets() {
  static const AssetTable table = AssetTable::from_blob(vocanto::embedded_asset_blob());
  return table;
}

const AssetTable::Entry& entry_for(std::string_view key) {
  const AssetTable::Entry* entry = assets().find(key);
  if (!entry) throw std::runtime_error("the asset table has no " + std::string(key));
  return *entry;
}

// What the web view's request handler does: fallbacks, lookup, whole decompression, content type.
void BM_Serve(benchmark::State& state, std::string_view path) {
  const AssetTable& table = assets();
  for (auto _ : state) {
    auto response = table.answer(path);
    benchmark::DoNotOptimize(response);
    if (!response || response->body.size() != entry_for(path).size) state.SkipWithError("wrong answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * entry_for(path).size);
}

// The floor: one brotli call on the same stored bytes into a buffer allocated once.
void BM_BareDecode(benchmark::State& state, std::string_view path) {
  const AssetTable::Entry& entry = entry_for(path);
  std::vector<std::uint8_t> out(entry.size);
  for (auto _ : state) {
    std::size_t out_size = out.size();
    const auto result = BrotliDecoderDecompress(entry.stored.size(), reinterpret_cast<const std::uint8_t*>(entry.stored.data()),
                                                &out_size, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * entry.size);
}

// --- Storage -----------------------------------------------------------------------------------

fs::path g_data_dir;

// An AppData document of a learner who has studied 10,000 words in each mode and left 20 sessions
// open, as compact JSON text (what the page sends to write_data_file).
std::string large_app_data() {
  constexpr int kWords = 10000, kSessions = 20, kSessionCards = 30;
  const auto word = [](int i) { return "palavra de exemplo n.º " + std::to_string(i); };
  nlohmann::ordered_json progress = nlohmann::ordered_json::object(), progress_write = nlohmann::ordered_json::object();
  for (int i = 0; i < kWords; ++i) {
    progress[word(i)] = {{"lvl", i % 9}, {"next", 1765800000 + i * 37}};
    progress_write[word(i)] = {{"lvl", (i + 4) % 9}, {"next", 1765800000 + i * 53}};
  }
  nlohmann::ordered_json doc = {{"word_progress", progress}, {"word_progress_write", progress_write}};
  for (int s = 0; s < kSessions; ++s) {
    nlohmann::ordered_json cards = nlohmann::ordered_json::array();
    for (int c = 0; c < kSessionCards; ++c) cards.push_back(word(s * kSessionCards + c));
    nlohmann::ordered_json history(cards.begin(), cards.begin() + 12);
    nlohmann::ordered_json ignore(cards.begin() + 12, cards.begin() + 15);
    const std::string key = "vc_session:deck" + std::to_string(s) + ":30:" + (s % 2 ? "write" : "flash");
    doc[key] = {{"cardIds", cards}, {"history", history}, {"ignore", ignore}};
  }
  doc["vc_deck_order"] = {{"a1", 0}, {"smalltalk", 1}, {"compras", 2}, {"love", 3}, {"user_custom", 4}};
  return doc.dump();
}

const std::string& document_text() {
  static const std::string text = large_app_data();
  return text;
}

fs::path scratch_dir(const std::string& name) {
  const fs::path dir = g_data_dir / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The command as the page's write reaches it: locate, log, create the folder, write a temporary
// file, fsync, rename over the document, fsync the folder. The log line is discarded.
void BM_WriteDataFile(benchmark::State& state) {
  const fs::path dir = scratch_dir("write_data_file");
  const vocanto::DataFiles files([dir] { return std::optional<fs::path>(dir); }, [](std::string_view) {});
  const std::string& text = document_text();
  for (auto _ : state) {
    const auto result = files.write("app_data.json", text);
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
  fs::remove_all(dir);
}

// The floor: the same bytes with one write and one fsync to a file created for it.
void BM_BareWriteFsync(benchmark::State& state) {
  const fs::path dir = scratch_dir("bare_write");
  const std::string& text = document_text();
  unsigned serial = 0;
  for (auto _ : state) {
    const fs::path file = dir / ("fresh-" + std::to_string(serial++) + ".json");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    state.PauseTiming();
    ::unlink(file.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
  fs::remove_all(dir);
}

// Not a figure with a target: the bare replacement (temporary file, write, fsync, rename over the
// document), which separates what replacing costs from what the command adds around it.
void BM_BareReplace(benchmark::State& state) {
  const fs::path dir = scratch_dir("bare_replace");
  const fs::path document = dir / "app_data.json", temporary = dir / ".app_data.json.tmp";
  const std::string& text = document_text();
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temporary.c_str(), document.c_str()) != 0) {
      state.SkipWithError("replace failed");
    }
  }
  fs::remove_all(dir);
}

// A restore of an 11 MiB backup as the page makes it: the progress, the word list, the own decks
// and the review log replaced in one change of several documents.
const std::vector<vocanto::DocumentChange>& restore_set() {
  static const std::vector<vocanto::DocumentChange> set = [] {
    const auto filler = [](std::size_t bytes, char c) { return "\"" + std::string(bytes, c) + "\""; };
    return std::vector<vocanto::DocumentChange>{{"app_data.json", filler(7 << 20, 'a')},
                                                {"user_custom.json", filler(512 << 10, 'c')},
                                                {"user_decks.json", filler(2 << 20, 'd')},
                                                {"review_log.jsonl", std::string((3 << 20) / 2, 'l') + "\n"}};
  }();
  return set;
}

std::size_t restore_bytes() {
  std::size_t bytes = 0;
  for (const auto& change : restore_set()) bytes += change.contents->size();
  return bytes;
}

void BM_RestoreTransaction(benchmark::State& state) {
  const fs::path dir = scratch_dir("write_data_files");
  const vocanto::DataFiles files([dir] { return std::optional<fs::path>(dir); }, [](std::string_view) {});
  for (auto _ : state) {
    const auto result = files.change("restore", restore_set());
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * restore_bytes()));
  fs::remove_all(dir);
}

// The floor: each document of the set written with one write and one fsync to a file made for it.
void BM_BareWriteFsyncSet(benchmark::State& state) {
  const fs::path dir = scratch_dir("bare_write_set");
  unsigned serial = 0;
  for (auto _ : state) {
    for (const auto& change : restore_set()) {
      const fs::path file = dir / ("fresh-" + std::to_string(serial++));
      const std::string& text = *change.contents;
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          ::fsync(fd) != 0) {
        state.SkipWithError("write failed");
      }
      ::close(fd);
    }
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}

// --- Figures -----------------------------------------------------------------------------------

enum class Clock { cpu, wall };

struct Comparison {
  std::string what;
  std::string measured, floor;  // benchmark names
  Clock clock;
  double target;  // 0: shown for explanation only
};

// Serving is pure computation, so it is compared in CPU time, which the neighbours' load on a
// shared machine does not inflate; storage waits for the disk, so it is compared in wall time.
const std::vector<Comparison> kComparisons = {
    {"serving " + std::string(kLargestEntry), "serve/finish.wav", "bare_decode/finish.wav", Clock::cpu, 1.10},
    {"serving " + std::string(kStartPage), "serve/index.html", "bare_decode/index.html", Clock::cpu, 1.10},
    {"storage write_data_file", "write_data_file", "bare_write_fsync", Clock::wall, 1.50},
    {"  bare replacement by rename", "bare_replace", "bare_write_fsync", Clock::wall, 0},
    {"restore of 11 MiB (write_data_files)", "write_data_files", "bare_write_fsync_set", Clock::wall, 0},
};

// Figures whose target is a time of their own rather than a ratio.
const std::vector<std::pair<std::string, double>> kTimeTargetsMs = {{"write_data_files", 1000}};

// Keeps the console table and remembers each benchmark's median real time.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_ns_[{run.run_name.function_name, Clock::wall}] = run.GetAdjustedRealTime() * unit_ns(run.time_unit);
        median_ns_[{run.run_name.function_name, Clock::cpu}] = run.GetAdjustedCPUTime() * unit_ns(run.time_unit);
      }
    }
  }
  using Key = std::pair<std::string, Clock>;
  const std::map<Key, double>& medians() const { return median_ns_; }
  bool failed() const { return failed_; }

 private:
  static double unit_ns(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<Key, double> median_ns_;
  bool failed_ = false;
};

std::string format_ms(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string data_dir = (fs::current_path() / "core-bench-data").string();
  std::erase_if(args, [&](char* arg) {
    const std::string_view a(arg);
    if (!a.starts_with("--data-dir=")) return false;
    data_dir = std::string(a.substr(11));
    return true;
  });
  g_data_dir = data_dir;

  // Repetitions run interleaved, so that a neighbour's burst of work falls on both sides of a ratio.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  const auto serving = [](const char* name, std::string_view path, void (*fn)(benchmark::State&, std::string_view)) {
    benchmark::RegisterBenchmark(name, fn, path)->Unit(benchmark::kMicrosecond)->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  serving("serve/finish.wav", kLargestEntry, BM_Serve);
  serving("bare_decode/finish.wav", kLargestEntry, BM_BareDecode);
  serving("serve/index.html", kStartPage, BM_Serve);
  serving("bare_decode/index.html", kStartPage, BM_BareDecode);
  const auto storage = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)
        ->MinTime(0.3)->ReportAggregatesOnly(true);
  };
  storage("write_data_file", BM_WriteDataFile);
  storage("bare_write_fsync", BM_BareWriteFsync);
  storage("bare_replace", BM_BareReplace);
  storage("write_data_files", BM_RestoreTransaction);
  storage("bare_write_fsync_set", BM_BareWriteFsyncSet);

  FigureReporter reporter;
  fs::create_directories(g_data_dir);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(g_data_dir);

  std::printf("\nAppData document: %zu bytes; data folder: %s\n", document_text().size(), data_dir.c_str());
  std::printf("%-38s %5s %12s %12s %8s %8s\n", "figure", "clock", "measured", "floor", "ratio", "target");
  int missed = 0;
  for (const Comparison& c : kComparisons) {
    const auto m = reporter.medians().find({c.measured, c.clock}), f = reporter.medians().find({c.floor, c.clock});
    if (m == reporter.medians().end() || f == reporter.medians().end()) continue;  // filtered out
    const double ratio = m->second / f->second;
    const char* clock = c.clock == Clock::cpu ? "CPU" : "wall";
    if (c.target == 0) {
      std::printf("%-38s %5s %12s %12s %7.2fx\n", c.what.c_str(), clock, format_ms(m->second).c_str(),
                  format_ms(f->second).c_str(), ratio);
      continue;
    }
    missed += ratio > c.target;
    std::printf("%-38s %5s %12s %12s %7.2fx %7.2fx  %s\n", c.what.c_str(), clock, format_ms(m->second).c_str(),
                format_ms(f->second).c_str(), ratio, c.target, ratio <= c.target ? "met" : "MISSED");
  }
  for (const auto& [name, target_ms] : kTimeTargetsMs) {
    const auto m = reporter.medians().find({name, Clock::wall});
    if (m == reporter.medians().end()) continue;
    const bool met = m->second <= target_ms * 1e6;
    missed += !met;
    std::printf("%-38s %5s %12s %12s %8s %6.0f ms  %s\n", name.c_str(), "wall", format_ms(m->second).c_str(), "-", "-",
                target_ms, met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  std::printf(missed ? "%d target(s) missed\n" : "all targets met\n", missed);
  return reporter.failed() ? 1 : 0;
}
