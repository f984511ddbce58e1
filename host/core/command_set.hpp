// The host's commands as the page invokes them: permission check, name lookup, argument checks,
// then the command itself (on a worker when it waits for the network or another program, or when
// a file dialog answers, for the commands that show one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "anki_package.hpp"
#include "command_result.hpp"
#include "data_files.hpp"
#include "host_config.hpp"
#include "menu_texts.hpp"
#include "open_url.hpp"
#include "picked_files.hpp"
#include "sync_folder.hpp"

namespace vocanto {

using Reply = std::function<void(CommandResult)>;

// Where commands that wait run. The window's implementation uses worker threads and calls reply
// back on the UI thread; tests run the work in place.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void run_blocking(std::function<CommandResult()> work, Reply reply) = 0;
  // Work on the learner's data: run in the order given, on a worker that nothing else shares.
  virtual void run_in_learner_queue(std::function<CommandResult()> work, Reply reply) {
    run_blocking(std::move(work), std::move(reply));
  }
};

class InlineExecutor final : public Executor {
 public:
  void run_blocking(std::function<CommandResult()> work, Reply reply) override { reply(work()); }
};

// The window system as the commands see it.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Sets the inner size of the window with this label in physical pixels; the error text on failure.
  virtual std::optional<std::string> resize_window(std::string_view label, std::uint32_t width,
                                                   std::uint32_t height) = 0;
};

// Arguments after checking: each declared key holds a value of its declared type.
class Arguments {
 public:
  using Value = std::variant<std::string, std::uint32_t, nlohmann::json>;
  const std::string& text(const std::string& key) const { return std::get<std::string>(values_.at(key)); }
  const nlohmann::json& object(const std::string& key) const {
    return std::get<nlohmann::json>(values_.at(key));
  }
  std::uint32_t u32(const std::string& key) const { return std::get<std::uint32_t>(values_.at(key)); }
  void set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }

 private:
  std::map<std::string, Value> values_;
};

struct CommandDependencies {
  explicit CommandDependencies(DataFiles files, WindowPort* window_port = nullptr)
      : data_files(std::move(files)), window(window_port) {}

  DataFiles data_files;
  WindowPort* window = nullptr;
  MenuPort* menu = nullptr;  // none: there is no menu bar to relabel
  UrlLauncher launch_url = launch_default_handler;
  std::function<CommandResult(std::string_view url)> fetch;  // empty: http_get with its standard limits
  FileDialogPort* file_dialogs = nullptr;                    // none: the file commands fail
  FolderDialogPort* folder_dialog = nullptr;                 // none: no sync folder can be chosen
  std::shared_ptr<const SyncFolder> sync;                    // none: the sync commands fail
  // Where recordings from packages are stored (under "media/"); empty or none: they cannot be.
  std::function<std::optional<std::filesystem::path>()> data_directory;
};

class CommandSet {
 public:
  CommandSet(HostConfig config, CommandDependencies dependencies);

  // Runs one request and calls reply exactly once, possibly later on the executor's terms. The
  // arguments are taken by value: a document's text is moved into the command, never copied.
  void invoke(std::string_view name, nlohmann::json args, Executor& executor, const Reply& reply) const;

  // The commands as the page's table must list them: each command's arguments (key: "text",
  // "u32" or "object") and whether its result is a document, which the page reads as a response
  // body; the commands the permission set refuses; the failure codes.
  nlohmann::json describe() const;

 private:
  enum class ArgType { text, u32, object };
  struct ArgSpec {
    std::string key;
    ArgType type;
  };
  using Start = std::function<void(const Arguments&, Executor&, const Reply&)>;
  enum class Runs {
    at_once,           // on the UI thread, before the next request is taken
    on_worker,         // waits for the network or another program on a worker
    in_learner_queue,  // the learner's data, in order, on a worker of its own
  };
  struct Command {
    std::vector<ArgSpec> args;
    Runs runs = Runs::at_once;
    std::function<CommandResult(const Arguments&)> run;
    Start start = {};  // when set, used instead of run: it replies later, from a callback on the UI thread
    bool answers_document = false;  // the result is a learner's document or a journal's piece
  };

  std::optional<std::string> check_arguments(std::string_view name, const Command& command,
                                             nlohmann::json& args, Arguments& checked) const;

  void choose_file(const Arguments& args, bool save, Executor& executor, const Reply& reply) const;
  void choose_sync_folder(const Arguments& args, Executor& executor, const Reply& reply) const;
  void add_sync_commands();
  bool claim_file_dialog(const std::string& prefix, const Reply& reply) const;
  void open_anki_package(const Arguments& args, Executor& executor, const Reply& reply) const;
  void import_anki_recordings(const Arguments& args, Executor& executor, const Reply& reply) const;

  HostConfig config_;
  CommandDependencies deps_;
  // One file dialog at a time: a second would answer into the first one's reply.
  std::shared_ptr<bool> dialog_open_ = std::make_shared<bool>(false);
  // The package the learner picked last, the only one recordings are copied from; set and read on
  // the UI thread.
  std::shared_ptr<std::optional<std::filesystem::path>> picked_package_ =
      std::make_shared<std::optional<std::filesystem::path>>();
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace vocanto
