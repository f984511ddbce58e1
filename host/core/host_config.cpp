/*
 * Builds the configuration from constants and checks that its update endpoints are usable in form.
 * Permissions work as a deny list, so a command that is not listed is allowed.
 */
#include "host_config.hpp"

#include <algorithm>

#include "build_settings.hpp"

namespace vocanto {

// Compares whole names, case included; an empty list refuses nothing.
bool PermissionSet::allows(std::string_view command) const {
  return std::find(refused_commands.begin(), refused_commands.end(), command) == refused_commands.end();
}

HostConfig compiled_in_host_config() {
  HostConfig config;
  config.product_name = "Vocanto";
  config.version = "1.0.4";
  config.identifier = "com.vocanto.desktop";
  config.main_window = {.label = "main",
                        .title = config.product_name,
                        .start_page = "index.html",
                        .width = 1200,
                        .height = 900,
                        .maximized = true,
                        .zoom_shortcuts = false};
  // The names in double braces stay in the stored endpoint as literal text.
  config.updater.endpoints = {
      std::string(build_settings::kServerUrl) +
      "/api/updates/check?current_version={{current_version}}&target={{target}}&arch={{arch}}"};
  config.updater.pubkey = "";
  for (const auto command : kUpdaterCommands) config.permissions.refused_commands.emplace_back(command);
  return config;
}

std::optional<std::string> check_updater_config(const UpdaterConfig& updater) {
  if (updater.endpoints.empty()) return "the update facility has no endpoint";
  for (const auto& endpoint : updater.endpoints) {
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
      return "update endpoint is not a web address: " + endpoint;
    }
  }
  return std::nullopt;
}

}  // namespace vocanto
