#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vocanto::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at pos, or 0 together with the length of the maximal
// invalid prefix (at least 1) in invalid_length.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& invalid_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  invalid_length = 1;
  if (lead < 0x80) return 1;

  std::size_t needed;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }

  for (std::size_t k = 1; k <= needed; ++k) {
    if (pos + k >= s.size()) return 0;
    const std::uint8_t b = byte(pos + k);
    const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    invalid_length = k + 1;
  }
  return needed + 1;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t invalid = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    // The learner's documents are nearly all ASCII: pass over eight such bytes at a time.
    for (std::uint64_t word; pos + sizeof word <= bytes.size(); pos += sizeof word) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if (word & 0x8080808080808080u) break;
    }
    if (pos == bytes.size()) break;
    const std::size_t n = sequence_length(bytes, pos, invalid);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string repair(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t invalid = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = sequence_length(bytes, pos, invalid);
    if (n == 0) {
      out += kReplacement;
      pos += invalid;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace vocanto::utf8
