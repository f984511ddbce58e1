// Speaking a text: the child's input, the check of its WAV output, the cache, and the whole road
// with the real espeak-ng where it is installed.
#include "speech.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace vocanto {
namespace {

using Kind = SpeechOutcome::Kind;
using namespace std::string_literals;

// A WAV as a streaming writer makes it: 16-bit mono, placeholder sizes unless given.
std::string wav_bytes(std::size_t samples, std::uint32_t riff_size = 0x7ffff024,
                      std::uint32_t data_size = 0x7ffff000) {
  // The two sizes are independent of the sample count, so a header can disagree with its data. The
  // parts before the first sample take 12 + 24 + 8 = 44 bytes, an offset the tests below rely on.
  std::string out = "RIFF";
  const auto u32 = [&](std::uint32_t v) {
    // Lowest byte first, as WAV requires: 22050 is hex 5622 and becomes 22 56 00 00. The shift
    // binds tighter than the mask.
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>(v >> s & 0xFF));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(riff_size);
  out += "WAVEfmt ";
  // The format chunk: 16 bytes long, PCM, one channel, 22050 samples a second, 44100 bytes a
  // second, 2 bytes a sample, 16 bits. The format tag lands at byte 20 and the bit depth at byte
  // 34, which other tests overwrite.
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(44100);
  u16(2);
  u16(16);
  out += "data";
  u32(data_size);
  for (std::size_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(i * 37));
  return out;
}

// Reads from the highest byte down: F4 07 00 00 gives hex 7F4, or 2036. The cast matters because a
// signed char such as F4 would widen to a negative number and spoil the upper bits. Four bytes
// must exist from at onwards.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Stands in for the child process: it records the latest call, blocks while hold is set and
// returns answer. Tests set answer before they call speak.
class FakeRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const std::vector<std::string>& argv, std::string_view input,
                     const ProcessLimits&) override {
    {
      std::unique_lock lock(mutex);
      // Counted before the wait, so a test can tell from calls that a thread is inside run.
      ++calls;
      last_argv = argv;
      last_input = std::string(input);
      // Waiting gives up the mutex, which lets release() and a polling test take it meanwhile.
      released.wait(lock, [&] { return !hold; });
    }
    return answer;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  int calls = 0;
  std::vector<std::string> last_argv;
  std::string last_input;
  // By default a normal exit with 1000 samples, a WAV of 2044 bytes.
  ProcessOutcome answer{ProcessOutcome::Ending::exited, 0, wav_bytes(1000), {}};
};

// The text mixes what parse must cope with: a comment, a tab, several spaces, an empty line, a
// carriage return and a capital letter. Being static, the list outlives every synthesiser that is
// given it.
const PronunciationList& test_list() {
  static const PronunciationList list =
      PronunciationList::parse("# note\nvou\tv'o\n\nestá  ySt'a\r\nÉs 'ES\n");
  return list;
}

TEST(SpeechInput, SpellsListedWordsInPhonemesAndKeepsTheRest) {
  struct Case {
    std::string text, input;
  };
  // Words match regardless of case, so "VOU" is found under "vou", while the punctuation around
  // them stays. A hyphen ends a word, a further letter does not.
  const Case cases[] = {
      {"Eu vou.", "Eu [[v'o]]."},
      {"VOU, está? És!", "[[v'o]], [[ySt'a]]? [['ES]]!"},
      {"vouchers devou", "vouchers devou"},  // whole words only
      {"vou-me", "[[v'o]]-me"},
      {"esta\xCC\x81 bem", "[[ySt'a]] bem"},  // a combining accent is composed first
      {"Olá 😀 mundo", "Olá 😀 mundo"},
  };
  for (const Case& c : cases) {
    const CommandResult result = speech_input(c.text, test_list());
    ASSERT_TRUE(result.ok) << c.text << ": " << result.error;
    EXPECT_EQ(*result.value, c.input) << c.text;
  }
}

TEST(SpeechInput, MarkupAndControlsNeverReachTheVoiceAsSuch) {
  struct Case {
    std::string text, input;
  };
  // Each bracket becomes one space: "[[h'Elo]] dia" starts with two, and the two closing ones join
  // the existing space to make three. The s suffix keeps the text after the NUL, and the literal
  // is split so that the 5 is not read as part of the hex escape.
  const Case cases[] = {
      // Tags are plain text: the voice is never started with markup reading on.
      {"<speak><prosody rate=\"x-slow\">olá</prosody></speak>",
       "<speak><prosody rate=\"x-slow\">olá</prosody></speak>"},
      {"<b>bom</b> &amp; dia", "<b>bom</b> &amp; dia"},
      // The voice's own phoneme notation cannot be typed in.
      {"[[h'Elo]] dia", "  h'Elo   dia"},
      // Control characters (espeak-ng reads \x01 as the start of an embedded command), NUL and
      // line breaks become spaces.
      {"a\x01"
       "5S b\0c\nd\te"s,
       "a 5S b c d e"},
      {"um\u2028dois\u0085três", "um dois três"},
  };
  for (const Case& c : cases) {
    const CommandResult result = speech_input(c.text, test_list());
    ASSERT_TRUE(result.ok) << c.text << ": " << result.error;
    EXPECT_EQ(*result.value, c.input) << c.text;
  }
}

