// The command table as the page reaches it: permissions, unknown names, argument checks, results.
#include "command_set.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "deferring_executor.hpp"
#include "failure_code.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

using nlohmann::json;
using testing_support::DeferringExecutor;
using testing_support::TempDir;

// Stands in for the real window. Each request is recorded as text such as "main 1200x900", and the
// reply is whatever the test has put in error, where an empty optional means success.
struct FakeWindow final : WindowPort {
  std::optional<std::string> resize_window(std::string_view label, std::uint32_t width,
                                           std::uint32_t height) override {
    calls.push_back(std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
    return error;
  }
  std::vector<std::string> calls;
  std::optional<std::string> error;
};

// Keeps each set of texts in the order shown, so a test can match them to the languages it sent
// and can tell that a refused language showed nothing.
struct FakeMenu final : MenuPort {
  void show_menu_texts(const MenuTexts& texts) override { shown.push_back(texts); }
  std::vector<MenuTexts> shown;
};

// Member order matters here. data_dir_ is derived from temp_, and commands_ comes last because
// make_commands takes the addresses of the fakes and captures this. The data folder itself is not
// created, so a test can tell from its absence that no write ran.
class CommandSetTest : public ::testing::Test {
 protected:
  CommandSet make_commands() {
    CommandDependencies deps{DataFiles([this] { return std::optional(data_dir_); }), &window_};
    deps.menu = &menu_;
    // launch_error_ is read when the launcher is called, not when the commands are built, so a
    // test can set it later and have the next open_url fail. The address is recorded in either
    // case.
    deps.launch_url = [this](const std::string& url) -> std::optional<std::string> {
      launched_.push_back(url);
      return launch_error_;
    };
    deps.fetch = [this](std::string_view url) {
      fetched_.emplace_back(url);
      return CommandResult::success("body of " + std::string(url));
    };
    return CommandSet(compiled_in_host_config(), std::move(deps));
  }

  // Runs a command to completion and returns its outcome together with what it wrote to stderr.
  std::pair<CommandResult, std::string> invoke(std::string_view name, const json& args) {
    // Work handed to this executor has finished by the time invoke returns, which is why the
    // outcome can be checked straight away. Tests about waiting use DeferringExecutor instead.
    InlineExecutor executor;
    std::optional<CommandResult> outcome;
    ::testing::internal::CaptureStderr();
    commands_.invoke(name, args, executor, [&](CommandResult result) {
      // A command must reply exactly once. This catches a second reply, and the check after the
      // call catches a missing one.
      EXPECT_FALSE(outcome.has_value()) << "replied twice";
      outcome = std::move(result);
    });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.has_value()) << "no reply to " << name;
    // value_or turns a missing reply into a failure result, so the calling test goes on to its own
    // checks instead of reading an empty optional.
    return {outcome.value_or(CommandResult::failure("no reply")), err};
  }

  TempDir temp_;
  std::filesystem::path data_dir_ = temp_.path() / "com.vocanto.desktop";
  FakeWindow window_;
  FakeMenu menu_;
  std::vector<std::string> launched_;
  std::vector<std::string> fetched_;
  std::optional<std::string> launch_error_;
  CommandSet commands_ = make_commands();
};

TEST_F(CommandSetTest, AppVersion) {
  const auto [result, err] = invoke("get_app_version", nullptr);
  EXPECT_TRUE(result.ok);
  // The version is spelled out, so this line has to change whenever the compiled-in version does.
  EXPECT_EQ(result.value, "1.0.4");
  EXPECT_EQ(err, "");
}

TEST_F(CommandSetTest, UnknownCommandIsNotFound) {
  const auto [result, err] = invoke("delete_everything", json::object());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Command delete_everything not found");
}

// These names get a different answer from an unknown command: "not allowed by ACL" instead of "not
// found". The page can thus tell a command that is withheld from one that does not exist.
TEST_F(CommandSetTest, UpdateFacilityCommandsAreRefusedByThePermissionSet) {
  for (const char* name :
       {"updater_check", "updater_download", "updater_install", "updater_download_and_install"}) {
    const auto [result, err] = invoke(name, json::object());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::string("Command ") + name + " not allowed by ACL");
    EXPECT_EQ(err, "");
  }
}

