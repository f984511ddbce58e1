#include "deck_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include "posix_file.hpp"
#include "request_path.hpp"

namespace vocanto {
namespace {

constexpr std::string_view kRequestPrefix = "/media/";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRecordingTypes{{
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
}};

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\';
  });
}

}  // namespace

bool is_safe_deck_id(std::string_view deck) {
  return !deck.empty() && deck.size() <= 64 && std::all_of(deck.begin(), deck.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_');
  });
}

std::optional<std::string_view> deck_media_content_type(std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kRecordingTypes) {
    if (extension == known) return type;
  }
  return std::nullopt;
}

std::optional<DeckMediaRequest> deck_media_for_request_path(std::string_view path) {
  if (!path.starts_with(kRequestPrefix)) return std::nullopt;
  path.remove_prefix(kRequestPrefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  // Split before decoding, so that an encoded "/" stays inside the name, where it is refused.
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return DeckMediaRequest{percent_decode_bytes(path), {}};
  return DeckMediaRequest{percent_decode_bytes(path.substr(0, slash)),
                          percent_decode_bytes(path.substr(slash + 1))};
}

DeckMediaAnswer read_deck_media(const std::filesystem::path& data_folder, const DeckMediaRequest& request) {
  const auto type = deck_media_content_type(request.name);
  if (!is_safe_deck_id(request.deck) || !type) return {400, "text/plain; charset=utf-8", nullptr};
  const auto missing = DeckMediaAnswer{404, "text/plain; charset=utf-8", nullptr};
  const auto folder = data_folder / kDeckMediaFolder / request.deck;
  // The deck's folder itself must not be a link: only files inside the data folder are served.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.get() < 0) return missing;
  FileDescriptor file(
      ::openat(directory.get(), request.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return missing;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return missing;
  auto body = read_all(file.get(), kDeckMediaMaxBytes);
  if (!body) return missing;
  return {200, std::string(*type), std::make_shared<const std::string>(std::move(*body))};
}

std::optional<std::string> remove_deck_media(const std::filesystem::path& data_folder,
                                             std::string_view deck) {
  if (!is_safe_deck_id(deck)) return "a deck id holds only letters, digits, '-' and '_'";
  const auto folder = data_folder / kDeckMediaFolder / std::string(deck);
  std::error_code error;
  // remove_all never follows a link: a link in place of the folder is removed, not its target.
  std::filesystem::remove_all(folder, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace vocanto
