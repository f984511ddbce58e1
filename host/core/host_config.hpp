// The host's compiled-in configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_page;  // key-relative path inside the asset table
  int width = 0;           // logical pixels, the size when restored
  int height = 0;
  bool maximized = false;
  bool zoom_shortcuts = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// What the page may ask for beyond the host's own commands, which are always open.
struct PermissionSet {
  std::vector<std::string> refused_commands;
  bool allows(std::string_view command) const;
};

struct HostConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  UpdaterConfig updater;
  PermissionSet permissions;
};

// The update facility's commands; the main window's permission set grants none of them.
inline constexpr std::string_view kUpdaterCommands[] = {"updater_check", "updater_download",
                                                        "updater_install", "updater_download_and_install"};

HostConfig compiled_in_host_config();

// Why the update facility cannot use its block, if it cannot.
std::optional<std::string> check_updater_config(const UpdaterConfig& updater);

}  // namespace vocanto
