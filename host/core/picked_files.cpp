#include "picked_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "posix_file.hpp"
#include "utf8.hpp"

namespace vocanto {
namespace {

// A reason of the host's own names its code; a system error's code comes with its number.
CommandResult open_failure(std::string_view reason, std::string code = {}) {
  return CommandResult::failure(std::string(kOpenFileError) + std::string(reason), std::move(code));
}

CommandResult save_failure(std::string_view reason, std::string code = {}) {
  return CommandResult::failure(std::string(kSaveFileError) + std::string(reason), std::move(code));
}

}  // namespace

std::optional<PickedFileKind> picked_file_kind(std::string_view name) {
  if (name == "table") return PickedFileKind::table;
  if (name == "backup") return PickedFileKind::backup;
  return std::nullopt;
}

CommandResult read_picked_file(const std::filesystem::path& file, PickedFileKind kind) {
  // Opened without waiting: a FIFO or a device would otherwise hold the worker until a writer
  // came. Only a regular file is read, and its reads never wait on the flag.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return open_failure(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return open_failure(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return open_failure("not a regular file", "not_regular");
  // Checked before reading and again while reading: the file may grow in between.
  const auto too_large = [] { return open_failure("the file is larger than 20 MiB", "too_large"); };
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPickedFileBytes) return too_large();

  auto read = read_all(fd.get(), kMaxPickedFileBytes);
  if (!read) return errno == EFBIG ? too_large() : open_failure(system_error_text(errno));
  std::string contents = std::move(*read);
  const bool text = utf8::is_valid(contents) && contents.find('\0') == std::string::npos;
  if (kind != PickedFileKind::table) {
    if (!text) return open_failure("the file is not UTF-8 text", "not_text");
    return CommandResult::success(std::move(contents));
  }
  // A word list always comes with its file's name, which becomes the new deck's title.
  nlohmann::json reply = {{"name", file.filename().string()}};
  if (text) {
    reply["text"] = std::move(contents);
  } else {
    const std::unique_ptr<gchar, decltype(&g_free)> base64(
        g_base64_encode(reinterpret_cast<const guchar*>(contents.data()), contents.size()), &g_free);
    reply["bytes"] = base64.get();
  }
  return CommandResult::success(std::string(kPickedWordListMark) +
                                reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// The file a chosen name finally stands for: a symbolic link is followed (also one whose target
// does not exist yet) so that saving onto it writes the file it points to instead of replacing
// the link. None when the links go round in a circle.
std::optional<std::filesystem::path> followed_links(std::filesystem::path file) {
  constexpr int kMaxLinks = 40;  // as the kernel allows when it resolves a path
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(file, ec)) return file;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) return std::nullopt;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return std::nullopt;
}

}  // namespace

CommandResult write_picked_file(const std::filesystem::path& chosen, std::string_view contents) {
  if (chosen.filename().empty()) return save_failure("no file name");
  const auto file = followed_links(chosen);
  if (!file) return save_failure(system_error_text(ELOOP));
  // A file that is there keeps its permissions; anything but a regular file is not replaced.
  struct stat existing {};
  const bool exists = ::stat(file->c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return save_failure("not a regular file", "not_regular");

  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const std::filesystem::path temporary =
      file->parent_path() / ("." + file->filename().string() + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return save_failure(system_error_text(errno));
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return save_failure(system_error_text(error));
  };
  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), file->c_str()) != 0) return fail(errno);
  // The learner sees the name they chose, the link's, never the folder.
  return CommandResult::success(chosen.filename().string());
}

}  // namespace vocanto
