#include "picked_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "posix_file.hpp"
#include "utf8.hpp"

namespace vocanto {
namespace {

CommandResult open_failure(std::string_view reason) {
  return CommandResult::failure(std::string(kOpenFileError) + std::string(reason));
}

CommandResult save_failure(std::string_view reason) {
  return CommandResult::failure(std::string(kSaveFileError) + std::string(reason));
}

}  // namespace

std::optional<PickedFileKind> picked_file_kind(std::string_view name) {
  if (name == "table") return PickedFileKind::table;
  if (name == "backup") return PickedFileKind::backup;
  return std::nullopt;
}

CommandResult read_picked_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return open_failure(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return open_failure(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return open_failure("not a regular file");
  // Checked before reading and again while reading: the file may grow in between.
  const auto too_large = [] { return open_failure("the file is larger than 20 MiB"); };
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPickedFileBytes) return too_large();

  auto read = read_all(fd.get(), kMaxPickedFileBytes);
  if (!read) return errno == EFBIG ? too_large() : open_failure(system_error_text(errno));
  std::string contents = std::move(*read);
  if (!utf8::is_valid(contents) || contents.find('\0') != std::string::npos) {
    return open_failure("the file is not UTF-8 text");
  }
  return CommandResult::success(std::move(contents));
}

CommandResult write_picked_file(const std::filesystem::path& file, std::string_view contents) {
  if (file.filename().empty()) return save_failure("no file name");
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const std::filesystem::path temporary =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "-" +
                            std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return save_failure(system_error_text(errno));
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return save_failure(system_error_text(error));
  };
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  return CommandResult::success(file.filename().string());
}

}  // namespace vocanto
