#include "data_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "posix_file.hpp"
#include "utf8.hpp"

namespace vocanto {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void write_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A name no other writer uses, beside the document and hidden from casual listings.
std::filesystem::path temporary_name(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
  return file.parent_path() / ("." + file.filename().string() + suffix);
}

// Creates a fresh temporary file beside the document and holds an exclusive lock on it for as long
// as it is open. The lock, not the writer's process id, says that the file is in use: a killed
// writer's lock goes with its descriptors at once, even while the process is a zombie that its
// parent has not reaped, and a reused process id can never make an abandoned file look alive.
std::optional<std::pair<FileDescriptor, std::filesystem::path>> create_locked_temporary(
    const std::filesystem::path& file, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temporary = temporary_name(file);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      error = errno;
      return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX) != 0) {
      error = errno;
      ::unlink(temporary.c_str());
      return std::nullopt;
    }
    // A cleaner may have taken the lock in the moment between the open and the flock and removed
    // the file; it is then no longer linked, and a new one is made.
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_nlink > 0) return std::pair{std::move(fd), std::move(temporary)};
  }
  error = EAGAIN;
  return std::nullopt;
}

// Writes contents to a fresh temporary file, makes it durable, then renames it over the document,
// so that readers and crashes see either the old or the new document, never a shortened one.
std::optional<std::string> replace_file(const std::filesystem::path& directory,
                                        const std::filesystem::path& file, std::string_view contents) {
  int error = 0;
  auto created = create_locked_temporary(file, error);
  if (!created) return system_error_text(error);
  // Named members rather than a structured binding, which clang's lambdas cannot capture.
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
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return system_error_text(errno);
  return std::nullopt;
}

// The whole content of an open file, read straight into a text of the file's size (a document is
// often a megabyte: growing the text chunk by chunk would copy it several times); none on a read
// error. A file that grows meanwhile is read to its end all the same.
std::optional<std::string> read_all(int fd) {
  struct stat info {};
  const std::size_t expected =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string contents(expected + 1, '\0');  // one byte more: reaching it means the file grew
  std::size_t used = 0;
  for (;;) {
    if (used == contents.size()) contents.resize(contents.size() * 2);
    const ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<std::size_t>(n);
  }
  contents.resize(used);
  return contents;
}

// Whether an open file holds UTF-8, checked piece by piece through one buffer so that checking a
// document of a megabyte before each save allocates and copies nothing. A read error counts as
// UTF-8: there is nothing that could be kept aside.
bool holds_utf8(int fd) {
  constexpr std::size_t kPiece = 65536;
  char buffer[kPiece + 3];
  std::size_t carried = 0;  // the start of a sequence that the previous piece cut off
  for (;;) {
    const ssize_t n = ::read(fd, buffer + carried, kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) return utf8::is_valid({buffer, carried});
    const std::size_t total = carried + static_cast<std::size_t>(n);
    // A lead byte among the last three may begin a sequence that goes on in the next piece.
    std::size_t cut = total;
    for (std::size_t back = 1; back <= 3 && back <= total; ++back) {
      const auto byte = static_cast<unsigned char>(buffer[total - back]);
      if ((byte & 0xC0) == 0x80) continue;
      if (byte >= 0xC0) cut = total - back;
      break;
    }
    if (!utf8::is_valid({buffer, cut})) return false;
    carried = total - cut;
    std::memmove(buffer, buffer + cut, carried);
  }
}

// The page cannot read a document that is not UTF-8 and starts from its defaults, so it cannot
// keep that document aside as it does with one it cannot parse. The host does it for the page:
// before such a document is replaced, its bytes are kept under "<name>.corrupt-<unix seconds>".
std::optional<std::string> keep_undecodable_document(const std::filesystem::path& directory,
                                                     const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || holds_utf8(fd.get()) || ::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  const auto old = read_all(fd.get());
  if (!old) return std::nullopt;
  const std::string base = file.string() + ".corrupt-" + std::to_string(::time(nullptr));
  std::filesystem::path backup = base;
  for (int n = 1; std::filesystem::exists(backup); ++n) backup = base + "-" + std::to_string(n);
  return replace_file(directory, backup, *old);
}

// A writer killed between creating its temporary file and the rename leaves that file behind.
// Each write of a document removes the temporary files of its earlier writers that nobody holds
// locked any more. The file is removed while this cleaner holds its lock, so a writer that was
// about to lock it finds it unlinked and makes another.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
  const std::string prefix = "." + file.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    FileDescriptor fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    ::unlink(entry.path().c_str());
  }
}

}  // namespace

UserDirectories UserDirectories::from_process() {
  UserDirectories dirs{env("XDG_DATA_HOME"), env("HOME")};
  if (dirs.home.empty()) {
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      dirs.home = found->pw_dir;
    }
  }
  return dirs;
}