// The write comes first and has to create the data folder, since the fixture does not. The read
// then returns the same text and logs the full path as one line on stderr, compared here exactly.
TEST_F(CommandSetTest, DataCommandsPassWithoutAPermissionCheck) {
  const auto [written, write_log] =
      invoke("write_data_file", {{"filename", "app_data.json"}, {"contents", "{}"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_FALSE(written.value.has_value()) << "write replies with null";
  const auto [read, read_log] = invoke("read_data_file", {{"filename", "app_data.json"}});
  EXPECT_EQ(read.value, "{}");
  EXPECT_EQ(read_log, "[read_data_file] path: \"" + (data_dir_ / "app_data.json").string() + "\"\n");
}

// Rows cover a missing key, null in place of the argument object, a wrong type and numbers outside
// the unsigned 32-bit range. For example, 4294967296 is 2^32, one more than the largest height
// accepted, and 12.5 is refused, not rounded.
TEST_F(CommandSetTest, BadArgumentsFailBeforeTheCommandRunsAndNameCommandAndKey) {
  const struct {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"read_data_file", json::object(), "filename"},
      {"read_data_file", nullptr, "filename"},
      {"read_data_file", {{"filename", 5}}, "filename"},
      {"read_data_file", {{"filename", nullptr}}, "filename"},
      {"write_data_file", {{"filename", "app_data.json"}}, "contents"},
      {"write_data_file", {{"filename", "app_data.json"}, {"contents", json::object()}}, "contents"},
      {"write_data_file", {{"contents", "{}"}}, "filename"},
      {"append_log_line", {{"filename", "review_log.jsonl"}}, "line"},
      {"append_log_line", {{"filename", "review_log.jsonl"}, {"line", 7}}, "line"},
      {"read_log_file", json::object(), "filename"},
      {"http_get", {{"url", true}}, "url"},
      {"open_url", json::object(), "url"},
      {"set_interface_language", json::object(), "lang"},
      {"set_interface_language", {{"lang", 7}}, "lang"},
      {"resize_window", {{"width", -1}, {"height", 900}}, "width"},
      {"resize_window", {{"width", 12.5}, {"height", 900}}, "width"},
      {"resize_window", {{"width", 1200}, {"height", 4294967296ull}}, "height"},
      {"resize_window", {{"width", "1200"}, {"height", 900}}, "width"},
      {"resize_window", {{"width", 1200}}, "height"},
  };
  for (const auto& c : cases) {
    const auto [result, err] = invoke(c.command, c.args);
    EXPECT_FALSE(result.ok) << c.command << " " << c.args;
    EXPECT_NE(result.error.find(c.command), std::string::npos) << result.error;
    // The key is searched for with its quotes, so a message that merely contains the word, as part
    // of a longer name or a sentence, does not pass.
    EXPECT_NE(result.error.find(std::string("\"") + c.key + "\""), std::string::npos) << result.error;
    EXPECT_EQ(err, "") << "no log line for a refused request";
  }
  // Checked once after all rows: had any refused request reached its command, one of the fakes
  // would hold a record or the data folder would exist.
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_TRUE(menu_.shown.empty());
  EXPECT_TRUE(fetched_.empty());
  EXPECT_TRUE(launched_.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir_)) << "no write ran";
}

TEST_F(CommandSetTest, ResizeWindowReachesTheMainWindow) {
  const auto [result, err] = invoke("resize_window", {{"width", 1200}, {"height", 900}});
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.value.has_value());
  EXPECT_EQ(window_.calls, std::vector<std::string>{"main 1200x900"});

  // 4294967295 is 2^32 - 1, the largest value that fits, and a height of 0 passes as well. The
  // argument check judges the type and range, not whether the size makes sense for a window.
  const auto [largest, unused] = invoke("resize_window", {{"width", 4294967295ull}, {"height", 0}});
  EXPECT_TRUE(largest.ok) << "the full unsigned 32-bit range passes the argument check";

  // The window's own message becomes the command's error with nothing added, unlike open_url,
  // which puts "open: " in front.
  window_.error = "no main window";
  const auto [missing, missing_err] = invoke("resize_window", {{"width", 800}, {"height", 600}});
  EXPECT_EQ(missing.error, "no main window");
}

