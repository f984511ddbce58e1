#include "command_set.hpp"

#include <limits>

#include "http_get.hpp"

namespace vocanto {

CommandSet::CommandSet(HostConfig config, CommandDependencies dependencies)
    : config_(std::move(config)), deps_(std::move(dependencies)) {
  if (!deps_.fetch) deps_.fetch = [](std::string_view url) { return http_get(url); };

  commands_["read_data_file"] = {{{"filename", ArgType::text}}, false, [this](const Arguments& a) {
                                   return deps_.data_files.read(a.text("filename"));
                                 }};
  commands_["write_data_file"] = {
      {{"filename", ArgType::text}, {"contents", ArgType::text}}, false, [this](const Arguments& a) {
        return deps_.data_files.write(a.text("filename"), a.text("contents"));
      }};
  commands_["read_log_file"] = {{{"filename", ArgType::text}}, false, [this](const Arguments& a) {
                                  return deps_.data_files.read_log(a.text("filename"));
                                }};
  // Waits for the disk on a worker, so that the page's other commands answer meanwhile; the page
  // sends a log's next line only after the previous one was answered, which keeps them in order.
  commands_["append_log_line"] = {{{"filename", ArgType::text}, {"line", ArgType::text}},
                                  true,
                                  [files = deps_.data_files](const Arguments& a) {
                                    return files.append_line(a.text("filename"), a.text("line"));
                                  }};
  commands_["get_app_version"] = {
      {}, false, [this](const Arguments&) { return CommandResult::success(config_.version); }};
  // Commands that wait run on a worker: they hold their own copies of what they use.
  commands_["http_get"] = {{{"url", ArgType::text}}, true, [fetch = deps_.fetch](const Arguments& a) {
                             return fetch(a.text("url"));
                           }};
  commands_["open_url"] = {{{"url", ArgType::text}}, true, [launch = deps_.launch_url](const Arguments& a) {
                             return open_url(a.text("url"), launch);
                           }};
  // The page reports its interface language at start and on every switch; the menu bar follows.
  commands_["set_interface_language"] = {
      {{"lang", ArgType::text}}, false, [this](const Arguments& a) {
        const auto texts = menu_texts(a.text("lang"), config_.product_name);
        if (!texts) {
          return CommandResult::failure("language: not an interface language (en, de, fr or it)");
        }
        if (!deps_.menu) return CommandResult::failure("language: no menu bar");
        deps_.menu->show_menu_texts(*texts);
        return CommandResult::success();
      }};
  commands_["resize_window"] = {
      {{"width", ArgType::u32}, {"height", ArgType::u32}}, false, [this](const Arguments& a) {
        if (!deps_.window) return CommandResult::failure("no main window");
        const auto error =
            deps_.window->resize_window(config_.main_window.label, a.u32("width"), a.u32("height"));
        return error ? CommandResult::failure(*error) : CommandResult::success();
      }};
}

std::optional<std::string> CommandSet::check_arguments(std::string_view name, const Command& command,
                                                       const nlohmann::json& args, Arguments& checked) const {
  const std::string prefix = "invalid args for command " + std::string(name) + ": ";
  if (command.args.empty()) return std::nullopt;
  if (!args.is_null() && !args.is_object()) return prefix + "arguments must be an object";
  for (const ArgSpec& spec : command.args) {
    const auto found = args.is_object() ? args.find(spec.key) : args.end();
    if (!args.is_object() || found == args.end()) return prefix + "missing required key \"" + spec.key + "\"";
    const nlohmann::json& value = *found;
    if (spec.type == ArgType::text) {
      if (!value.is_string()) return prefix + "key \"" + spec.key + "\" must be a text";
      checked.set(spec.key, value.get<std::string>());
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

void CommandSet::invoke(std::string_view name, const nlohmann::json& args, Executor& executor,
                        const Reply& reply) const {
  if (!config_.permissions.allows(name)) {
    reply(CommandResult::failure("Command " + std::string(name) + " not allowed by ACL"));
    return;
  }
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(CommandResult::failure("Command " + std::string(name) + " not found"));
    return;
  }
  const Command& command = found->second;
  Arguments checked;
  if (const auto error = check_arguments(name, command, args, checked)) {
    reply(CommandResult::failure(*error));
    return;
  }
  if (command.waits) {
    executor.run_blocking([run = command.run, checked] { return run(checked); }, reply);
  } else {
    reply(command.run(checked));
  }
}

}  // namespace vocanto
