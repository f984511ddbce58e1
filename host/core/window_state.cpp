/*
 * Turns the window's size, maximised flag and corner into one line of JSON and back, and fits a
 * state to a monitor. Loading reads the file and parses it as a whole: one bad value refuses the
 * entire text and the caller's fallback is used instead. Saving serialises the state and replaces
 * the file. Neither fits the state to a screen, so a size kept from a larger monitor comes back as
 * saved until the caller passes it through fit_to_screen.
 */
#include "window_state.hpp"

#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "atomic_file.hpp"

namespace vocanto {
namespace {

// Larger than any screen; anything beyond it is a damaged file, not a window.
constexpr int kLargestCoordinate = 32767;

std::optional<int> read_int(const nlohmann::json& object, const char* key, int lowest) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  // Checked while still 64 bits wide, so that 70000 is refused and the cast to int loses nothing.
  if (value < lowest || value > kLargestCoordinate) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

WindowState default_window_state(const WindowConfig& window) {
  return WindowState(window.width, window.height, window.maximized);
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, text that is not JSON parses to a discarded value, which is no object
  // either, so this one test refuses both.
  if (!json.is_object()) return std::nullopt;
  WindowState state;
  const auto width = read_int(json, "width", 1), height = read_int(json, "height", 1);
  const auto maximized = json.find("maximized");
  if (!width || !height || maximized == json.end() || !maximized->is_boolean()) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.maximized = maximized->get<bool>();
  const bool has_x = json.contains("x"), has_y = json.contains("y");
  if (has_x != has_y) return std::nullopt;
  if (has_x) {
    // Negative coordinates are valid: a monitor left of or above the origin has them.
    state.x = read_int(json, "x", -kLargestCoordinate);
    state.y = read_int(json, "y", -kLargestCoordinate);
    if (!state.x || !state.y) return std::nullopt;
  }
  return state;
}

std::string serialise_window_state(const WindowState& state) {
  nlohmann::ordered_json json = {
      {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  // A lone coordinate is dropped here, because parse_window_state would refuse the whole text over
  // it.
  if (state.x && state.y) {
    json["x"] = *state.x;
    json["y"] = *state.y;
  }
  return json.dump() + "\n";
}

WindowState fit_to_screen(WindowState state, const ScreenArea& area) {
  if (area.width < 1 || area.height < 1) return state;  // no monitor to measure against
  state.width = std::min(state.width, area.width);
  state.height = std::min(state.height, area.height);
  if (state.x && state.y) {
    // The size is cut first, so the upper bound never falls below the lower one, as std::clamp
    // requires. With an area from 0, 1920 wide, and a window 800 wide, x = 1500 becomes 1120.
    state.x = std::clamp(*state.x, area.x, area.x + area.width - state.width);
    state.y = std::clamp(*state.y, area.y, area.y + area.height - state.height);
  }
  return state;
}

std::optional<std::filesystem::path> state_directory(std::string_view xdg_state_home, std::string_view home,
                                                     std::string_view identifier) {
  // A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules ask.
  if (!xdg_state_home.empty() && xdg_state_home.front() == '/') {
    return std::filesystem::path(xdg_state_home) / identifier;
  }
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "state" / identifier;
}

WindowState WindowStateFile::load(const WindowState& fallback) const {
  if (!directory_) return fallback;
  const auto file = *directory_ / kWindowStateFileName;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return fallback;
  const auto state = parse_window_state(std::string_view(contents, length));
  // The parsed state holds only numbers and a flag, nothing pointing into the buffer, so it can be
  // freed here.
  g_free(contents);
  return state.value_or(fallback);
}

std::optional<std::string> WindowStateFile::save(const WindowState& state) const {
  if (!directory_) return "the state folder is unknown: there is no home folder";
  std::error_code ec;
  std::filesystem::create_directories(*directory_, ec);
  if (ec) return "create dir: " + ec.message();
  const auto file = *directory_ / kWindowStateFileName;
  const std::string text = serialise_window_state(state);
  // Replaced atomically, so a crash never leaves half a file.
  if (const auto failure = replace_file(file, text)) return "write: " + *failure;
  return std::nullopt;
}

}  // namespace vocanto
