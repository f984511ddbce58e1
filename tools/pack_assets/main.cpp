// pack_assets [--quality N] [--server-url-file FILE] WEB_DIR OUTPUT
// Packs every file under WEB_DIR into OUTPUT. With --server-url-file, "/js/config.js" is replaced
// by a generated script holding the URL from the file's first line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "packer.hpp"

namespace {

// Turns a web folder into one blob file. main sorts the arguments into options and two paths,
// collects the files, swaps in the generated configuration script if asked, packs everything in
// memory and writes the result under a temporary name before renaming it. A bad command line exits
// with 2 through usage, and an exception during the work exits with 1.
int usage() {
  std::fputs("usage: pack_assets [--quality N] [--server-url-file FILE] WEB_DIR OUTPUT\n", stderr);
  return 2;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file fails here as well, because getline then reads nothing.
  if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read " + path);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  vocanto::packer::PackOptions options;
  std::string url_file;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last, without its value, fails this test and ends in usage, since the
    // positional branch refuses a leading "--".
    if (arg == "--quality" && i + 1 < argc) {
      options.quality = std::atoi(argv[++i]);
    } else if (arg == "--server-url-file" && i + 1 < argc) {
      url_file = argv[++i];
    } else if (count < 2 && !arg.starts_with("--")) {
      positional[count++] = arg;
    } else {
      return usage();
    }
  }
  if (count != 2 || options.quality < 0 || options.quality > 11) return usage();

  try {
    auto files = vocanto::packer::collect_directory(positional[0]);
    if (!url_file.empty()) {
      const std::string script = vocanto::packer::config_script(first_line(url_file));
      bool replaced = false;
      for (auto& file : files) {
        if (file.key == "/js/config.js") {
          file.data = script;
          replaced = true;
        }
      }
      // A folder without the script still gets one, so the key is in the blob either way.
      if (!replaced) files.push_back({"/js/config.js", script});
    }
    const std::string blob = vocanto::packer::pack(std::move(files), options);
    const std::string temporary = positional[1] + ".part";
    {
      // The inner scope closes the file before the rename.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
      // A failed open or write leaves the stream in a failed state, so this one check covers them
      // too; the destructor would report nothing.
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), positional[1].c_str()) != 0)
      throw std::runtime_error("cannot rename " + temporary);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pack_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
