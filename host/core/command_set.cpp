#include "command_set.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "deck_media.hpp"
#include "document_name.hpp"
#include "failure_code.hpp"
#include "http_get.hpp"

namespace vocanto {
namespace {

// The non-empty lines of a list the page sends one name a line.
std::vector<std::string> lines_of(std::string_view rest) {
  std::vector<std::string> lines;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end != 0) lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

CommandSet::CommandSet(HostConfig config, CommandDependencies dependencies)
    : config_(std::move(config)), deps_(std::move(dependencies)) {
  if (!deps_.fetch) deps_.fetch = [](std::string_view url) { return http_get(url); };

  // The learner's documents are read and written in the learner's queue: in the order the page
  // asked, off the UI thread (a write waits for the disk), and never behind a download or a
  // speech synthesiser. The page sends a log's next line only after the previous one was
  // answered, which keeps the lines in the order of the answers.
  const auto data_command = [files = deps_.data_files](std::vector<ArgSpec> args, auto call,
                                                       bool answers_document = false) {
    return Command{std::move(args),
                   Runs::in_learner_queue,
                   [files, call](const Arguments& a) { return call(files, a); },
                   {},
                   answers_document};
  };
  commands_["read_data_file"] = data_command(
      {{"filename", ArgType::text}},
      [](const DataFiles& f, const Arguments& a) { return f.read(a.text("filename")); }, true);
  commands_["write_data_file"] = data_command(
      {{"filename", ArgType::text}, {"contents", ArgType::text}},
      [](const DataFiles& f, const Arguments& a) { return f.write(a.text("filename"), a.text("contents")); });
  commands_["read_log_file"] = data_command(
      {{"filename", ArgType::text}},
      [](const DataFiles& f, const Arguments& a) { return f.read_log(a.text("filename")); }, true);
  commands_["append_log_line"] = data_command({{"filename", ArgType::text}, {"line", ArgType::text}},
                                              [](const DataFiles& f, const Arguments& a) {
                                                return f.append_line(a.text("filename"), a.text("line"));
                                              });
  // Several documents replaced, emptied or removed at once, all or none: a restore, a reset, a
  // checkpoint of the journal. `documents` maps each file name to its new text, or to null for a
  // document that goes. In the learner's queue like every data command: a restore writes
  // megabytes and waits for the disk.
  commands_["write_data_files"] = {
      {{"kind", ArgType::text}, {"documents", ArgType::object}},
      Runs::in_learner_queue,
      [files = deps_.data_files](const Arguments& a) {
        std::vector<DocumentChange> changes;
        for (const auto& [name, contents] : a.object("documents").items()) {
          if (contents.is_null()) {
            changes.push_back({name, std::nullopt});
          } else if (contents.is_string()) {
            changes.push_back({name, contents.get<std::string>()});
          } else {
            return CommandResult::failure(
                "invalid args for command write_data_files: document \"" + name + "\" must be a text or null",
                "invalid_arguments");
          }
        }
        return files.change(a.text("kind"), changes);
      }};
  // What the start did about a change that a crash interrupted, once: then null.
  commands_["take_store_recovery_notice"] = {
      {}, Runs::in_learner_queue, [this](const Arguments&) {
        return CommandResult::success(deps_.data_files.take_recovery_notice());
      }};
  commands_["get_app_version"] = {
      {}, Runs::at_once, [this](const Arguments&) { return CommandResult::success(config_.version); }};
  // Commands that wait run on a worker: they hold their own copies of what they use.
  commands_["http_get"] = {{{"url", ArgType::text}},
                           Runs::on_worker,
                           [fetch = deps_.fetch](const Arguments& a) { return fetch(a.text("url")); }};
  commands_["open_url"] = {
      {{"url", ArgType::text}}, Runs::on_worker, [launch = deps_.launch_url](const Arguments& a) {
        return open_url(a.text("url"), launch);
      }};
  // The page reports its interface language at start and on every switch; the menu bar follows.
  commands_["set_interface_language"] = {
      {{"lang", ArgType::text}}, Runs::at_once, [this](const Arguments& a) {
        const auto texts = menu_texts(a.text("lang"), config_.product_name);
        if (!texts) {
          return CommandResult::failure("language: not an interface language (en, de, fr or it)");
        }
        if (!deps_.menu) return CommandResult::failure("language: no menu bar");
        deps_.menu->show_menu_texts(*texts);
        return CommandResult::success();
      }};
  commands_["resize_window"] = {
      {{"width", ArgType::u32}, {"height", ArgType::u32}}, Runs::at_once, [this](const Arguments& a) {
        if (!deps_.window) return CommandResult::failure("no main window");
        const auto error =
            deps_.window->resize_window(config_.main_window.label, a.u32("width"), a.u32("height"));
        return error ? CommandResult::failure(*error) : CommandResult::success();
      }};
  // The page names no path: the learner picks the file in the desktop's own dialog.
  commands_["open_text_file"] = {{{"title", ArgType::text}, {"kind", ArgType::text}},
                                 Runs::at_once,
                                 {},
                                 [this](const Arguments& a, Executor& executor, const Reply& reply) {
                                   choose_file(a, false, executor, reply);
                                 }};
  commands_["save_text_file"] = {{{"title", ArgType::text},
                                  {"kind", ArgType::text},
                                  {"suggested_name", ArgType::text},
                                  {"contents", ArgType::text}},
                                 Runs::at_once,
                                 {},
                                 [this](const Arguments& a, Executor& executor, const Reply& reply) {
                                   choose_file(a, true, executor, reply);
                                 }};
  // A package of the other trainer, picked in the dialog and read on the worker: its decks, note
  // types, notes, media list and review history as JSON for the preview.
  commands_["open_anki_package"] = {{{"title", ArgType::text}},
                                    Runs::at_once,
                                    {},
                                    [this](const Arguments& a, Executor& executor, const Reply& reply) {
                                      open_anki_package(a, executor, reply);
                                    }};
  // Copies recordings (names one per line) from the package picked last into media/<deck>/.
  commands_["import_anki_recordings"] = {{{"deck", ArgType::text}, {"names", ArgType::text}},
                                         Runs::at_once,
                                         {},
                                         [this](const Arguments& a, Executor& executor, const Reply& reply) {
                                           import_anki_recordings(a, executor, reply);
                                         }};
  // An own deck that goes takes its recordings with it.
  commands_["remove_deck_media"] = {
      {{"deck", ArgType::text}}, Runs::on_worker, [data = deps_.data_directory](const Arguments& a) {
        const std::string prefix(kDeckMediaError);
        const auto folder = data ? data() : std::nullopt;
        if (!folder) return CommandResult::failure(prefix + "no data folder", "no_data_folder");
        const auto error = remove_deck_media(*folder, a.text("deck"));
        return error ? CommandResult::failure(prefix + *error) : CommandResult::success();
      }};
  // A backup carries the recordings of own decks: read by name, sent to the page as base64.
  commands_["read_deck_media"] = {
      {{"deck", ArgType::text}, {"names", ArgType::text}},
      Runs::on_worker,
      [data = deps_.data_directory](const Arguments& a) {
        const std::string prefix(kDeckMediaError);
        const auto folder = data ? data() : std::nullopt;
        if (!folder) return CommandResult::failure(prefix + "no data folder", "no_data_folder");
        const auto read = read_deck_recordings(*folder, a.text("deck"), lines_of(a.text("names")));
        if (!read.files) return CommandResult::failure(prefix + read.error);
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [name, bytes] : *read.files) out[name] = encode_base64(bytes);
        return CommandResult::success(out.dump());
      }};
  // A restore puts them back before the documents that name them: `files` maps each file name to
  // its bytes in base64, and the deck's folder becomes exactly those files.
  commands_["restore_deck_media"] = {
      {{"deck", ArgType::text}, {"files", ArgType::object}},
      Runs::on_worker,
      [data = deps_.data_directory](const Arguments& a) {
        const std::string prefix(kDeckMediaError);
        const auto folder = data ? data() : std::nullopt;
        if (!folder) return CommandResult::failure(prefix + "no data folder", "no_data_folder");
        DeckRecordings files;
        for (const auto& [name, text] : a.object("files").items()) {
          auto bytes = text.is_string() ? decode_base64(text.get_ref<const std::string&>()) : std::nullopt;
          if (!bytes) return CommandResult::failure(prefix + "\"" + name + "\" is not base64 text");
          files.emplace_back(name, std::move(*bytes));
        }
        const auto error = restore_deck_recordings(*folder, a.text("deck"), files);
        return error ? CommandResult::failure(prefix + *error) : CommandResult::success();
      }};
  add_sync_commands();
}

// The sync folder's commands. The page names no folder: the learner picks it in the folder
// dialog, and the host keeps it. Everything that touches the folder waits on a worker, since a
// folder on a network or a slow disk must not hold the window.
void CommandSet::add_sync_commands() {
  using Run = std::function<CommandResult(const SyncFolder&, const Arguments&)>;
  const auto with_sync = [sync = deps_.sync](std::string_view prefix, Run run) {
    return [sync, prefix = std::string(prefix), run = std::move(run)](const Arguments& a) {
      if (!sync) return CommandResult::failure(prefix + "sync is not available");
      return run(*sync, a);
    };
  };
  commands_["sync_choose_folder"] = {{{"title", ArgType::text}},
                                     Runs::at_once,
                                     {},
                                     [this](const Arguments& a, Executor& executor, const Reply& reply) {
                                       choose_sync_folder(a, executor, reply);
                                     }};
  commands_["sync_status"] = {
      {}, Runs::on_worker, with_sync(kSyncFolderError, [](const SyncFolder& sync, const Arguments&) {
        return sync.status();
      })};
  commands_["sync_turn_off"] = {
      {}, Runs::on_worker, with_sync(kSyncFolderError, [](const SyncFolder& sync, const Arguments&) {
        return sync.turn_off();
      })};
  commands_["sync_set_device_name"] = {
      {{"name", ArgType::text}},
      Runs::on_worker,
      with_sync(kSyncFolderError, [](const SyncFolder& sync, const Arguments& a) {
        return sync.set_device_name(a.text("name"));
      })};
  // This device's own journal and snapshot are learner data: in the learner's queue, in order.
  commands_["sync_append"] = {{{"line", ArgType::text}},
                              Runs::in_learner_queue,
                              with_sync(kSyncAppendError, [](const SyncFolder& sync, const Arguments& a) {
                                return sync.append(a.text("line"));
                              })};
  commands_["sync_write_snapshot"] = {
      {{"contents", ArgType::text}},
      Runs::in_learner_queue,
      with_sync(kSyncWriteError, [](const SyncFolder& sync, const Arguments& a) {
        return sync.write_snapshot(a.text("contents"));
      })};
  commands_["sync_read"] = {{{"device", ArgType::text}, {"file", ArgType::text}, {"offset", ArgType::u32}},
                            Runs::on_worker,
                            with_sync(kSyncReadError,
                                      [](const SyncFolder& sync, const Arguments& a) {
                                        return sync.read(a.text("device"), a.text("file"), a.u32("offset"));
                                      }),
                            {},
                            true};
  // Recordings of own decks, by deck and file names (one a line); the page decides which and when.
  commands_["sync_share_recordings"] = {
      {{"deck", ArgType::text}, {"names", ArgType::text}},
      Runs::on_worker,
      with_sync(kSyncMediaError, [](const SyncFolder& sync, const Arguments& a) {
        return sync.share_recordings(a.text("deck"), lines_of(a.text("names")));
      })};
  commands_["sync_fetch_recordings"] = {
      {{"deck", ArgType::text}, {"names", ArgType::text}},
      Runs::on_worker,
      with_sync(kSyncMediaError, [](const SyncFolder& sync, const Arguments& a) {
        return sync.fetch_recordings(a.text("deck"), lines_of(a.text("names")));
      })};
  commands_["sync_remove_recordings"] = {
      {{"deck", ArgType::text}},
      Runs::on_worker,
      with_sync(kSyncMediaError, [](const SyncFolder& sync, const Arguments& a) {
        return sync.remove_shared_recordings(a.text("deck"));
      })};
}

// Shows the folder dialog; the chosen folder is checked and kept on the worker. A cancelled
// dialog replies with null.
void CommandSet::choose_sync_folder(const Arguments& args, Executor& executor, const Reply& reply) const {
  const std::string prefix(kSyncFolderError);
  if (!deps_.sync || !deps_.folder_dialog) {
    reply(CommandResult::failure(prefix + "no folder dialog is available", "no_dialog"));
    return;
  }
  if (*dialog_open_) {
    reply(CommandResult::failure(prefix + "another dialog is open", "busy"));
    return;
  }
  *dialog_open_ = true;
  deps_.folder_dialog->choose_folder(
      args.text("title"), [open = dialog_open_, executor = &executor, reply,
                           sync = deps_.sync](std::optional<std::filesystem::path> folder) {
        *open = false;
        if (!folder) {
          reply(CommandResult::success());
          return;
        }
        executor->run_blocking([sync, folder = *folder] { return sync->choose(folder); }, reply);
      });
}

// One file dialog at a time: true when this request may show one (and now holds the turn),
// false after replying why not.
bool CommandSet::claim_file_dialog(const std::string& prefix, const Reply& reply) const {
  if (!deps_.file_dialogs) {
    reply(CommandResult::failure(prefix + "no file dialog is available", "no_dialog"));
    return false;
  }
  if (*dialog_open_) {
    reply(CommandResult::failure(prefix + "another file dialog is open", "busy"));
    return false;
  }
  *dialog_open_ = true;
  return true;
}

void CommandSet::open_anki_package(const Arguments& args, Executor& executor, const Reply& reply) const {
  const std::string prefix(kAnkiPackageError);
  if (!claim_file_dialog(prefix, reply)) return;
  DialogAnswer answer = [open = dialog_open_, picked = picked_package_, executor = &executor,
                         reply](std::optional<std::filesystem::path> file) {
    *open = false;
    if (!file) {
      reply(CommandResult::success());
      return;
    }
    *picked = *file;
    executor->run_blocking(
        [file = *file] {
          auto read = read_anki_package(file, {true, {}});
          if (!read.package)
            return CommandResult::failure(std::string(kAnkiPackageError) + read.code + ": " +
                                          read.error.substr(kAnkiPackageError.size()));
          return CommandResult::success(anki_package_json(std::move(*read.package)));
        },
        reply);
  };
  deps_.file_dialogs->choose_file_to_open({args.text("title"), PickedFileKind::anki_package, {}},
                                          std::move(answer));
}

void CommandSet::import_anki_recordings(const Arguments& args, Executor& executor, const Reply& reply) const {
  const std::string prefix(kAnkiRecordingsError);
  const std::string& deck = args.text("deck");
  if (!is_safe_deck_id(deck)) {
    reply(CommandResult::failure(prefix + anki_code::bad_deck +
                                 ": a deck id holds only letters, digits, '-' and '_'"));
    return;
  }
  if (!picked_package_->has_value()) {
    reply(CommandResult::failure(prefix + anki_code::no_package + ": no package was opened"));
    return;
  }
  const auto data = deps_.data_directory ? deps_.data_directory() : std::nullopt;
  if (!data) {
    reply(CommandResult::failure(prefix + anki_code::no_data_folder + ": no data folder", "no_data_folder"));
    return;
  }
  auto names = lines_of(args.text("names"));
  executor.run_blocking(
      [package = **picked_package_, target = *data / "media" / deck, deck, names = std::move(names), prefix] {
        const auto result = copy_anki_recordings(package, names, target);
        if (!result.copied)
          return CommandResult::failure(prefix + result.code + ": " +
                                        result.error.substr(kAnkiPackageError.size()));
        // Each reason led by its code, as a refusal is.
        nlohmann::json out = {{"stored", nlohmann::json::object()}, {"failed", nlohmann::json::object()}};
        for (const auto& [name, failure] : result.copied->failed)
          out["failed"][name] = failure.code + ": " + failure.reason;
        for (const auto& [name, file] : result.copied->stored)
          out["stored"][name] = "media/" + deck + "/" + file;
        return CommandResult::success(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      },
      reply);
}

// Shows the dialog; once the learner has chosen, the file is read or written on the executor's
// worker, so that a large file never holds the window. A cancelled dialog replies with null.
void CommandSet::choose_file(const Arguments& args, bool save, Executor& executor, const Reply& reply) const {
  const std::string prefix(save ? kSaveFileError : kOpenFileError);
  const auto kind = picked_file_kind(args.text("kind"));
  if (!kind) {
    reply(CommandResult::failure(prefix + "unknown kind \"" + args.text("kind") + "\""));
    return;
  }
  FileDialogRequest request{args.text("title"), *kind, {}};
  if (save) {
    request.suggested_name = args.text("suggested_name");
    if (const auto reason = refuse_document_name(request.suggested_name)) {
      reply(CommandResult::failure(prefix + "suggested " + *reason, "bad_name"));
      return;
    }
  }
  if (!claim_file_dialog(prefix, reply)) return;
  DialogAnswer answer = [open = dialog_open_, executor = &executor, reply, save, kind = *kind,
                         contents = save ? args.text("contents")
                                         : std::string()](std::optional<std::filesystem::path> file) mutable {
    *open = false;
    if (!file) {
      reply(CommandResult::success());
      return;
    }
    if (save) {
      executor->run_blocking(
          [file = *file, contents = std::move(contents)] { return write_picked_file(file, contents); },
          reply);
    } else {
      executor->run_blocking([file = *file, kind] { return read_picked_file(file, kind); }, reply);
    }
  };
  if (save) {
    deps_.file_dialogs->choose_file_to_save(request, std::move(answer));
  } else {
    deps_.file_dialogs->choose_file_to_open(request, std::move(answer));
  }
}

std::optional<std::string> CommandSet::check_arguments(std::string_view name, const Command& command,
                                                       nlohmann::json& args, Arguments& checked) const {
  const std::string prefix = "invalid args for command " + std::string(name) + ": ";
  if (command.args.empty()) return std::nullopt;
  if (!args.is_null() && !args.is_object()) return prefix + "arguments must be an object";
  for (const ArgSpec& spec : command.args) {
    const auto found = args.is_object() ? args.find(spec.key) : args.end();
    if (!args.is_object() || found == args.end()) return prefix + "missing required key \"" + spec.key + "\"";
    nlohmann::json& value = *found;
    if (spec.type == ArgType::text) {
      if (!value.is_string()) return prefix + "key \"" + spec.key + "\" must be a text";
      checked.set(spec.key, std::move(value.get_ref<std::string&>()));
    } else if (spec.type == ArgType::object) {
      if (!value.is_object()) return prefix + "key \"" + spec.key + "\" must be an object";
      checked.set(spec.key, std::move(value));
    } else {
      // Only whole numbers from 0 to 2^32 - 1: 12.5 is a floating number, -1 a negative integer.
      const bool whole =
          value.is_number_integer() && (value.is_number_unsigned() || value.get<std::int64_t>() >= 0);
      if (!whole || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return prefix + "key \"" + spec.key + "\" must be an unsigned 32-bit integer";
      }
      checked.set(spec.key, static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    }
  }
  return std::nullopt;
}

void CommandSet::invoke(std::string_view name, nlohmann::json args, Executor& executor,
                        const Reply& answer) const {
  // Every failure leaves with a code: the one given where it arose, else the one its text carries.
  const Reply reply = [answer](CommandResult result) {
    if (!result.ok && result.code.empty()) result.code = std::string(failure_code_of(result.error));
    answer(std::move(result));
  };
  if (!config_.permissions.allows(name)) {
    reply(CommandResult::failure("Command " + std::string(name) + " not allowed by ACL", "not_allowed"));
    return;
  }
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(CommandResult::failure("Command " + std::string(name) + " not found", "unknown_command"));
    return;
  }
  const Command& command = found->second;
  Arguments checked;
  if (const auto error = check_arguments(name, command, args, checked)) {
    reply(CommandResult::failure(*error, "invalid_arguments"));
    return;
  }
  if (command.start) {
    command.start(checked, executor, reply);
  } else if (command.runs == Runs::in_learner_queue) {
    executor.run_in_learner_queue([run = command.run, checked = std::move(checked)] { return run(checked); },
                                  reply);
  } else if (command.runs == Runs::on_worker) {
    executor.run_blocking([run = command.run, checked = std::move(checked)] { return run(checked); }, reply);
  } else {
    reply(command.run(checked));
  }
}

nlohmann::json CommandSet::describe() const {
  static constexpr std::string_view kTypeNames[] = {"text", "u32", "object"};
  nlohmann::json commands = nlohmann::json::object();
  for (const auto& [name, command] : commands_) {
    nlohmann::json args = nlohmann::json::object();
    for (const ArgSpec& spec : command.args) args[spec.key] = kTypeNames[static_cast<int>(spec.type)];
    commands[name] = {{"args", std::move(args)}, {"answersDocument", command.answers_document}};
  }
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& name : config_.permissions.refused_commands) refused.push_back(name);
  nlohmann::json failures = nlohmann::json::array();
  for (const auto code : kFailureCodes) failures.push_back(std::string(code));
  return {
      {"commands", std::move(commands)}, {"refused", std::move(refused)}, {"failures", std::move(failures)}};
}

}  // namespace vocanto
