// How page and host talk: the page posts {"cmd": name, "args": {...}} and gets a value or an error
// text back. The script that gives the page its CommandBridge object lives here too.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vocanto {

struct BridgeRequest {
  std::string command;
  nlohmann::json args;  // null when the page passed none
};

// The request in a message given as JSON text, or none when the message is not
// {"cmd": text, "args"?: ...}.
std::optional<BridgeRequest> parse_bridge_message(std::string_view json);

// The request from the parts the window glue takes out of the page's value one by one, so that a
// document of a megabyte is never escaped into JSON text and parsed back: the command name (UTF-8),
// the arguments as JSON text without their "contents" key ("null" when the page passed none), and
// the text of that key (UTF-8) when it was there and a text. None where parse_bridge_message would
// have found the message invalid: text that is not UTF-8, arguments that are not JSON, or contents
// beside arguments that are not an object.
std::optional<BridgeRequest> bridge_request(std::string command, std::string_view args_json,
                                            std::optional<std::string> contents = std::nullopt);

inline constexpr std::string_view kBridgeMessageError = "invalid bridge message";

// Injected at document start into the top frame; handler_name is the script message handler.
std::string bridge_script(std::string_view handler_name, std::string_view window_label);

}  // namespace vocanto
