/*
 * Turns what the page sends into a BridgeRequest and builds the script that starts the page's
 * side. Plain messages go through parse_bridge_message, which the two header-borne forms also use
 * before applying rules of their own, while bridge_request takes pieces already separated. Input
 * that breaks a rule yields no request at all, never a partial one. Nothing is kept between calls.
 */
#include "bridge_protocol.hpp"

#include "utf8.hpp"

namespace vocanto {

std::optional<BridgeRequest> parse_bridge_message(std::string_view json) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object, so the next check refuses it too.
  const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  const auto args = message.find("args");
  return BridgeRequest{cmd->get<std::string>(), args == message.end() ? nlohmann::json() : *args};
}

std::optional<BridgeRequest> bridge_request(std::string command, std::string_view args_json,
                                            std::optional<std::string> contents) {
  // The command and the contents bypass the JSON parser, which would have refused bad UTF-8, so
  // they are checked by hand.
  if (!utf8::is_valid(command)) return std::nullopt;
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  if (contents) {
    if (!args.is_object() || !utf8::is_valid(*contents)) return std::nullopt;
    args["contents"] = std::move(*contents);
  }
  return BridgeRequest{std::move(command), std::move(args)};
}

namespace {

// The documents of a body that holds several one after another, as the message's parts list
// them: [name, length in bytes] each, or [name, null] for a document that goes. None unless the
// lengths add up to the body, every name is a text met once, and every document is UTF-8.
std::optional<nlohmann::json> documents_of_parts(const nlohmann::json& parts, std::string_view body) {
  if (!parts.is_array()) return std::nullopt;
  nlohmann::json documents = nlohmann::json::object();
  std::size_t used = 0;
  for (const auto& part : parts) {
    if (!part.is_array() || part.size() != 2 || !part[0].is_string()) return std::nullopt;
    const auto& name = part[0].get_ref<const std::string&>();
    if (documents.contains(name)) return std::nullopt;
    if (part[1].is_null()) {
      documents[name] = nullptr;
      continue;
    }
    // The parser stores a whole number without a sign as unsigned; -1 and 4.0 are refused here.
    if (!part[1].is_number_unsigned()) return std::nullopt;
    const auto length = part[1].get<std::uint64_t>();
    // Compared with what is left, since used + length could wrap around; used never exceeds the
    // body's size. With a body of 10 bytes and lengths 4 and 6, the second check is 6 > 10 - 4,
    // which passes; 7 would be refused.
    if (length > body.size() - used) return std::nullopt;
    const std::string_view text = body.substr(used, static_cast<std::size_t>(length));
    // Checked piece by piece: a length that cuts a character in two fails even when the whole body
    // is valid.
    if (!utf8::is_valid(text)) return std::nullopt;
    documents[name] = std::string(text);
    used += static_cast<std::size_t>(length);
  }
  if (used != body.size()) return std::nullopt;
  return documents;
}

}  // namespace

std::optional<BridgeRequest> bridge_request_with_body(std::string_view message_json, std::string body) {
  // Parsed here as well because the parts list stands beside "cmd" and "args", and a BridgeRequest
  // keeps only those two.
  const nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  auto request = parse_bridge_message(message_json);
  if (!request || !request->args.is_object()) return std::nullopt;
  const auto parts = message.find(kBridgeDocumentParts);
  if (parts == message.end()) {
    if (request->args.contains("contents") || !utf8::is_valid(body)) return std::nullopt;
    request->args["contents"] = std::move(body);
    return request;
  }
  if (request->args.contains("documents")) return std::nullopt;
  auto documents = documents_of_parts(*parts, body);
  if (!documents) return std::nullopt;
  request->args["documents"] = std::move(*documents);
  return request;
}

std::optional<BridgeRequest> bridge_read_request(std::string_view message_json) {
  auto request = parse_bridge_message(message_json);
  if (!request || !request->args.is_object() || request->args.contains("contents")) return std::nullopt;
  return request;
}

std::string bridge_script(std::string_view client_source, const BridgeClientSettings& settings) {
  const nlohmann::json values = {
      {"handler", settings.handler_name},      {"windowLabel", settings.window_label},
      {"requestUrl", settings.request_url},    {"messageHeader", kBridgeMessageHeader},
      {"outcomeHeader", kBridgeOutcomeHeader}, {"failureCodeHeader", kBridgeFailureCodeHeader},
      {"documentParts", kBridgeDocumentParts}, {"documentReads", settings.document_reads},
  };
  // The client ends with its function's expression; the call follows on a line of its own.
  std::string script(client_source);
  // The client's source must not end in a semicolon, or the parentheses would hold a mere value
  // instead of calling the function.
  script += "\n(" + values.dump() + ");\n";
  return script;
}

}  // namespace vocanto
