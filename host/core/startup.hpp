// Start-up helpers that need no window.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vocanto {

inline constexpr std::size_t kAssemblyStackSize = 8 * 1024 * 1024;

// Runs work on a new thread with the given stack size and waits for it. Returns the error text
// when the thread cannot be created.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& work);

}  // namespace vocanto
