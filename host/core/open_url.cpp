#include "open_url.hpp"

#include <gio/gio.h>

#include <memory>

namespace vocanto {
namespace {

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};

}  // namespace

std::optional<std::string> launch_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string reason = error ? error->message : "no handler";
  g_clear_error(&error);
  return reason;
}

CommandResult open_url(std::string_view url, const UrlLauncher& launch) {
  const std::string text(url);
  const std::unique_ptr<char, GFreeDeleter> raw_scheme(g_uri_parse_scheme(text.c_str()));
  const std::unique_ptr<char, GFreeDeleter> scheme(raw_scheme ? g_ascii_strdown(raw_scheme.get(), -1)
                                                              : nullptr);
  const std::string_view name = scheme ? scheme.get() : "";
  if (name != "http" && name != "https" && name != "mailto") {
    return CommandResult::failure("open: only http, https and mailto addresses can be opened");
  }
  if (const auto reason = launch(text)) return CommandResult::failure("open: " + *reason);
  return CommandResult::success();
}

}  // namespace vocanto
