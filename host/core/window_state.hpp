// The main window's size, maximised state and position, kept between runs in the user's state
// folder ($XDG_STATE_HOME/<identifier>/window.json), apart from the learner's documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host_config.hpp"

namespace vocanto {

struct WindowState {
  WindowState() = default;
  WindowState(int width_, int height_, bool maximized_, std::optional<int> x_ = {},
              std::optional<int> y_ = {})
      : width(width_), height(height_), maximized(maximized_), x(x_), y(y_) {}

  int width = 0;  // logical pixels, the size when not maximised
  int height = 0;
  bool maximized = false;
  // The top-left corner in logical pixels; none where the window system does not tell it.
  std::optional<int> x;
  std::optional<int> y;

  bool operator==(const WindowState&) const = default;
};

// The part of a monitor that windows may use, in logical pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline constexpr std::string_view kWindowStateFileName = "window.json";

// The window as the configuration opens it when nothing was kept.
WindowState default_window_state(const WindowConfig& window);

// None when the text is not a window state: not JSON, the wrong shape, sizes that are not whole
// numbers from 1 to 32767, or a corner with only one coordinate.
std::optional<WindowState> parse_window_state(std::string_view text);

std::string serialise_window_state(const WindowState& state);

// Shrinks a size larger than the area to the area and moves a corner that would put part of the
// window off the area back onto it.
WindowState fit_to_screen(WindowState state, const ScreenArea& area);

// $XDG_STATE_HOME (when absolute), else ~/.local/state, joined with the identifier; none without a
// home.
std::optional<std::filesystem::path> state_directory(std::string_view xdg_state_home, std::string_view home,
                                                     std::string_view identifier);

// Reads and writes window.json in one folder.
class WindowStateFile {
 public:
  explicit WindowStateFile(std::optional<std::filesystem::path> directory)
      : directory_(std::move(directory)) {}

  // The kept state, or the fallback when the file is absent, unreadable or damaged.
  WindowState load(const WindowState& fallback) const;
  // Replaces the file atomically, creating the folder; the reason when it cannot.
  std::optional<std::string> save(const WindowState& state) const;

 private:
  std::optional<std::filesystem::path> directory_;
};

}  // namespace vocanto
