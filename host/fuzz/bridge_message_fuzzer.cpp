// Messages from the page: any text is either refused as an invalid message or gets exactly one
// reply, whichever way it is carried; no exception escapes; failures carry one of the known
// prefixes and one of the known codes; commands run only with checked arguments, only well-formed
// web and mail addresses reach the URL opener, the menu bar is relabelled only in an interface
// language, and a save dialog is only ever offered a bare file name.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge_protocol.hpp"
#include "command_set.hpp"
#include "document_name.hpp"
#include "failure_code.hpp"
#include "fuzz_check.hpp"
#include "host_config.hpp"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class RecordingMenu final : public vocanto::MenuPort {
 public:
  void show_menu_texts(const vocanto::MenuTexts& texts) override {
    FUZZ_REQUIRE(!texts.quit.empty() && texts.about.find("Vocanto") != std::string::npos,
                 "the menu bar gets a whole set of texts");
  }
};

class RecordingWindow final : public vocanto::WindowPort {
 public:
  std::optional<std::string> resize_window(std::string_view label, std::uint32_t, std::uint32_t) override {
    FUZZ_REQUIRE(label == "main", "only the main window is resized");
    return std::nullopt;
  }
};

// The learner cancels every dialog at once: the file system is never touched.
class CancellingDialogs final : public vocanto::FileDialogPort {
 public:
  void choose_file_to_open(const vocanto::FileDialogRequest&, vocanto::DialogAnswer answer) override {
    answer(std::nullopt);
  }
  void choose_file_to_save(const vocanto::FileDialogRequest& request, vocanto::DialogAnswer answer) override {
    FUZZ_REQUIRE(!vocanto::refuse_document_name(request.suggested_name), "only a bare name is suggested");
    answer(std::nullopt);
  }
};

const vocanto::CommandSet& commands() {
  static RecordingWindow window;
  static CancellingDialogs dialogs;
  static RecordingMenu menu;
  static const vocanto::CommandSet set = [] {
    // No data directory: the name check runs, the file system is never touched.
    vocanto::CommandDependencies deps{
        vocanto::DataFiles([] { return std::optional<std::filesystem::path>(); }, [](std::string_view) {}),
        &window};
    deps.menu = &menu;
    deps.launch_url = [](const std::string& url) -> std::optional<std::string> {
      FUZZ_REQUIRE(!vocanto::refuse_malformed_address(url), "no control character or white space is opened");
      std::string scheme = url.substr(0, url.find(':'));
      for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      FUZZ_REQUIRE(scheme == "http" || scheme == "https" || scheme == "mailto",
                   "only web and mail addresses are opened");
      return std::nullopt;
    };
    deps.fetch = [](std::string_view url) { return vocanto::CommandResult::success(std::string(url)); };
    deps.file_dialogs = &dialogs;
    return vocanto::CommandSet(vocanto::compiled_in_host_config(), std::move(deps));
  }();
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto request = vocanto::parse_bridge_message(message);
  if (!request) return 0;

  // The window glue takes a text "contents" out of the arguments and passes the rest as JSON
  // text: put together again, the request is the same.
  nlohmann::json rest = request->args;
  std::optional<std::string> contents;
  if (rest.is_object() && rest.contains("contents") && rest["contents"].is_string()) {
    contents = rest["contents"].get<std::string>();
    rest.erase("contents");
  }
  const auto parts = vocanto::bridge_request(request->command, rest.dump(), contents);
  FUZZ_REQUIRE(parts && parts->command == request->command && parts->args == request->args,
               "the request from its parts equals the request from the whole text");
  // A document posted as a request body, the rest of the message in its header: the same request.
  if (contents) {
    const nlohmann::json header = {{"cmd", request->command}, {"args", rest}};
    const auto posted = vocanto::bridge_request_with_body(header.dump(), *contents);
    FUZZ_REQUIRE(posted && posted->command == request->command && posted->args == request->args,
                 "a posted document makes the same request");
  }

  // Documents written together, posted as their bytes one after another with their names and
  // lengths in the header: the same request.
  if (!contents && rest.is_object() && rest.contains("documents") && rest["documents"].is_object()) {
    nlohmann::json header_args = rest;
    header_args.erase("documents");
    nlohmann::json parts = nlohmann::json::array();
    std::string body;
    bool texts = true;
    for (const auto& [name, text] : rest["documents"].items()) {
      if (text.is_null()) {
        parts.push_back({name, nullptr});
      } else if (text.is_string()) {
        parts.push_back({name, text.get_ref<const std::string&>().size()});
        body += text.get_ref<const std::string&>();
      } else {
        texts = false;
      }
    }
    if (texts) {
      const nlohmann::json header = {
          {"cmd", request->command}, {"args", header_args}, {vocanto::kBridgeDocumentParts, parts}};
      const auto posted = vocanto::bridge_request_with_body(header.dump(), body);
      FUZZ_REQUIRE(posted && posted->command == request->command && posted->args == request->args,
                   "documents posted together make the same request");
    }
  }

  vocanto::InlineExecutor executor;
  int replies = 0;
  vocanto::CommandResult result;
  commands().invoke(request->command, request->args, executor, [&](vocanto::CommandResult r) {
    ++replies;
    result = std::move(r);
  });
  FUZZ_REQUIRE(replies == 1, "every request gets exactly one reply");
  if (result.ok) return 0;

  static constexpr std::string_view kPrefixes[] = {"Command ",       "invalid args for command ",
                                                   "path: ",         "open: ",
                                                   "language: ",     "open file: ",
                                                   "save file: ",    "create dir: ",
                                                   "write: ",        "sync folder: ",
                                                   "sync append: ",  "sync write: ",
                                                   "sync read: ",    "sync media: ",
                                                   "anki package: ", "anki recordings: ",
                                                   "deck media: "};
  bool known = false;
  for (const auto prefix : kPrefixes) known = known || starts_with(result.error, prefix);
  FUZZ_REQUIRE(known, "a failure starts with a known prefix");
  bool coded = false;
  for (const auto code : vocanto::kFailureCodes) coded = coded || result.code == code;
  FUZZ_REQUIRE(coded, "a failure carries one of the known codes");
  // A data command whose arguments passed the checks fails only on its name (or on the missing
  // data directory of this harness), never on anything the file system would have said.
  if ((request->command == "read_data_file" || request->command == "write_data_file") &&
      !starts_with(result.error, "invalid args for command ")) {
    const std::string filename = request->args.at("filename").get<std::string>();
    const auto refusal = vocanto::refuse_document_name(filename);
    FUZZ_REQUIRE(result.error == "path: " + refusal.value_or("unknown path"), "the name check decides");
  }
  return 0;
}
