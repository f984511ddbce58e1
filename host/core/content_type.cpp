/*
 * Picks a served file's MIME type from its leading bytes and, when they match no signature, from
 * the extension in its key. The result views a string literal, so it outlives both arguments.
 */
#include "content_type.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace vocanto {
namespace {

constexpr std::string_view kMpeg = "audio/mpeg";
constexpr std::string_view kWav = "audio/x-wav";
constexpr std::string_view kWoff = "application/font-woff";
constexpr std::string_view kSfnt = "application/font-sfnt";

std::optional<std::string_view> sniff(std::string_view data) {
  // Plain char may be signed, and 0xFF would then compare as -1.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  if (data.starts_with("ID3")) return kMpeg;
  // A bare MPEG audio frame: 11 sync bits, then a layer field that is not "reserved".
  if (data.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 && (byte(1) & 0x06) != 0) return kMpeg;
  // RIFF wraps other formats too, so the name at offset 8 decides; the size test keeps substr from
  // throwing.
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WAVE") return kWav;
  if (data.starts_with("wOFF") || data.starts_with("wOF2")) return kWoff;
  // Without the length the view would end at the first NUL and, being empty, match any data.
  if (data.starts_with(std::string_view("\x00\x01\x00\x00", 4)) || data.starts_with("OTTO")) return kSfnt;
  return std::nullopt;
}

std::string_view by_extension(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".mp3", kMpeg},
      {".wav", kWav},
      {".woff", kWoff},
      {".woff2", kWoff},
      {".ttf", kSfnt},
  }};
  // A dot in a folder must not count: "v1.2/page" has no extension.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return type;
    }
  }
  // Reached without a dot or a table match; case matters, so ".MP3" ends here.
  return "text/html";
}

}  // namespace

std::string_view content_type_for(std::string_view key, std::string_view data) {
  if (const auto sniffed = sniff(data)) return *sniffed;
  return by_extension(key);
}

}  // namespace vocanto