std::optional<std::filesystem::path> data_directory(const UserDirectories& dirs,
                                                    std::string_view identifier) {
  std::filesystem::path base;
  if (!dirs.xdg_data_home.empty() && dirs.xdg_data_home.front() == '/') {
    base = dirs.xdg_data_home;
  } else if (!dirs.home.empty()) {
    base = std::filesystem::path(dirs.home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / identifier;
}

std::string quoted_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::optional<std::string> refuse_document_name(std::string_view name) {
  if (name.empty()) return "file name is empty";
  if (name == "." || name == "..") return "file name \"" + std::string(name) + "\" names a directory";
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "file name must not contain \"/\", \"\\\" or NUL";
  }
  return std::nullopt;
}

DataFiles::DataFiles(Locator locate, LogSink log)
    : locate_(std::move(locate)), log_(log ? std::move(log) : LogSink(write_to_stderr)) {}

std::optional<DataFiles::Target> DataFiles::locate(std::string_view name, std::string& error) const {
  if (const auto reason = refuse_document_name(name)) {
    error = "path: " + *reason;
    return std::nullopt;
  }
  const auto directory = locate_();
  if (!directory) {
    error = "path: unknown path";
    return std::nullopt;
  }
  return Target{*directory, *directory / name};
}

CommandResult DataFiles::read(std::string_view name) const {
  std::string error;
  const auto target = locate(name, error);
  if (!target) return CommandResult::failure(error);
  log_("[read_data_file] path: " + quoted_path(target->file.string()) + "\n");

  FileDescriptor fd(::open(target->file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return CommandResult::failure("read: " + system_error_text(errno));
  auto contents = read_all(fd.get());
  if (!contents) return CommandResult::failure("read: " + system_error_text(errno));
  if (!utf8::is_valid(*contents)) return CommandResult::failure("read: stream did not contain valid UTF-8");
  return CommandResult::success(std::move(*contents));
}

CommandResult DataFiles::write(std::string_view name, std::string_view contents) const {
  std::string error;
  const auto target = locate(name, error);
  if (!target) return CommandResult::failure(error);
  log_("[write_data_file] path: " + quoted_path(target->file.string()) + "\n");

  std::error_code ec;
  std::filesystem::create_directories(target->directory, ec);
  if (ec) return CommandResult::failure("create dir: " + system_error_text(ec.value()));
  if (const auto failure = keep_undecodable_document(target->directory, target->file)) {
    return CommandResult::failure("write: the unreadable document could not be kept aside: " + *failure);
  }
  if (const auto failure = replace_file(target->directory, target->file, contents)) {
    return CommandResult::failure("write: " + *failure);
  }
  remove_abandoned_temporaries(target->file);
  return CommandResult::success();
}

CommandResult DataFiles::read_log(std::string_view name) const {
  std::string error;
  const auto target = locate(name, error);
  if (!target) return CommandResult::failure(error);
  log_("[read_log_file] path: " + quoted_path(target->file.string()) + "\n");

  FileDescriptor fd(::open(target->file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return CommandResult::failure("read: " + system_error_text(errno));
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return CommandResult::failure("read: " + system_error_text(errno));
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  if (utf8::is_valid(contents)) return CommandResult::success(std::move(contents));
  return CommandResult::success(utf8::repair(contents));
}

CommandResult DataFiles::append_line(std::string_view name, std::string_view line) const {
  std::string error;
  const auto target = locate(name, error);
  if (!target) return CommandResult::failure(error);
  // One call adds exactly one record: a line break inside would split it into two.
  if (line.empty()) return CommandResult::failure("append: the line is empty");
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return CommandResult::failure("append: the line must not hold a line break");
  }
  log_("[append_log_line] path: " + quoted_path(target->file.string()) + "\n");

  std::error_code ec;
  std::filesystem::create_directories(target->directory, ec);
  if (ec) return CommandResult::failure("create dir: " + system_error_text(ec.value()));

  bool created = false;
  FileDescriptor fd(::open(target->file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) {
    fd = FileDescriptor(::open(target->file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    created = true;
  }
  if (fd.get() < 0) return CommandResult::failure("append: " + system_error_text(errno));

  // A line cut short by a crash has no line break yet: it gets one first, so that it stays as it
  // was (the reader skips it) and the new line starts a line of its own.
  std::string record;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return CommandResult::failure("append: " + system_error_text(errno));
  if (!S_ISREG(status.st_mode)) return CommandResult::failure("append: not a regular file");
  if (status.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, status.st_size - 1) != 1) {
      return CommandResult::failure("append: " + system_error_text(errno));
    }
    if (last != '\n') record += '\n';
  }
  record.append(line);
  record += '\n';
  if (!write_all(fd.get(), record) || ::fdatasync(fd.get()) != 0) {
    return CommandResult::failure("append: " + system_error_text(errno));
  }
  if (fd.close() != 0) return CommandResult::failure("append: " + system_error_text(errno));
  // A new file's name is only durable once its folder is.
  if (created) {
    FileDescriptor dir(::open(target->directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
      return CommandResult::failure("append: " + system_error_text(errno));
  }
  return CommandResult::success();
}

}  // namespace vocanto