TEST(SpeechInput, RefusesWhatCannotBeSpoken) {
  struct Case {
    std::string text, error;
  };
  // The text of 501 letters and the accepted one of 500 below fix the limit exactly. The surrogate
  // literal is split because "b" would otherwise extend the hex escape.
  const Case cases[] = {
      {"", "no letter or digit"},
      {"?!..., -", "no letter or digit"},
      {"😀🎉", "no letter or digit"},
      {"\x01\x02\n", "no letter or digit"},
      {"ol\xE1", "not valid UTF-8"},
      {"a\xED\xA0\x80"
       "b",
       "not valid UTF-8"},  // a lone surrogate as the page's URL encoding would carry it
      {std::string(10000, 'a'), "longer than 500 characters"},
      {std::string(501, 'a'), "longer than 500 characters"},
  };
  for (const Case& c : cases) {
    const CommandResult result = speech_input(c.text, test_list());
    // Only the start is shown, as one text has 10000 characters.
    ASSERT_FALSE(result.ok) << c.text.substr(0, 40);
    EXPECT_TRUE(result.error.starts_with("speech: ")) << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
  // The limit counts characters, not bytes.
  std::string longest;
  // Each of these letters takes two bytes, so a limit on bytes would refuse this text at 1000.
  for (int i = 0; i < 500; ++i) longest += "ã";
  EXPECT_TRUE(speech_input(longest, test_list()).ok);
}

TEST(PronunciationList, TheCompiledInListIsTheRecordingToolsList) {
  const PronunciationList& list = compiled_in_pronunciations();
  // What follows the << is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(list.bad_lines().empty()) << list.bad_lines().front();
  EXPECT_EQ(list.find("vou"), "v'o");
  EXPECT_EQ(list.find("português"), "pu*tug'eS");
  EXPECT_EQ(list.find("às"), "'az");
  EXPECT_FALSE(list.find("# Words"));
}

TEST(PronunciationList, KeepsBadLinesAside) {
  const PronunciationList list = PronunciationList::parse("ok\tfine\nlonely\nthree parts here\n");
  // Only a line of exactly two parts becomes an entry; one part or three parts go to bad_lines.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.bad_lines(), (std::vector<std::string>{"lonely", "three parts here"}));
}

TEST(WavFromChildOutput, SetsTheSizesToTheSamplesThatArrived) {
  const CommandResult result = wav_from_child_output(wav_bytes(1000));
  ASSERT_TRUE(result.ok) << result.error;
  const std::string& wav = *result.value;
  EXPECT_EQ(wav.size(), 44u + 2000u);
  // The RIFF size leaves out its own field and the four bytes before it: 2044 - 8 = 2036. The
  // placeholder from wav_bytes must be gone.
  EXPECT_EQ(u32_at(wav, 4), 36u + 2000u);
  EXPECT_EQ(u32_at(wav, 40), 2000u);
  // Only the header may change; the samples must come through as they were.
  EXPECT_EQ(wav.substr(44), wav_bytes(1000).substr(44));
  // Checking its own output again changes nothing.
  EXPECT_EQ(wav_from_child_output(wav).value, wav);
}

TEST(WavFromChildOutput, RefusesWhatIsNotUsableAudio) {
  // Byte 20 holds the low byte of the format tag and byte 34 that of the bit depth, so each change
  // spoils one property of a good file.
  std::string float_format = wav_bytes(10);
  float_format[20] = 3;
  std::string eight_bit = wav_bytes(10);
  eight_bit[34] = 8;
  std::string odd_tail = wav_bytes(10);
  odd_tail.push_back('\x01');  // half a sample is dropped, not refused
  struct Case {
    std::string output;
    const char* error;  // nullptr: accepted
  };
  // Cutting at 36 keeps the whole format chunk but no data chunk, while 30 falls inside the format
  // chunk. In the last row the sizes are already right: 10 samples are 20 bytes, and 36 + 20 is
  // 56.
  const Case cases[] = {
      {"", "not WAV"},
      {"RIFF\0\0\0\0WAVX"s, "not WAV"},
      {"<html>espeak-ng: error</html>", "not WAV"},
      {wav_bytes(0), "no sound"},
      {wav_bytes(10).substr(0, 36), "no samples"},
      {wav_bytes(10).substr(0, 30), "cut short"},
      {float_format, "not 16-bit PCM"},
      {eight_bit, "not 16-bit PCM"},
      {"RIFF\0\0\0\0WAVEdata\x04\0\0\0abcd"s, "no format"},
      {odd_tail, nullptr},
      {wav_bytes(10, 56, 20), nullptr},
  };
  for (const Case& c : cases) {
    const CommandResult result = wav_from_child_output(c.output);
    if (!c.error) {
      EXPECT_TRUE(result.ok) << result.error;
      continue;
    }
    ASSERT_FALSE(result.ok) << c.error;
    EXPECT_TRUE(result.error.starts_with("speech: ")) << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

TEST(SpeechRequestPath, DecodesTheTextByteForByte) {
  struct Case {
    const char* path;
    std::optional<std::string> text;
  };
  // nullopt means the path is not a speech request at all, which differs from a request with an
  // empty text. An encoded slash or question mark belongs to the text, while a plain question mark
  // starts a query that is dropped.
  const Case cases[] = {
      {"/speech/Ol%C3%A1%2C%20mundo.wav", "Olá, mundo"},
      {"/speech/a%2Fb%3F.wav", "a/b?"},
      {"/speech/%ED%A0%80.wav", "\xED\xA0\x80"},  // refused later, never repaired into something else
      {"/speech/%3Cspeak%3E.wav?x=1", "<speak>"},
      {"/speech/.wav", ""},
      {"/speech/a.mp3", std::nullopt},
      {"/data/audio/a.wav", std::nullopt},
      {"/speech.wav", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(speech_text_for_request_path(c.path), c.text) << c.path;
}

TEST(SpeechSynthesiser, RunsTheVoiceOfTheRecordingsWithTheTextOnItsInput) {
  FakeRunner runner;
  SpeechSynthesiser speech(runner, test_list());
  const SpeechOutcome outcome = speech.speak("Eu vou; --help");
  ASSERT_EQ(outcome.kind, Kind::audio) << outcome.error;
  // The text is not among the arguments, so "--help" in it cannot act as an option.
  EXPECT_EQ(runner.last_argv, (std::vector<std::string>{"espeak-ng", "-v", "pt", "-s", "150", "-p", "50",
                                                        "-b", "1", "--stdin", "--stdout"}));
  EXPECT_EQ(runner.last_input, "Eu [[v'o]]; --help");
  EXPECT_EQ(outcome.wav->size(), 44u + 2000u);
}

TEST(SpeechSynthesiser, SpeaksATextOncePerRunWithinTheCacheBound) {
  FakeRunner runner;
  // Room for two sounds of 2044 bytes.
  SpeechSynthesiser speech(runner, test_list(), SpeechLimits{5000, {}});
  const auto speak = [&](const char* text) { return speech.speak(text).kind; };
  EXPECT_EQ(speak("um"), Kind::audio);
  EXPECT_EQ(speak("um"), Kind::audio);
  EXPECT_EQ(runner.calls, 1);
  EXPECT_EQ(speak("dois"), Kind::audio);
  EXPECT_EQ(speak("um"), Kind::audio);    // "um" is now the most recent
  // Two sounds take 4088 of the 5000 bytes and a third would make 6132, so the one unused for
  // longest has to go.
  EXPECT_EQ(speak("três"), Kind::audio);  // pushes out "dois"
  EXPECT_EQ(runner.calls, 3);
  EXPECT_EQ(speech.cached_bytes(), 2u * 2044u);
  EXPECT_EQ(speak("um"), Kind::audio);
  EXPECT_EQ(runner.calls, 3);
  EXPECT_EQ(speak("dois"), Kind::audio);
  // The extra call proves that "dois" was the one dropped.
  EXPECT_EQ(runner.calls, 4);
  EXPECT_LE(speech.cached_bytes(), 5000u);

  // A sound larger than the whole cache is served, never kept.
  runner.answer.output = wav_bytes(4000);
  // 4000 samples make 8044 bytes, more than the bound of 5000, so both calls reach the runner and
  // the count goes from 4 to 6.
  EXPECT_EQ(speak("quatro"), Kind::audio);
  EXPECT_EQ(speak("quatro"), Kind::audio);
  EXPECT_EQ(runner.calls, 6);
  EXPECT_LE(speech.cached_bytes(), 5000u);
}

TEST(SpeechSynthesiser, TwoRequestsForOneTextShareOneSynthesis) {
  FakeRunner runner;
  // Set before the thread starts, so the first synthesis is sure to block inside the runner.
  runner.hold = true;
  SpeechSynthesiser speech(runner, test_list());
  SpeechOutcome first, second;
  std::thread a([&] { first = speech.speak("olá"); });
  // The second caller arrives while the first is still synthesising.
  while (true) {
    // The lock is taken anew in every round, which lets the runner's thread in between.
    std::lock_guard lock(runner.mutex);
    if (runner.calls == 1) break;
  }
  std::thread b([&] { second = speech.speak("olá"); });
  // It is not certain that the second thread has reached speak before the release. The count must
  // be 1 either way: it waits for the running synthesis or finds the finished sound.
  std::this_thread::yield();
  runner.release();
  a.join();
  b.join();
  EXPECT_EQ(runner.calls, 1);
  ASSERT_EQ(first.kind, Kind::audio);
  ASSERT_EQ(second.kind, Kind::audio);
  EXPECT_EQ(first.wav, second.wav);
}

TEST(SpeechSynthesiser, FailuresAreReportedAndOnlyAMissingProgramIsRemembered) {
  using Ending = ProcessOutcome::Ending;
  struct Case {
    ProcessOutcome run;
    Kind kind;
    const char* error;
  };
  // The second case has a good WAV but exit status 1: the status alone makes it a failure.
  const Case cases[] = {
      {{Ending::timed_out, -1, "", "espeak-ng: still running after 10000 ms"}, Kind::failed, "still running"},
      {{Ending::exited, 1, wav_bytes(10), ""}, Kind::failed, "ended with status 1"},
      {{Ending::exited, 0, "garbage", ""}, Kind::failed, "not WAV"},
      {{Ending::failed, -1, "", "espeak-ng: ended by signal 11"}, Kind::failed, "signal 11"},
  };
  // Each case gets its own runner and synthesiser, so neither the count nor any remembered state
  // carries over.
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.answer = c.run;
    SpeechSynthesiser speech(runner, test_list());
    const SpeechOutcome outcome = speech.speak("olá");
    EXPECT_EQ(outcome.kind, c.kind) << c.error;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    // A failure is not cached: the next play tries again.
    speech.speak("olá");
    EXPECT_EQ(runner.calls, 2) << c.error;
  }

  FakeRunner missing;
  missing.answer = {Ending::not_found, -1, "", "espeak-ng: not found"};
  SpeechSynthesiser speech(missing, test_list());
  EXPECT_EQ(speech.speak("olá").kind, Kind::unavailable);
  // A different text on purpose: what is remembered is the missing program, not the result for one
  // text.
  EXPECT_EQ(speech.speak("adeus").kind, Kind::unavailable);
  EXPECT_EQ(missing.calls, 1);

  // A refused text never starts the program.
  FakeRunner unused;
  SpeechSynthesiser refusing(unused, test_list());
  EXPECT_EQ(refusing.speak("...").kind, Kind::refused);
  EXPECT_EQ(unused.calls, 0);
}

// The whole road with the real program: every hostile text is spoken or refused, never hangs.
TEST(SpeechSynthesiser, RealVoiceSpeaksOrRefusesHostileText) {
  SpawnProcessRunner runner;
  SpeechSynthesiser speech(runner, compiled_in_pronunciations());
  // This first call doubles as the probe. Only a missing program skips the test; any other failure
  // goes on to the cases below.
  if (speech.speak("Olá").kind == Kind::unavailable) GTEST_SKIP() << "espeak-ng is not installed";
  struct Case {
    std::string text;
    Kind kind;
  };
  // Tags, control characters and phoneme brackets are still spoken as long as a letter or digit
  // remains. Refused are texts without one, invalid UTF-8 and texts over the length limit.
  const Case cases[] = {
      {"Vou ao supermercado amanhã.", Kind::audio},
      {"<speak><audio src=\"file:///etc/passwd\"/>olá</speak>", Kind::audio},
      {"<b>bom</b> dia &amp; <script>x</script>", Kind::audio},
      {"bom\x01"
       "20S dia\0\x1b[31m"s,
       Kind::audio},
      {"[[h'Elo]]", Kind::audio},
      {"Olá 😀", Kind::audio},
      {"?!...", Kind::refused},
      {"😀", Kind::refused},
      {"\xED\xA0\x80", Kind::refused},
      {std::string(10000, 'a'), Kind::refused},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const SpeechOutcome outcome = speech.speak(c.text);
    EXPECT_EQ(outcome.kind, c.kind) << c.text.substr(0, 40) << ": " << outcome.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The remaining checks read the sound, which a refused text does not have.
    if (outcome.kind != Kind::audio) continue;
    // 22050 Hz 16-bit mono, sizes that match, and more than a tenth of a second of sound.
    EXPECT_EQ(u32_at(*outcome.wav, 24), 22050u);
    // The data size from the header plus the 44 bytes before the samples must give the whole
    // length.
    EXPECT_EQ(u32_at(*outcome.wav, 40) + 44, outcome.wav->size());
    // One second is 44100 bytes, so 4410 is the tenth.
    EXPECT_GT(outcome.wav->size(), 44u + 4410u);
  }
}

}  // namespace
}  // namespace vocanto
