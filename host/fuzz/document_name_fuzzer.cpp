// Document names from the page: an accepted name always means a file directly inside the data
// directory, a refused one never reaches the file system, and the logged path cannot break its line.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "data_files.hpp"
#include "document_name.hpp"
#include "fuzz_check.hpp"
#include "fuzz_sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// The inverse of quoted_path; an empty result with ok = false when the text is not of that form.
std::string unquote(std::string_view quoted, bool& ok) {
  // The length test comes first because a lone quote character is both the front and the back of
  // its text.
  ok = quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"';
  std::string out;
  if (!ok) return out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // The loop stops before the closing quote, so this extra step reaches that quote at the
    // furthest and stays inside the text.
    const char e = quoted[++i];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'u': {
        const std::size_t close = quoted.find('}', i);
        out += static_cast<char>(std::stoi(std::string(quoted.substr(i + 2, close - i - 2)), nullptr, 16));
        i = close;
        break;
      }
      default:
        ok = false;
        return out;
    }
  }
  return out;
}

// Counts at every depth but leaves out the root itself, so the untouched sandbox parent gives 1,
// its data directory.
std::size_t entries_below(const fs::path& root) {
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const fs::path directory = sandbox().directory;

  const auto refusal = vocanto::refuse_document_name(name);
  if (!refusal) {
    FUZZ_REQUIRE(!name.empty() && name != "." && name != "..", "no directory name is accepted");
    // The explicit length 3 keeps the NUL in the set; as a plain C string it would end before it.
    FUZZ_REQUIRE(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                 "no separator or NUL");
    const fs::path file = directory / name;
    FUZZ_REQUIRE(file.parent_path() == directory,
                 "an accepted name is a file directly in the data directory");
    FUZZ_REQUIRE(file.filename() == name, "the file keeps the name as given");
  }

  int logged = 0;
  const vocanto::DataFiles files([&] { return std::optional<fs::path>(directory); },
                                 [&](std::string_view line) {
                                   ++logged;
                                   // The first newline must also be the last character, so one
                                   // carried in by the name fails here.
                                   FUZZ_REQUIRE(line.find('\n') == line.size() - 1, "a log line is one line");
                                 });
  const auto read = files.read(name);
  FUZZ_REQUIRE(!read.ok, "nothing is there to read");
  FUZZ_REQUIRE(read.error.rfind(refusal ? "path: " : "read: ", 0) == 0, "the refusal or the read failure");
  FUZZ_REQUIRE(logged == (refusal ? 0 : 1), "only an accepted name is logged");
  // The sandbox is shared by all inputs of the process, so a stray entry stays and fails later
  // inputs too.
  FUZZ_REQUIRE(entries_below(sandbox().parent) == 1, "reading creates nothing");

  const std::string quoted = vocanto::quoted_path(name);
  for (const char c : quoted) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast.
    FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                 "the quoted form holds no control character");
  }
  bool ok = false;
  // The && makes sure ok is read only after unquote has set it.
  FUZZ_REQUIRE(unquote(quoted, ok) == name && ok, "the quoted form gives back the name");
  return 0;
}
