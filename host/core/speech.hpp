// Speaking a Portuguese text on this machine: espeak-ng run as a child process, its WAV output
// checked and kept in a small in-memory cache, so that a text is synthesised once per run.
#pragma once

#include <cstddef>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command_result.hpp"
#include "process_runner.hpp"

namespace vocanto {

// The voice of the shipped recordings (tools/recordings/make_recordings.mjs uses the same).
inline constexpr std::string_view kSpeechProgram = "espeak-ng";
inline constexpr std::string_view kSpeechVoice = "pt";
inline constexpr int kSpeechWordsPerMinute = 150;
inline constexpr int kSpeechPitch = 50;
// Longer texts are refused: a card is a word or a sentence, never a page.
inline constexpr std::size_t kSpeechMaxCharacters = 500;

// The child's argument vector. The text goes to its standard input; no option that reads markup
// (SSML) is ever given.
std::vector<std::string> speech_arguments();

// Words the voice says wrongly, with the phonemes it is given instead: lower-case word -> phonemes.
class PronunciationList {
 public:
  // Lines "word<white space>phonemes"; empty lines and lines starting with # are notes. Lines of
  // another shape are collected in bad_lines.
  static PronunciationList parse(std::string_view text);
  std::optional<std::string_view> find(std::string_view lower_case_word) const;
  std::size_t size() const { return words_.size(); }
  const std::vector<std::string>& bad_lines() const { return bad_lines_; }

 private:
  std::map<std::string, std::string, std::less<>> words_;
  std::vector<std::string> bad_lines_;
};

// tools/recordings/pronunciations.txt as compiled into the host.
const PronunciationList& compiled_in_pronunciations();

// The child's standard input for a text, or an error beginning "speech: ". Refused: text that is
// not UTF-8, longer than kSpeechMaxCharacters, or without a letter or digit. Control characters
// and brackets become spaces (so the text can never switch the voice into phoneme input), then
// each word of the list is replaced by its phonemes in the voice's [[...]] notation.
CommandResult speech_input(std::string_view text, const PronunciationList& pronunciations);

// Checks the child's standard output as 16-bit PCM WAV and returns it with the sizes in its
// header set to the samples that really arrived (a streamed header carries placeholders), or an
// error beginning "speech: ".
CommandResult wav_from_child_output(std::string_view output);

// The text of a request path "/speech/<percent-encoded text>.wav", decoded byte for byte (the
// synthesiser refuses what is not UTF-8); nothing for any other path.
std::optional<std::string> speech_text_for_request_path(std::string_view path);

struct SpeechOutcome {
  enum class Kind {
    audio,        // wav holds the sound
    refused,      // the text cannot be spoken (error says why)
    unavailable,  // espeak-ng is not installed
    failed,       // the synthesiser failed, hung or gave no usable sound
  };
  Kind kind = Kind::failed;
  std::shared_ptr<const std::string> wav;
  std::string error;
};

struct SpeechLimits {
  std::size_t cache_bytes = 16 * 1024 * 1024;
  ProcessLimits process{std::chrono::milliseconds(10000), 16 * 1024 * 1024};
};

class SpeechSynthesiser {
 public:
  SpeechSynthesiser(ProcessRunner& runner, const PronunciationList& pronunciations, SpeechLimits limits = {});

  // Safe to call from several threads. A text already spoken comes from the cache; a text that
  // is being synthesised for another caller is waited for, not synthesised twice.
  SpeechOutcome speak(std::string_view text);

  std::size_t cached_bytes() const;

 private:
  SpeechOutcome synthesise(const std::string& input);
  void remember(const std::string& text, std::shared_ptr<const std::string> wav);

  ProcessRunner& runner_;
  const PronunciationList& pronunciations_;
  SpeechLimits limits_;

  mutable std::mutex mutex_;
  bool unavailable_ = false;
  // Least recently used first; the map points into the list.
  std::list<std::pair<std::string, std::shared_ptr<const std::string>>> recent_;
  std::unordered_map<std::string, decltype(recent_)::iterator> cache_;
  std::size_t cached_bytes_ = 0;
  std::unordered_map<std::string, std::shared_future<SpeechOutcome>> in_flight_;
};

}  // namespace vocanto
