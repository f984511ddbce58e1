/*
 * Turns a text into WAV audio through a child process and keeps the results in memory. speak looks
 * in the cache and among the running syntheses; for a new text, speech_input prepares the child's
 * input, synthesise runs the child, wav_from_child_output rebuilds its WAV and remember stores it.
 * mutex_ guards the cache, the running entries and the unavailable flag, and is not held while the
 * child runs. Text is checked as UTF-8 before GLib's character functions walk it, since they
 * expect valid input.
 */
#include "speech.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "request_path.hpp"
#include "utf8.hpp"

namespace vocanto {
namespace {

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};

void append_code_point(std::string& out, gunichar c) {
  // Room for the six bytes that g_unichar_to_utf8 may write. It adds no terminator, so its
  // returned length sets how much is appended.
  char bytes[6];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

// Characters the voice must never see as they are: control characters (which espeak-ng reads
// as embedded commands), line and paragraph separators, and the brackets of its phoneme notation.
bool becomes_space(gunichar c) {
  if (c == '[' || c == ']') return true;
  const GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// Little-endian, as WAV stores its numbers: the bytes 22 56 00 00 (hex) give 0x5622 = 22050. The
// caller makes sure that four bytes exist at that place.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) {
    // Through unsigned char first, or a byte from 0x80 up would be sign-extended where char is
    // signed and fill the upper bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void write_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void write_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

struct PcmFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
  // Bytes per sample frame: 2 channels of 16 bits give 4.
  std::uint16_t block_align() const { return static_cast<std::uint16_t>(channels * bits / 8); }
};

}  // namespace

std::vector<std::string> speech_arguments() {
  return {std::string(kSpeechProgram),
          "-v",
          std::string(kSpeechVoice),
          "-s",
          std::to_string(kSpeechWordsPerMinute),
          "-p",
          std::to_string(kSpeechPitch),
          "-b",
          "1",  // the input is UTF-8
          "--stdin",
          "--stdout"};
}

PronunciationList PronunciationList::parse(std::string_view text) {
  PronunciationList list;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    // The carriage return is included so that lines ending in CR LF parse the same.
    const auto blank = " \t\r";
    const std::size_t first = line.find_first_not_of(blank);
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(blank) - first + 1);
    if (line.starts_with('#')) continue;

    const std::size_t gap = line.find_first_of(" \t");
    const std::size_t phonemes_at = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
    const std::string_view phonemes =
        phonemes_at == std::string_view::npos ? std::string_view() : line.substr(phonemes_at);
    // A second gap inside the phonemes makes the line bad instead of being cut. The UTF-8 check
    // must come before the loop below, which steps by the lengths that lead bytes announce.
    if (phonemes.empty() || phonemes.find_first_of(" \t") != std::string_view::npos ||
        !utf8::is_valid(line)) {
      list.bad_lines_.emplace_back(line);
      continue;
    }
    const std::string_view word = line.substr(0, gap);
    std::string lower;
    for (const char* at = word.data(); at < word.data() + word.size(); at = g_utf8_next_char(at)) {
      append_code_point(lower, g_unichar_tolower(g_utf8_get_char(at)));
    }
    // A word given twice keeps its last phonemes.
    list.words_[lower] = std::string(phonemes);
  }
  return list;
}

// Expects the word already in lower case, as parse stores it. The view returned points into the
// list and lives no longer than its entry.
std::optional<std::string_view> PronunciationList::find(std::string_view lower_case_word) const {
  const auto found = words_.find(lower_case_word);
  if (found == words_.end()) return std::nullopt;
  return found->second;
}