// The executor holds its work until run_all. The version is requested last yet answers first, so
// replies[0] is the version, replies[1] the fetch and replies[2] the opened address.
TEST_F(CommandSetTest, WaitingCommandsRunOnTheExecutorAndReplyWhenDone) {
  DeferringExecutor executor;
  std::vector<CommandResult> replies;
  commands_.invoke("http_get", {{"url", "https://vocanto.example/x"}}, executor,
                   [&](CommandResult r) { replies.push_back(std::move(r)); });
  commands_.invoke("open_url", {{"url", "https://vocanto.example/terms"}}, executor,
                   [&](CommandResult r) { replies.push_back(std::move(r)); });
  commands_.invoke("get_app_version", nullptr, executor,
                   [&](CommandResult r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u) << "only the version answers at once";
  // Besides the missing replies, the work itself must not have started on the calling thread,
  // where a slow server would hold up the window.
  EXPECT_TRUE(fetched_.empty());
  EXPECT_TRUE(launched_.empty());

  executor.run_all();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].value, "body of https://vocanto.example/x");
  EXPECT_TRUE(replies[2].ok);
  EXPECT_EQ(launched_, std::vector<std::string>{"https://vocanto.example/terms"});
}

// Two appends are queued before either runs. The file must then hold both lines in the order sent,
// each ended by a line feed that the command adds, since the lines are passed without one.
TEST_F(CommandSetTest, LogCommandsAppendOnTheWorkerAndReadBack) {
  DeferringExecutor executor;
  std::vector<CommandResult> replies;
  for (const char* line : {"{\"n\":1}", "{\"n\":2}"}) {
    commands_.invoke("append_log_line", {{"filename", "review_log.jsonl"}, {"line", line}}, executor,
                     [&](CommandResult r) { replies.push_back(std::move(r)); });
  }
  EXPECT_TRUE(replies.empty()) << "the append waits for the disk on the worker";
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "review_log.jsonl"));
  executor.run_all();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].ok && replies[1].ok);

  const auto [read, log] = invoke("read_log_file", {{"filename", "review_log.jsonl"}});
  EXPECT_EQ(read.value, "{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(log, "[read_log_file] path: \"" + (data_dir_ / "review_log.jsonl").string() + "\"\n");
  // A name that climbs out of the data folder is refused with an error that begins with "path: ".
  const auto [refused, refused_log] =
      invoke("append_log_line", {{"filename", "../review_log.jsonl"}, {"line", "{}"}});
  EXPECT_EQ(refused.error.rfind("path: ", 0), 0u) << refused.error;
}

