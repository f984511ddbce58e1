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
#include <mutex>
#include <random>
#include <shared_mutex>
#include <utility>

#include "atomic_file.hpp"
#include "document_name.hpp"
#include "failure_code.hpp"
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
std::optional<std::string> keep_undecodable_document(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || holds_utf8(fd.get()) || ::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  const auto old = read_all(fd.get());
  if (!old) return std::nullopt;
  const std::string base = file.string() + ".corrupt-" + std::to_string(::time(nullptr));
  std::filesystem::path backup = base;
  for (int n = 1; std::filesystem::exists(backup); ++n) backup = base + "-" + std::to_string(n);
  return replace_file(backup, *old);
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

// Single documents change side by side (each is replaced atomically on its own, and the page
// orders the changes of one document); a change of several documents and the recovery at start
// hold the store alone, so that no read sees it half done and no append lands in a journal that
// it is replacing.
struct DataFiles::Shared {
  std::shared_mutex lock;
  std::once_flag recovered;
  std::mutex notice_lock;
  std::optional<StoreRecoveryNotice> notice;
};

DataFiles::DataFiles(Locator locate, LogSink log)
    : locate_(std::move(locate)),
      log_(log ? std::move(log) : LogSink(write_to_stderr)),
      shared_(std::make_shared<Shared>()) {}

void DataFiles::recover() const {
  std::call_once(shared_->recovered, [this] {
    const auto directory = locate_();
    if (!directory) return;
    std::unique_lock exclusive(shared_->lock);
    auto notice = recover_document_changes(*directory);
    if (!notice) return;
    log_("[recover_data_files] " + notice->to_json() + "\n");
    std::lock_guard guard(shared_->notice_lock);
    shared_->notice = std::move(notice);
  });
}

std::optional<std::string> DataFiles::take_recovery_notice() const {
  recover();
  std::lock_guard guard(shared_->notice_lock);
  auto notice = std::exchange(shared_->notice, std::nullopt);
  if (!notice) return std::nullopt;
  return notice->to_json();
}

std::optional<DataFiles::Target> DataFiles::locate(std::string_view name, CommandResult& failure) const {
  if (const auto reason = refuse_document_name(name)) {
    failure = CommandResult::failure("path: " + *reason, "bad_name");
    return std::nullopt;
  }
  const auto directory = locate_();
  if (!directory) {
    failure = CommandResult::failure("path: unknown path", "no_data_folder");
    return std::nullopt;
  }
  return Target{*directory, *directory / name};
}

CommandResult DataFiles::read(std::string_view name) const {
  recover();
  std::shared_lock shared(shared_->lock);
  CommandResult refused;
  const auto target = locate(name, refused);
  if (!target) return refused;
  log_("[read_data_file] path: " + quoted_path(target->file.string()) + "\n");

  FileDescriptor fd(::open(target->file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return CommandResult::failure("read: " + system_error_text(errno));
  auto contents = read_all(fd.get());
  if (!contents) return CommandResult::failure("read: " + system_error_text(errno));
  if (!utf8::is_valid(*contents))
    return CommandResult::failure("read: stream did not contain valid UTF-8", "not_text");
  return CommandResult::success(std::move(*contents));
}

CommandResult DataFiles::write(std::string_view name, std::string_view contents) const {
  recover();
  std::shared_lock shared(shared_->lock);
  CommandResult refused;
  const auto target = locate(name, refused);
  if (!target) return refused;
  log_("[write_data_file] path: " + quoted_path(target->file.string()) + "\n");

  std::error_code ec;
  std::filesystem::create_directories(target->directory, ec);
  if (ec) return CommandResult::failure("create dir: " + system_error_text(ec.value()));
  if (const auto failure = keep_undecodable_document(target->file)) {
    return CommandResult::failure("write: the unreadable document could not be kept aside: " + *failure);
  }
  if (const auto failure = replace_file(target->file, contents)) {
    return CommandResult::failure("write: " + *failure);
  }
  return CommandResult::success();
}

CommandResult DataFiles::read_log(std::string_view name) const {
  recover();
  std::shared_lock shared(shared_->lock);
  CommandResult refused;
  const auto target = locate(name, refused);
  if (!target) return refused;
  log_("[read_log_file] path: " + quoted_path(target->file.string()) + "\n");

  FileDescriptor fd(::open(target->file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return CommandResult::failure("read: " + system_error_text(errno));
  auto contents = read_all(fd.get());
  if (!contents) return CommandResult::failure("read: " + system_error_text(errno));
  if (utf8::is_valid(*contents)) return CommandResult::success(std::move(*contents));
  return CommandResult::success(utf8::repair(*contents));
}

CommandResult DataFiles::append_line(std::string_view name, std::string_view line) const {
  recover();
  std::shared_lock shared(shared_->lock);
  CommandResult refused;
  const auto target = locate(name, refused);
  if (!target) return refused;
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

CommandResult DataFiles::change(std::string_view kind, const std::vector<DocumentChange>& changes) const {
  if (const auto reason = refuse_document_changes(kind, changes)) {
    const bool name_refused =
        is_transaction_kind(kind) && !changes.empty() && changes.size() <= kMaxTransactionDocuments;
    return name_refused ? CommandResult::failure("path: " + *reason, "bad_name")
                        : CommandResult::failure("write: " + *reason);
  }
  const auto directory = locate_();
  if (!directory) return CommandResult::failure("path: unknown path", "no_data_folder");
  recover();
  std::unique_lock exclusive(shared_->lock);
  for (const auto& change : changes) {
    log_("[write_data_files] path: " + quoted_path((*directory / change.name).string()) + "\n");
  }

  std::error_code ec;
  std::filesystem::create_directories(*directory, ec);
  if (ec) return CommandResult::failure("create dir: " + system_error_text(ec.value()));
  // A change that committed but could not be finished in this run is finished before the next.
  if (std::filesystem::symlink_status(*directory / kTransactionRecordName, ec).type() !=
      std::filesystem::file_type::not_found) {
    const auto notice = recover_document_changes(*directory);
    if (notice && notice->outcome == "failed") {
      return CommandResult::failure("write: an earlier change could not be finished: " + notice->detail);
    }
  }
  for (const auto& change : changes) {
    if (const auto failure = keep_undecodable_document(*directory / change.name)) {
      return CommandResult::failure("write: the unreadable document could not be kept aside: " + *failure);
    }
  }
  if (const auto failure = change_documents(*directory, kind, changes)) {
    return CommandResult::failure("write: " + *failure);
  }
  return CommandResult::success();
}

}  // namespace vocanto
