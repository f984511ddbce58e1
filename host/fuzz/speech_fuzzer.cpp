// The two ends of speaking a text: the text (as it arrives in a request path) turned into the
// voice's input, and the voice's output turned into the WAV the page plays. The first byte of an
// input picks the end; the rest is the text or the output.
//
// Properties: accepted input is UTF-8 without control characters and cannot open phoneme notation
// of its own; accepted audio is a canonical 16-bit PCM WAV whose sizes match its length, and
// checking it again gives the same bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "speech.hpp"
#include "utf8.hpp"

namespace {

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

const vocanto::PronunciationList& list() {
  // A few entries of the real list are enough to reach the replacement path; the whole list
  // makes the check below slower without reaching new code.
  static const vocanto::PronunciationList pronunciations =
      vocanto::PronunciationList::parse("vou\tv'o\nestá\tySt'a\nàs\t'az\npouco\tp'okU\n");
  return pronunciations;
}

void check_input(std::string_view text) {
  const vocanto::CommandResult result = vocanto::speech_input(text, list());
  if (!result.ok) {
    FUZZ_REQUIRE(result.error.starts_with("speech: "), "a refusal carries the speech prefix");
    return;
  }
  const std::string& input = *result.value;
  FUZZ_REQUIRE(vocanto::utf8::is_valid(input), "the voice's input is UTF-8");
  // Remove the notation that the list put in; what is left must hold no bracket and no control.
  std::string rest;
  for (std::size_t i = 0; i < input.size();) {
    if (input.compare(i, 2, "[[") == 0) {
      const std::size_t close = input.find("]]", i + 2);
      FUZZ_REQUIRE(close != std::string::npos, "phoneme notation is closed");
      i = close + 2;
      continue;
    }
    rest.push_back(input[i++]);
  }
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_REQUIRE(c != '[' && c != ']', "no bracket of the text reaches the voice");
    FUZZ_REQUIRE(byte >= 0x20 && byte != 0x7F, "no control character reaches the voice");
  }
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    const auto lead = static_cast<unsigned char>(rest[i]), next = static_cast<unsigned char>(rest[i + 1]);
    FUZZ_REQUIRE(!(lead == 0xC2 && next >= 0x80 && next <= 0x9F), "no C1 control reaches the voice");
  }
  FUZZ_REQUIRE(
      rest.find("\xE2\x80\xA8") == std::string::npos && rest.find("\xE2\x80\xA9") == std::string::npos,
      "no line or paragraph separator reaches the voice");
}

void check_output(std::string_view output) {
  const vocanto::CommandResult result = vocanto::wav_from_child_output(output);
  if (!result.ok) {
    FUZZ_REQUIRE(result.error.starts_with("speech: "), "a refusal carries the speech prefix");
    return;
  }
  const std::string& wav = *result.value;
  FUZZ_REQUIRE(wav.size() > 44, "the audio has samples");
  FUZZ_REQUIRE(wav.size() - 44 <= output.size(), "no sample is made up");
  FUZZ_REQUIRE(u32_at(wav, 4) == wav.size() - 8, "the RIFF size matches");
  FUZZ_REQUIRE(u32_at(wav, 40) == wav.size() - 44, "the data size matches");
  const vocanto::CommandResult again = vocanto::wav_from_child_output(wav);
  FUZZ_REQUIRE(again.ok && *again.value == wav, "checking the audio again changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    check_output(bytes);
  } else {
    // The text as the page sends it: percent-encoded in the request path.
    static const char kHex[] = "0123456789ABCDEF";
    std::string path = "/speech/";
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    }
    path += ".wav";
    const auto text = vocanto::speech_text_for_request_path(path);
    FUZZ_REQUIRE(text && *text == bytes, "the request path carries the text byte for byte");
    check_input(*text);
  }
  return 0;
}
