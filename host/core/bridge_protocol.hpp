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

// The request in a message, or none when the message is not {"cmd": text, "args"?: ...}.
std::optional<BridgeRequest> parse_bridge_message(std::string_view json);

inline constexpr std::string_view kBridgeMessageError = "invalid bridge message";

// Injected at document start into the top frame; handler_name is the script message handler.
std::string bridge_script(std::string_view handler_name, std::string_view window_label);

}  // namespace vocanto
