#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace vocanto {

std::filesystem::path temporary_name(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
  return file.parent_path() / ("." + file.filename().string() + suffix);
}

bool is_temporary_name_of(std::string_view name, std::string_view document) {
  const std::string prefix = "." + std::string(document) + ".";
  return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp") &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The lock, not the writer's process id, says that the file is in use: a killed writer's lock goes
// with its descriptors at once, even while the process is a zombie that its parent has not reaped,
// and a reused process id can never make an abandoned file look alive.
std::optional<FileDescriptor> create_locked_file(const std::filesystem::path& path, int& error) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) {
    error = errno;
    return std::nullopt;
  }
  if (::flock(fd.get(), LOCK_EX) != 0) {
    error = errno;
    ::unlink(path.c_str());
    return std::nullopt;
  }
  // A cleaner may have taken the lock in the moment between the open and the flock and removed
  // the file; it is then no longer linked.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_nlink == 0) {
    error = EAGAIN;
    return std::nullopt;
  }
  return fd;
}

std::optional<std::pair<FileDescriptor, std::filesystem::path>> create_locked_temporary(
    const std::filesystem::path& file, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temporary = temporary_name(file);
    auto fd = create_locked_file(temporary, error);
    if (fd) return std::pair{std::move(*fd), std::move(temporary)};
    if (error != EAGAIN) return std::nullopt;  // a removed file is made anew, other failures are final
  }
  error = EAGAIN;
  return std::nullopt;
}

std::optional<std::string> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return system_error_text(errno);
  return std::nullopt;
}

// Readers and crashes see either the old or the new file, never a shortened one.
std::optional<std::string> replace_file(const std::filesystem::path& file, std::string_view contents) {
  int error = 0;
  auto created = create_locked_temporary(file, error);
  if (!created) return system_error_text(error);
  FileDescriptor& fd = created->first;
  const std::filesystem::path& temporary = created->second;
  const auto fail = [&](int failure) {
    ::unlink(temporary.c_str());
    return system_error_text(failure);
  };
  if (!write_all(fd.get(), contents) || ::fsync(fd.get()) != 0) return fail(errno);
  // Renamed while still locked, so that no cleaner can take the file between the rename and
  // the close; the lock goes with the descriptor.
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  if (fd.close() != 0) return system_error_text(errno);

  // The rename itself is only durable once the folder is: without this a power cut could bring
  // back the previous document after the page was told its answer was saved.
  if (auto failure = sync_directory(file.parent_path())) return failure;
  remove_abandoned_temporaries(file);
  return std::nullopt;
}

// The file is removed while this cleaner holds its lock, so a writer that was about to lock it
// finds it unlinked and makes another.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
  const std::string document = file.filename().string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (!is_temporary_name_of(entry.path().filename().string(), document)) continue;
    FileDescriptor fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    ::unlink(entry.path().c_str());
  }
}

}  // namespace vocanto
