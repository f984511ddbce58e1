// Recordings copied out of a package into a deck's media folder, whole or not at all.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "anki_package.hpp"
#include "anki_package_archive.hpp"
#include "deck_media.hpp"
#include "posix_file.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using anki_detail::PackageArchive;
using anki_detail::PackageError;

MediaFailure write_failure(int error) {
  return {anki_detail::system_code(error), "cannot write the recording: " + system_error_text(error)};
}

constexpr std::array<std::string_view, 5> kRecordingExtensions = {"mp3", "ogg", "oga", "opus", "wav"};

// The recordings' files, created and written on a thread of their own while the package is read:
// inflating or decoding an entry and creating its file cost about the same, so the one overlaps
// the other. At most kQueuedBytes of read recordings wait for it. The thread throws nothing: a file
// it cannot write is reported by key.
class RecordingWriter {
 public:
  struct Written {
    std::string key;
    std::string name;
  };

  explicit RecordingWriter(fs::path folder) : folder_(std::move(folder)), thread_([this] { run(); }) {}
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter() { finish(); }

  void push(std::string key, std::string name, std::string bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_bytes_ < kQueuedBytes || queue_.empty(); });
    queued_bytes_ += bytes.size();
    queue_.push_back({{std::move(key), std::move(name)}, std::move(bytes)});
    ready_.notify_one();
  }

  // Waits until every file pushed is written or has failed.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // After finish: what was written, and key -> reason for what was not.
  std::vector<Written>& written() { return written_; }
  std::map<std::string, MediaFailure>& failed() { return failed_; }

 private:
  static constexpr std::size_t kQueuedBytes = 16u << 20;
  struct Job {
    Written file;
    std::string bytes;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= job.bytes.size();
      }
      room_.notify_one();
      const int error = write_file(job);
      const std::lock_guard lock(mutex_);
      try {
        if (error != 0) {
          failed_[job.file.key] = write_failure(error);
        } else {
          written_.push_back(std::move(job.file));
        }
      } catch (const std::bad_alloc&) {
        ::unlink((folder_ / job.file.name).c_str());  // not reported, so not kept
      }
    }
  }

  // 0, or the system's error number.
  int write_file(const Job& job) const noexcept {
    try {
      const fs::path file = folder_ / job.file.name;
      FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd.get() >= 0 && write_all(fd.get(), job.bytes) && fd.close() == 0) return 0;
      const int error = errno;
      if (error != EEXIST) ::unlink(file.c_str());
      return error;
    } catch (...) {
      return ENOMEM;
    }
  }

  fs::path folder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::vector<Written> written_;
  std::map<std::string, MediaFailure> failed_;
  std::thread thread_;  // last: it starts once everything it uses is there
};

// Recordings written under their final names into a private folder beside the deck's media
// folder, all flushed to disk with one sync of the file system (one flush per file would make an
// import of thousands take minutes), and only then moved in: the whole folder with one rename when
// the deck has no recordings yet, file by file when it has. A crash leaves whole recordings or none,
// never half of one. The private folder is removed however the copy ends; what a crash leaves of it,
// hidden as ".<deck>.import-XXXXXX", the next start removes (remove_abandoned_media_folders).
class StagedFiles {
 public:
  explicit StagedFiles(fs::path target) : target_(std::move(target)) {
    std::error_code error;
    fs::create_directories(target_.parent_path(), error);
    if (error)
      throw PackageError(anki_detail::system_code(error.value()),
                         "cannot create the media folder: " + system_error_text(error.value()));
    int made = 0;
    auto folder =
        create_staging_folder(target_.parent_path(), target_.filename().string(), kImportFolderKind, made);
    if (!folder)
      throw PackageError(anki_detail::system_code(made),
                         "cannot create the media folder: " + system_error_text(made));
    lock_ = std::move(folder->lock);
    staging_ = std::move(folder->path);
    try {
      writer_.emplace(staging_);
    } catch (...) {
      fs::remove_all(staging_, error);
      throw;
    }
  }
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles() {
    writer_.reset();  // its thread ends before the folder it writes into goes
    std::error_code ignored;
    if (!staging_.empty()) fs::remove_all(staging_, ignored);
  }

  // Reads the entry and hands it to the writer, under the name it gets in the deck's folder.
  void stage(const std::string& key, const std::string& name, PackageArchive& archive, zip_uint64_t index,
             std::uint64_t cap) {
    std::string bytes;
    archive.stream(index, archive.layout() == AnkiLayout::current, cap, "the recording",
                   [&](const char* data, std::size_t size) { bytes.append(data, size); });
    writer_->push(key, name, std::move(bytes));
  }

