#include "bridge_protocol.hpp"

#include "utf8.hpp"

namespace vocanto {

std::optional<BridgeRequest> parse_bridge_message(std::string_view json) {
  const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  const auto args = message.find("args");
  return BridgeRequest{cmd->get<std::string>(), args == message.end() ? nlohmann::json() : *args};
}

std::optional<BridgeRequest> bridge_request(std::string command, std::string_view args_json,
                                            std::optional<std::string> contents) {
  if (!utf8::is_valid(command)) return std::nullopt;
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  if (contents) {
    if (!args.is_object() || !utf8::is_valid(*contents)) return std::nullopt;
    args["contents"] = std::move(*contents);
  }
  return BridgeRequest{std::move(command), std::move(args)};
}

std::string bridge_script(std::string_view handler_name, std::string_view window_label) {
  const std::string handler = nlohmann::json(std::string(handler_name)).dump();
  const std::string label = nlohmann::json(std::string(window_label)).dump();
  // A failed reply reaches the page as an Error; the page expects the plain error text instead.
  return R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS" +
         handler + R"JS(];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const errorText = (error) =>
    typeof error === 'string' ? error : (error && error.message !== undefined ? String(error.message) : String(error));
  const bridge = {
    invoke(command, args) {
      let pending;
      try {
        pending = post({ cmd: String(command), args: args === undefined ? null : args });
      } catch (error) {
        return Promise.reject(errorText(error));
      }
      return Promise.resolve(pending).catch((error) => Promise.reject(errorText(error)));
    },
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: )JS" +
         label + R"JS( }),
      currentWebview: Object.freeze({ label: )JS" +
         label + R"JS( }),
    }),
  };
  Object.defineProperty(window, 'CommandBridge', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
}

}  // namespace vocanto