CommandResult speech_input(std::string_view text, const PronunciationList& pronunciations) {
  if (!utf8::is_valid(text)) return CommandResult::failure("speech: the text is not valid UTF-8");
  // Counts code points, not bytes, so an accented letter in composed form counts once. This
  // happens before composing, so a separate combining accent counts as well.
  if (static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size()))) >
      kSpeechMaxCharacters) {
    return CommandResult::failure("speech: the text is longer than " + std::to_string(kSpeechMaxCharacters) +
                                  " characters");
  }

  std::string cleaned;
  cleaned.reserve(text.size());
  bool sayable = false;
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (becomes_space(c)) {
      cleaned.push_back(' ');
      continue;
    }
    // Punctuation and spaces alone do not count, so a text such as "?!" is refused without
    // starting a child.
    sayable = sayable || g_unichar_isalnum(c);
    append_code_point(cleaned, c);
  }
  if (!sayable) return CommandResult::failure("speech: the text has no letter or digit to say");

  // Composed form, so that a word typed with combining accents finds its entry in the list.
  const std::unique_ptr<char, GFreeDeleter> composed(
      g_utf8_normalize(cleaned.data(), static_cast<gssize>(cleaned.size()), G_NORMALIZE_NFC));
  // Falls back to the cleaned text if normalising gives null.
  const std::string_view normal = composed ? std::string_view(composed.get()) : std::string_view(cleaned);

  // Each run of letters is a word; listed words are spoken from their phonemes.
  std::string input;
  input.reserve(normal.size() + 16);
  const char* end = normal.data() + normal.size();
  for (const char* at = normal.data(); at < end;) {
    // Anything but a letter is copied as it is and ends a word, so "guarda-chuva" is looked up as
    // "guarda" and "chuva".
    if (!g_unichar_isalpha(g_utf8_get_char(at))) {
      const char* next = g_utf8_next_char(at);
      input.append(at, next);
      at = next;
      continue;
    }
    const char* word_end = at;
    std::string lower;
    while (word_end < end && g_unichar_isalpha(g_utf8_get_char(word_end))) {
      append_code_point(lower, g_unichar_tolower(g_utf8_get_char(word_end)));
      word_end = g_utf8_next_char(word_end);
    }
    if (const auto phonemes = pronunciations.find(lower)) {
      // Brackets in the text have already become spaces, so the only phoneme notation in the input
      // is what is added here.
      input.append("[[").append(*phonemes).append("]]");
    } else {
      // An unlisted word keeps its own capitals; the lower-case form serves only the lookup.
      input.append(at, word_end);
    }
    at = word_end;
  }
  return CommandResult::success(std::move(input));
}

