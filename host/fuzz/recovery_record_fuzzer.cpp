// Recovery records as a crash, a bad disk or a hostile program may leave them: whatever the record
// says, recovery touches nothing outside the data folder, leaves no record behind, finds nothing
// left to do when it runs again, and only ever removes, renames or keeps aside files inside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_sandbox.hpp"
#include "store_transaction.hpp"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, std::string_view text) {
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // next step looks at the folder.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Every file below root with its text (a link as "->" and its target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(root).string();
    // Links are tested first because is_regular_file follows them: the link to outside.json would
    // otherwise be listed with its target's text.
    if (it->is_symlink()) {
      files[key] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      files[key] = text.str();
    } else {
      files[key] = "<folder>";
    }
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  // The sandbox is shared by all inputs of the process, so what the last one left, such as a
  // record kept aside, has to go before the fixed files are laid out again.
  fs::remove_all(box.directory);
  fs::create_directory(box.directory);
  put(box.parent / "outside.json", "outside");
  put(box.directory / "app_data.json", "old app data");
  put(box.directory / "user_custom.json", "old word list");
  put(box.directory / ".app_data.json.1-2-3.tmp", "new app data");
  put(box.directory / ".user_custom.json.4-5-6.tmp", "new word list");
  // This temporary is a link that leads out of the data folder, so a recovery that writes through
  // it changes outside.json and shows in the later snapshot.
  fs::create_symlink(box.parent / "outside.json", box.directory / ".user_decks.json.7-8-9.tmp");
  // An empty input still leaves an empty record file, so the notice required below is due in every
  // run.
  put(box.directory / std::string(vocanto::kTransactionRecordName),
      std::string_view(reinterpret_cast<const char*>(data), size));
  const auto before = snapshot(box.parent);

  const auto notice = vocanto::recover_document_changes(box.directory);
  FUZZ_REQUIRE(notice.has_value(), "a record present is always answered with a notice");
  FUZZ_REQUIRE(notice->outcome == "completed" || notice->outcome == "undone" || notice->outcome == "damaged",
               "a record in a writable folder is always dealt with");

  const auto after = snapshot(box.parent);
  FUZZ_REQUIRE(after.at("outside.json") == "outside", "the file outside the folder is untouched");
  // The link is compared by its target, and at() throws if it is gone, so removing it stops the
  // run too.
  FUZZ_REQUIRE(after.at("com.vocanto.desktop/.user_decks.json.7-8-9.tmp") ==
                   before.at("com.vocanto.desktop/.user_decks.json.7-8-9.tmp"),
               "a link is never renamed over a document");
  FUZZ_REQUIRE(!after.count("com.vocanto.desktop/" + std::string(vocanto::kTransactionRecordName)),
               "no record is left behind");
  for (const auto& [name, text] : after) {
    if (name.starts_with("com.vocanto.desktop/.store_transaction.json.corrupt-")) {
      FUZZ_REQUIRE(notice->outcome == "damaged", "only a damaged record is kept aside");
      continue;
    }
    // The loop walks the later snapshot only, so a temporary that was removed or renamed away
    // passes here, while a new name does not.
    FUZZ_REQUIRE(before.count(name) || name == "com.vocanto.desktop/app_data.json" ||
                     name == "com.vocanto.desktop/user_custom.json",
                 "no file appears but a document that a temporary became");
    if (name == "com.vocanto.desktop/app_data.json") {
      // The text "new word list" fails here, which catches a temporary renamed over the wrong
      // document.
      FUZZ_REQUIRE(text == "old app data" || text == "new app data",
                   "a document is old or a temporary's text");
    }
  }
  // The folder may now hold a damaged record kept aside, which must not be taken for one still
  // waiting.
  FUZZ_REQUIRE(!vocanto::recover_document_changes(box.directory).has_value(),
               "a second start has nothing to do");
  return 0;
}