// The scheme is compared without regard to case, so "HTTPS:" passes, but the address reaches the
// launcher exactly as given, with its escapes and capitals untouched.
TEST_F(CommandSetTest, OpenUrlPassesOnlyWebAndMailAddressesUnchanged) {
  const struct {
    const char* url;
    bool passed;
  } cases[] = {
      {"https://vocanto.example/privacy?lang=de", true},
      {"http://vocanto.example/", true},
      {"HTTPS://vocanto.example/", true},
      {"mailto:help@vocanto.example", true},
      {"https://vocanto.example/a;$(touch${IFS}/tmp/x)", true},  // handed over as one argument, no shell
      {"https://vocanto.example/caf%C3%A9%20au%20lait", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vocanto://app/index.html", false},
      {"ftp://vocanto.example/", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The list grows across calls, so it is emptied before each row; otherwise an address from an
    // earlier row would make a refused one look launched.
    launched_.clear();
    const auto [result, err] = invoke("open_url", {{"url", c.url}});
    EXPECT_EQ(result.ok, c.passed) << c.url;
    if (c.passed) {
      EXPECT_EQ(launched_, std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(launched_.empty()) << c.url;
      EXPECT_EQ(result.error.rfind("open: ", 0), 0u) << result.error;
    }
  }
  // Here the address passes the checks and the launcher itself fails. Its message is prefixed with
  // "open: ", so both kinds of failure start the same way.
  launch_error_ = "no application is registered for this address";
  const auto [failed, err] = invoke("open_url", {{"url", "https://vocanto.example/"}});
  EXPECT_EQ(failed.error, "open: no application is registered for this address");
}

TEST_F(CommandSetTest, OpenUrlRefusesControlCharactersAndWhiteSpaceBeforeAnythingStarts) {
  const struct {
    // A std::string rather than a C string, because one row has a NUL inside the address and a C
    // string would end there, leaving a harmless address that passes.
    std::string url;
    const char* reason;
  } cases[] = {
      {"https://vocanto.example/faq\nhttps://elsewhere.example/", "control character"},
      {"https://vocanto.example/faq\r", "control character"},
      {"https://vocanto.example/\tfaq", "control character"},
      {std::string("https://vocanto.example/\0faq", 27), "control character"},
      {"https://vocanto.example/\x1b[31m", "control character"},
      {"https://vocanto.example/\x7f", "control character"},
      {"https://vocanto.example/\u0085next", "control character"},  // NEL, a C1 line break
      {"https://vocanto.example/a b", "white space"},
      {" https://vocanto.example/", "white space"},
      {"https://vocanto.example/\u00a0", "white space"},
      {"https://vocanto.example/a\u2028b", "white space"},
      {"https://vocanto.example/a\u3000b", "white space"},
      {"mailto:help@vocanto.example?subject=a\u2009b", "white space"},
      {"file:///etc/passwd\n", "control character"},  // refused for its form before its scheme
  };
  for (const auto& c : cases) {
    launched_.clear();
    const auto [result, err] = invoke("open_url", {{"url", c.url}});
    // Printing through json escapes line feeds and other control characters, so a failure message
    // stays on one line and shows which character was meant.
    EXPECT_FALSE(result.ok) << json(c.url);
    EXPECT_EQ(result.error.rfind("open: ", 0), 0u) << result.error;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << json(c.url) << ": " << result.error;
    EXPECT_TRUE(launched_.empty()) << json(c.url);
  }
  // Characters that merely look unusual are not white space: "é", and "©" whose first byte is that of the C1
  // controls.
  for (const std::string url : {"https://vocanto.example/caf\u00e9", "https://vocanto.example/\u00a9"}) {
    launched_.clear();
    const auto [result, err] = invoke("open_url", {{"url", url}});
    EXPECT_TRUE(result.ok) << url << ": " << result.error;
    EXPECT_EQ(launched_, std::vector<std::string>{url});
  }
}

// The four replies are matched by position: shown[0] belongs to "fr", shown[1] to "it", shown[2]
// to "en" and shown[3] to "de". A change to the order in the loop has to be followed in the checks
// below it.
TEST_F(CommandSetTest, TheInterfaceLanguageRelabelsTheMenuBar) {
  for (const char* lang : {"fr", "it", "en", "de"}) {
    const auto [result, err] = invoke("set_interface_language", {{"lang", lang}});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.value.has_value());
    EXPECT_EQ(err, "");
  }
  ASSERT_EQ(menu_.shown.size(), 4u);
  EXPECT_EQ(menu_.shown[0].quit, "Quitter");
  EXPECT_EQ(menu_.shown[1].quit, "Esci");
  EXPECT_EQ(menu_.shown[2].about, "About Vocanto");
  EXPECT_EQ(menu_.shown[3].close_window, "Fenster schließen");
}

// The code must match exactly. Capitals, a trailing line feed, a region such as "de-DE" and an
// empty string are refused, with no fallback to a similar language.
TEST_F(CommandSetTest, ALanguageThePageDoesNotOfferLeavesTheMenuBarAsItIs) {
  for (const char* lang : {"pt", "", "EN", "fr\n", "de-DE"}) {
    const auto [result, err] = invoke("set_interface_language", {{"lang", lang}});
    EXPECT_FALSE(result.ok) << lang;
    EXPECT_EQ(result.error.rfind("language: ", 0), 0u) << result.error;
  }
  EXPECT_TRUE(menu_.shown.empty());

  // Dependencies with no menu set are allowed. A language the page does offer then fails with a
  // message of its own instead of calling through a null menu.
  CommandDependencies without_menu{DataFiles([this] { return std::optional(data_dir_); })};
  const CommandSet commands(compiled_in_host_config(), std::move(without_menu));
  InlineExecutor executor;
  std::optional<CommandResult> outcome;
  commands.invoke("set_interface_language", {{"lang", "fr"}}, executor,
                  [&](CommandResult result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "language: no menu bar");
}

// The page decides on the code, so every way a command fails gives one, whether the bridge, the
// command or the system said no; a result carries none.
TEST_F(CommandSetTest, EveryFailureCarriesTheCodeOfWhatHappened) {
  // Creates the data folder along with the subfolder, which the file written next needs in order
  // to open.
  std::filesystem::create_directories(data_dir_ / "a folder.json");
  // 0xE3 starts a three-byte sequence in UTF-8 and "o" cannot continue it, so the file is not
  // valid text. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before any command reads them.
  std::ofstream(data_dir_ / "latin1.json", std::ios::binary) << "p\xe3o";
  launch_error_ = "open: no handler for the address";
  // Rows run from refusals before a command starts, through bad names and file states, to failures
  // of the system. In the write_data_files row the outer arguments have the right types and the
  // number inside documents is what is refused. make_commands sets up no file dialog, so
  // open_text_file answers no_dialog.
  const struct {
    const char* command;
    json args;
    std::string_view code;
  } cases[] = {
      {"updater_check", json::object(), "not_allowed"},
      {"delete_everything", json::object(), "unknown_command"},
      {"read_data_file", {{"filename", 5}}, "invalid_arguments"},
      {"write_data_files", {{"kind", "restore"}, {"documents", {{"a.json", 7}}}}, "invalid_arguments"},
      {"read_data_file", {{"filename", "../app_data.json"}}, "bad_name"},
      {"read_data_file", {{"filename", "missing.json"}}, "not_found"},
      {"read_data_file", {{"filename", "a folder.json"}}, "is_folder"},
      {"read_data_file", {{"filename", "latin1.json"}}, "not_text"},
      {"open_url", {{"url", "https://vocanto.example/"}}, "failed"},
      {"open_text_file", {{"title", "Open"}, {"kind", "table"}}, "no_dialog"},
      {"remove_deck_media", {{"deck", "mine"}}, "no_data_folder"},
  };
  for (const auto& c : cases) {
    const auto [result, err] = invoke(c.command, c.args);
    EXPECT_FALSE(result.ok) << c.command;
    EXPECT_EQ(result.code, c.code) << c.command << ": " << result.error;
  }
  EXPECT_EQ(invoke("get_app_version", nullptr).first.code, "");
}

// The page's table is checked against this description (command_table_check.mjs); here, that it
// describes the commands as they check their arguments.
TEST_F(CommandSetTest, TheDescriptionListsArgumentsDocumentsRefusedCommandsAndCodes) {
  const json table = commands_.describe();
  // Whole JSON objects are compared, so an argument added, renamed or given another type fails
  // here until the expectation is changed with it.
  EXPECT_EQ(table["commands"]["resize_window"],
            json({{"args", {{"width", "u32"}, {"height", "u32"}}}, {"answersDocument", false}}));
  EXPECT_EQ(table["commands"]["read_data_file"],
            json({{"args", {{"filename", "text"}}}, {"answersDocument", true}}));
  // The description goes no deeper than "object" for documents, although the command also refuses
  // values in it that are not text.
  EXPECT_EQ(table["commands"]["write_data_files"]["args"], json({{"kind", "text"}, {"documents", "object"}}));
  // The updater names are listed under refused instead, and their number must equal that of
  // kUpdaterCommands.
  EXPECT_FALSE(table["commands"].contains("updater_check"));
  EXPECT_EQ(table["refused"].size(), std::size(kUpdaterCommands));
  EXPECT_EQ(table["failures"].size(), kFailureCodes.size());
  for (const auto& [name, command] : table["commands"].items()) {
    // Commands that do not answer with a document are passed over. A new one that does will fail
    // the check below until its name is added there.
    if (!command["answersDocument"].get<bool>()) continue;
    EXPECT_TRUE(name == "read_data_file" || name == "read_log_file" || name == "sync_read") << name;
  }
}

}  // namespace
}  // namespace vocanto
