#include "failure_code.hpp"

#include <cerrno>
#include <charconv>
#include <utility>

namespace vocanto {

std::string_view system_error_code(int error) {
  switch (error) {
    case ENOENT:
      return "not_found";
    case ENOTDIR:
      return "not_folder";
    case EPERM:
    case EACCES:
      return "permission";
    case EIO:
      return "io";
    case EISDIR:
      return "is_folder";
    case EFBIG:
      return "file_too_large";
    case ENOSPC:
    case EDQUOT:
      return "disk_full";
    case EROFS:
      return "read_only";
    case ENAMETOOLONG:
      return "name_too_long";
    case ELOOP:
      return "link_loop";
    default:
      return "system";
  }
}

namespace {

// The number of a text that ends in " (os error N)", as system_error_text writes it; 0 otherwise.
int trailing_error_number(std::string_view text) {
  constexpr std::string_view kOpen = " (os error ";
  if (!text.ends_with(')')) return 0;
  const auto open = text.rfind(kOpen);
  if (open == std::string_view::npos) return 0;
  const std::string_view digits = text.substr(open + kOpen.size(), text.size() - 1 - open - kOpen.size());
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() && number > 0 ? number : 0;
}

// The sync folder's words for the problems a learner can fix (see sync_problem_text), by the
// code of the system error each stands for.
constexpr std::pair<std::string_view, std::string_view> kSyncProblemWords[] = {
    {"the folder is missing (is its disk attached?)", "not_found"},
    {"it is not a folder", "not_folder"},
    {"the disk is full", "disk_full"},
    {"the disk is read-only", "read_only"},
    {"the folder is read-only for you", "permission"},
    {"it is a link, and links in the sync folder are not followed", "link_loop"},
};

}  // namespace

std::string_view failure_code_of(std::string_view error) {
  if (const int number = trailing_error_number(error)) return system_error_code(number);
  for (const auto& [words, code] : kSyncProblemWords) {
    if (error.ends_with(words)) return code;
  }
  return "failed";
}

}  // namespace vocanto
