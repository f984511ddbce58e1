// Start-up helpers that need no window.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vocanto {

inline constexpr std::size_t kAssemblyStackSize = 8 * 1024 * 1024;

// Runs work on a new thread with the given stack size and waits for it. Returns the error text
// when the thread cannot be created.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& work);

// Whether OpenGL can only be Mesa's software renderer here: software rendering forced through
// LIBGL_ALWAYS_SOFTWARE (any value but empty, "0" or "false"), or no GPU device node under
// dev_root (neither "nvidiactl" nor any entry in "dri"). libgl_always_software may be null.
bool gl_is_software_only(const char* libgl_always_software,
                         const std::filesystem::path& dev_root = "/dev");

}  // namespace vocanto
