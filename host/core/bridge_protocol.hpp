// How page and host talk: the page posts {"cmd": name, "args": {...}} and gets a value or a failure
// (an error text and its code) back. The page's side of it, the script that gives the page its
// CommandBridge object, is one of the page's files (web/js/platform/bridge-client.js); the host
// hands it the settings below.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A command whose arguments carry a document ("contents") is posted to this path of the private
// scheme instead: the document travels as the request's body, the UTF-8 bytes the web view makes of
// it, while a script message would copy and convert it several times between the two processes.
// The rest of the message, {"cmd": name, "args": {...}} without "contents", travels in the header.
inline constexpr std::string_view kBridgeRequestPath = "/__bridge";
inline constexpr std::string_view kBridgeMessageHeader = "X-Vocanto-Message";
// How the reply's body is meant: "text" (the result), "null" (no result) or "error" (the error text).
inline constexpr std::string_view kBridgeOutcomeHeader = "X-Vocanto-Outcome";
// Beside an "error" outcome: the failure's code.
inline constexpr std::string_view kBridgeFailureCodeHeader = "X-Vocanto-Failure";

// Several documents written together (the "documents" of write_data_files) travel as one body,
// their UTF-8 bytes one after another; the message lists them under this name, in the body's
// order, as [name, length in bytes], or [name, null] for a document that goes.
inline constexpr std::string_view kBridgeDocumentParts = "documentParts";

// The request of a posted document: the message as JSON text and the body as the text of
// "contents", or, when the message lists document parts, as the texts of "documents". None where
// the message is invalid, its arguments are not an object or already hold what the body is, the
// body is not UTF-8, or the parts do not describe the body (lengths that do not add up to it, a
// name twice).
std::optional<BridgeRequest> bridge_request_with_body(std::string_view message_json, std::string body);

// A command that reads a document is asked for with GET on the same path, the message in its
// header and no body: the document comes back as the response's body, which the web view decodes
// in one pass. The request of such a message; none where it is invalid or its arguments are not an
// object or hold "contents".
std::optional<BridgeRequest> bridge_read_request(std::string_view message_json);

inline constexpr std::string_view kBridgeMessageError = "invalid bridge message";

// The page's file that installs the CommandBridge; injected at document start into the top frame.
inline constexpr std::string_view kBridgeClientAsset = "/js/platform/bridge-client.js";

// What the bridge client needs to know of this host.
struct BridgeClientSettings {
  std::string handler_name;                 // the script message handler
  std::string window_label;                 // the label of the window and of its web view
  std::string request_url;                  // the absolute address of kBridgeRequestPath
  std::vector<std::string> document_reads;  // commands whose result is read as a response body
};

// The script to inject: the client's source (a function of its settings) called with the settings.
std::string bridge_script(std::string_view client_source, const BridgeClientSettings& settings);

}  // namespace vocanto
