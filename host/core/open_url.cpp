#include "open_url.hpp"

#include <gio/gio.h>

#include <memory>

namespace vocanto {
namespace {

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};

// White space beyond ASCII in UTF-8: U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. A well-formed address writes every space escaped (%20, %C2%A0).
constexpr std::string_view kUnicodeSpaces[] = {
    "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
    "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
    "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

}  // namespace

std::optional<std::string> launch_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string reason = error ? error->message : "no handler";
  g_clear_error(&error);
  return reason;
}

std::optional<std::string> refuse_malformed_address(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    // A line break or a tab would let one address read as two to whatever receives it. The C1
    // controls U+0080 to U+009F are written C2 80 to C2 9F.
    const bool c1 =
        byte == 0xc2 && i + 1 < url.size() && (static_cast<unsigned char>(url[i + 1]) & 0xe0) == 0x80;
    if (byte < 0x20 || byte == 0x7f || c1) return "the address holds a control character";
    if (byte == ' ') return "the address holds white space";
  }
  for (const std::string_view space : kUnicodeSpaces) {
    if (url.find(space) != std::string_view::npos) return "the address holds white space";
  }
  return std::nullopt;
}

CommandResult open_url(std::string_view url, const UrlLauncher& launch) {
  if (const auto reason = refuse_malformed_address(url)) return CommandResult::failure("open: " + *reason);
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