  // Flushes every staged file and moves them into the deck's folder.
  void commit(CopiedMedia& copied) {
    writer_->finish();
    for (auto& [key, reason] : writer_->failed()) copied.failed[key] = std::move(reason);
    for (auto& file : writer_->written()) staged_.push_back({std::move(file.key), std::move(file.name)});
    if (staged_.empty()) return;
    const auto failure = [] { return write_failure(errno); };
    {
      const FileDescriptor folder(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder.get() < 0 || ::syncfs(folder.get()) != 0) {
        // Without a sync of the file system, each file is flushed on its own.
        std::erase_if(staged_, [&](const Staged& file) {
          const FileDescriptor fd(::open((staging_ / file.name).c_str(), O_RDONLY | O_CLOEXEC));
          if (fd.get() >= 0 && ::fdatasync(fd.get()) == 0) return false;
          copied.failed[file.key] = failure();
          return true;
        });
        if (folder.get() >= 0) ::fsync(folder.get());
      }
    }
    // A deck without recordings: the folder becomes the deck's (rename replaces an empty folder).
    if (::rename(staging_.c_str(), target_.c_str()) == 0) {
      staging_.clear();
      for (const auto& file : staged_) copied.stored[file.key] = file.name;
      sync_folder(target_.parent_path());
      return;
    }
    std::error_code error;
    fs::create_directories(target_, error);
    for (const auto& file : staged_) {
      if (::rename((staging_ / file.name).c_str(), (target_ / file.name).c_str()) != 0) {
        copied.failed[file.key] = failure();
      } else {
        copied.stored[file.key] = file.name;
      }
    }
    sync_folder(target_);
  }

 private:
  struct Staged {
    std::string key;
    std::string name;
  };

  static void sync_folder(const fs::path& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
  }

  fs::path target_;
  fs::path staging_;         // empty once it became the deck's folder
  FileDescriptor lock_{-1};  // on the private folder: the cleaner at start leaves it alone while held
  std::vector<Staged> staged_;
  std::optional<RecordingWriter> writer_;
};

}  // namespace

std::optional<std::string> stored_recording_name(std::string_view media_name) {
  if (refuse_media_name(media_name)) return std::nullopt;
  const auto dot = media_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(media_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(kRecordingExtensions.begin(), kRecordingExtensions.end(), extension) ==
      kRecordingExtensions.end()) {
    return std::nullopt;
  }
  std::string stem;
  for (const unsigned char c : media_name.substr(0, dot)) {
    if (stem.size() >= 60) break;
    stem += (std::isalnum(c) || c == '-' || c == '_') && c < 0x80 ? static_cast<char>(c) : '_';
  }
  // FNV-1a over the whole name: "a b.mp3" and "a_b.mp3" keep files of their own.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : media_name) hash = (hash ^ c) * 0x100000001b3ull;
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag;
  for (int shift = 60; shift >= 32; shift -= 4) tag += hex[(hash >> shift) & 15];
  return stem + "-" + tag + "." + extension;
}

CopyMediaResult copy_anki_recordings(const fs::path& file, const std::vector<std::string>& names,
                                     const fs::path& target, const AnkiLimits& limits) {
  try {
    PackageArchive archive(file, limits);
    std::vector<AnkiMedia> media;
    std::vector<std::string> refused;
    archive.read_media(media, refused);
    std::unordered_map<std::string, const AnkiMedia*> by_name;
    for (const auto& item : media) by_name.emplace(item.name, &item);

    CopiedMedia copied;
    StagedFiles staged(target);
    std::set<std::string_view> asked;
    for (const auto& name : names) {
      if (!asked.insert(name).second) continue;  // named twice, copied once
      const auto stored = stored_recording_name(name);
      const auto found = by_name.find(name);
      if (!stored) {
        copied.failed[name] = {anki_code::not_recording,
                               "not a recording (mp3, ogg, opus or wav) or a refused name"};
      } else if (found == by_name.end() || !found->second->present) {
        copied.failed[name] = {anki_code::not_in_package, "not in the package"};
      } else {
        try {
          staged.stage(name, *stored, archive, *archive.locate(found->second->entry),
                       limits.media_file_bytes);
        } catch (const PackageError& failure) {
          copied.failed[name] = {failure.code(), failure.what()};
        }
      }
    }
    staged.commit(copied);
    return {std::move(copied), {}, {}};
  } catch (const std::exception&) {
    auto [error, code] = anki_detail::current_refusal();
    return {std::nullopt, std::move(error), std::move(code)};
  }
}

}  // namespace vocanto