CommandResult wav_from_child_output(std::string_view output) {
  const auto fail = [](const std::string& why) { return CommandResult::failure("speech: " + why); };
  // The 12 bytes are "RIFF", a size and "WAVE". The size is not looked at, since the header is
  // written anew below.
  if (output.size() < 12 || output.substr(0, 4) != "RIFF" || output.substr(8, 4) != "WAVE") {
    return fail("the synthesiser's output is not WAV audio");
  }
  std::optional<PcmFormat> format;
  std::size_t at = 12;
  // at never passes output.size() here, as the check at the end of the loop ensures; otherwise
  // this unsigned subtraction would wrap.
  while (output.size() - at >= 8) {
    const std::string_view id = output.substr(at, 4);
    const std::uint32_t declared = read_u32(output, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = output.size() - body;
    if (id == "data") {
      if (!format) return fail("the audio has no format before its samples");
      // A header written before the samples carries a placeholder size: what arrived counts.
      std::size_t length = declared < available ? declared : available;
      // Drops a partial last frame: with 1001 bytes of 16-bit mono, 1000 remain. The format check
      // below admits only 1 or 2 channels of 16 bits, so the divisor is 2 or 4.
      length -= length % format->block_align();
      if (length == 0) return fail("the synthesiser gave no sound");
      std::string wav;
      wav.reserve(44 + length);
      wav.append("RIFF");
      // The RIFF size leaves out its own first 8 bytes: the header's 44 minus 8 is 36, plus the
      // samples.
      write_u32(wav, static_cast<std::uint32_t>(36 + length));
      wav.append("WAVEfmt ");
      write_u32(wav, 16);
      write_u16(wav, 1);  // PCM
      write_u16(wav, format->channels);
      write_u32(wav, format->sample_rate);
      // Bytes per second: 22050 frames of 2 bytes give 44100.
      write_u32(wav, format->sample_rate * format->block_align());
      write_u16(wav, format->block_align());
      write_u16(wav, format->bits);
      wav.append("data");
      write_u32(wav, static_cast<std::uint32_t>(length));
      wav.append(output.substr(body, length));
      return CommandResult::success(std::move(wav));
    }
    // Only the data chunk may claim more than arrived; for other chunks this check also keeps the
    // reads below within the output.
    if (declared > available) return fail("a chunk of the audio is cut short");
    if (id == "fmt ") {
      if (declared < 16) return fail("the audio's format is cut short");
      PcmFormat read{read_u16(output, body + 2), read_u32(output, body + 4), read_u16(output, body + 14)};
      const bool pcm = read_u16(output, body) == 1;
      if (!pcm || read.bits != 16 || read.channels < 1 || read.channels > 2 || read.sample_rate < 8000 ||
          read.sample_rate > 96000) {
        return fail("the audio is not 16-bit PCM in one or two channels");
      }
      format = read;
    }
    // A chunk of 5 bytes takes 6. If the padding byte of a last chunk is absent, at lands one past
    // the end, which the next line catches.
    at = body + declared + (declared & 1);  // chunks are padded to an even length
    if (at > output.size()) break;
  }
  return fail("the audio has no samples");
}

std::optional<std::string> speech_text_for_request_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/speech/", kSuffix = ".wav";
  path = path.substr(0, path.find_first_of("?#"));
  // The shortest match is "/speech/.wav", 8 + 4 characters. It gives an empty text, which
  // speech_input refuses later.
  if (path.size() < kPrefix.size() + kSuffix.size() || !path.starts_with(kPrefix) ||
      !path.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return percent_decode_bytes(path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
}

// Keeps references to the runner and the list, so both must outlive this object.
SpeechSynthesiser::SpeechSynthesiser(ProcessRunner& runner, const PronunciationList& pronunciations,
                                     SpeechLimits limits)
    : runner_(runner), pronunciations_(pronunciations), limits_(limits) {}

std::size_t SpeechSynthesiser::cached_bytes() const {
  std::lock_guard lock(mutex_);
  return cached_bytes_;
}

SpeechOutcome SpeechSynthesiser::speak(std::string_view text) {
  // The text as given is the key, so spellings that differ only in capitals are synthesised and
  // cached separately.
  const std::string key(text);
  std::promise<SpeechOutcome> promise;
  {
    std::unique_lock lock(mutex_);
    // Never cleared once set: after one run that did not find the program, this object starts no
    // further child.
    if (unavailable_) {
      return {SpeechOutcome::Kind::unavailable, nullptr,
              "speech: " + std::string(kSpeechProgram) + " is not installed"};
    }
    if (const auto cached = cache_.find(key); cached != cache_.end()) {
      // splice moves the entry to the recently used end without invalidating its iterator, so the
      // one in cache_ stays right.
      recent_.splice(recent_.end(), recent_, cached->second);
      return {SpeechOutcome::Kind::audio, cached->second->second, {}};
    }
    if (const auto running = in_flight_.find(key); running != in_flight_.end()) {
      // A copy of the future, because the caller doing the work erases the map entry before
      // setting the result.
      const auto shared = running->second;
      // Waiting with the mutex held would deadlock: the caller doing the work needs it to finish.
      lock.unlock();
      return shared.get();
    }
    // Added under the same lock as the lookups above, so two callers cannot both start the same
    // text.
    in_flight_.emplace(key, promise.get_future().share());
  }

  const CommandResult input = speech_input(text, pronunciations_);
  SpeechOutcome outcome =
      input.ok ? synthesise(*input.value) : SpeechOutcome{SpeechOutcome::Kind::refused, nullptr, input.error};
  {
    std::lock_guard lock(mutex_);
    // Erased and remembered under one lock, so a later caller finds a finished sound in the cache
    // unless it was too large to keep. Refusals and failures are not stored, and the next call
    // tries again.
    in_flight_.erase(key);
    if (outcome.kind == SpeechOutcome::Kind::unavailable) unavailable_ = true;
    if (outcome.kind == SpeechOutcome::Kind::audio) remember(key, outcome.wav);
  }
  promise.set_value(outcome);
  return outcome;
}

SpeechOutcome SpeechSynthesiser::synthesise(const std::string& input) {
  using Ending = ProcessOutcome::Ending;
  using Kind = SpeechOutcome::Kind;
  const ProcessOutcome run = runner_.run(speech_arguments(), input, limits_.process);
  switch (run.status) {
    case Ending::exited:
      break;
    case Ending::not_found:
      return {Kind::unavailable, nullptr, "speech: " + std::string(kSpeechProgram) + " is not installed"};
    // Covers a failed start, a signal, the time limit and too much output; the runner's error text
    // tells them apart.
    default:
      return {Kind::failed, nullptr, "speech: " + run.error};
  }
  if (run.exit_code != 0) {
    return {Kind::failed, nullptr,
            "speech: " + std::string(kSpeechProgram) + " ended with status " + std::to_string(run.exit_code)};
  }
  CommandResult wav = wav_from_child_output(run.output);
  if (!wav.ok) return {Kind::failed, nullptr, wav.error};
  // Shared and const, so a caller can go on using a sound after the cache has dropped it.
  return {Kind::audio, std::make_shared<const std::string>(std::move(*wav.value)), {}};
}

// Called with the mutex held. The oldest texts make room; a sound larger than the whole cache
// is served but not kept.
void SpeechSynthesiser::remember(const std::string& text, std::shared_ptr<const std::string> wav) {
  if (wav->size() > limits_.cache_bytes) return;
  // With a limit of 100 bytes, 90 held and 30 to add, the oldest go until at most 70 remain.
  while (cached_bytes_ + wav->size() > limits_.cache_bytes && !recent_.empty()) {
    cached_bytes_ -= recent_.front().second->size();
    // The key is read from the list entry, so the entry must be popped after this.
    cache_.erase(recent_.front().first);
    recent_.pop_front();
  }
  // The size is taken before wav is moved into the list on the next line. The text has no entry
  // yet, because speak lets one caller at a time synthesise it.
  cached_bytes_ += wav->size();
  recent_.emplace_back(text, std::move(wav));
  cache_[text] = std::prev(recent_.end());
}

}  // namespace vocanto
