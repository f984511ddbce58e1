// The open_url command: hands a web or mail address to the desktop's default handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command_result.hpp"

namespace vocanto {

// Starts the handler for a URL; returns the reason when it cannot.
using UrlLauncher = std::function<std::optional<std::string>(const std::string& url)>;

// The desktop's default handler for the URL's scheme (GIO), started directly, never through a shell.
std::optional<std::string> launch_default_handler(const std::string& url);

// Why the text is no well-formed address: it holds a control character or white space (ASCII or
// Unicode); none when it holds neither.
std::optional<std::string> refuse_malformed_address(std::string_view url);

// Only well-formed http, https and mailto URLs are passed on, unchanged.
CommandResult open_url(std::string_view url, const UrlLauncher& launch = launch_default_handler);

}  // namespace vocanto
