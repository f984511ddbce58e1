/*
 * Runs work on a joined thread with a chosen stack size, and judges from an environment value and
 * device nodes whether OpenGL has only software rendering.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstring>
#include <string_view>

namespace vocanto {
namespace {

void* trampoline(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes)) return std::strerror(error);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  // The first error is kept, and no thread starts if the stack size was refused. Passing a pointer
  // to work is enough, because the join below outlasts its use.
  if (!error)
    error = pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  if (error) return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
  pthread_join(thread, nullptr);
  return std::nullopt;
}

bool gl_is_software_only(const char* libgl_always_software, const std::filesystem::path& dev_root) {
  if (libgl_always_software && *libgl_always_software) {
    const std::string_view forced(libgl_always_software);
    // "0" and "false" do not prove hardware; they only fall through to the device checks.
    if (forced != "0" && forced != "false") return true;
  }
  std::error_code error;
  if (std::filesystem::exists(dev_root / "nvidiactl", error)) return false;
  std::filesystem::directory_iterator devices(dev_root / "dri", error);
  // A "dri" folder that cannot be opened counts the same as an empty one.
  return error || devices == std::filesystem::directory_iterator();
}

}  // namespace vocanto
