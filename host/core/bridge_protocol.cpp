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

std::optional<BridgeRequest> bridge_request_with_body(std::string_view message_json, std::string body) {
  auto request = parse_bridge_message(message_json);
  if (!request || !request->args.is_object() || request->args.contains("contents")) return std::nullopt;
  if (!utf8::is_valid(body)) return std::nullopt;
  request->args["contents"] = std::move(body);
  return request;
}

std::optional<BridgeRequest> bridge_read_request(std::string_view message_json) {
  auto request = parse_bridge_message(message_json);
  if (!request || !request->args.is_object() || request->args.contains("contents")) return std::nullopt;
  return request;
}

std::string bridge_script(std::string_view handler_name, std::string_view window_label,
                          std::string_view request_url) {
  const std::string handler = nlohmann::json(std::string(handler_name)).dump();
  const std::string label = nlohmann::json(std::string(window_label)).dump();
  const std::string url = nlohmann::json(std::string(request_url)).dump();
  const std::string message_header = nlohmann::json(std::string(kBridgeMessageHeader)).dump();
  const std::string outcome_header = nlohmann::json(std::string(kBridgeOutcomeHeader)).dump();
  // A failed reply reaches the page as an Error; the page expects the plain error text instead.
  return R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS" +
         handler + R"JS(];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const request = window.fetch.bind(window);  // the page's own later changes do not reach the bridge
  const errorText = (error) =>
    typeof error === 'string' ? error : (error && error.message !== undefined ? String(error.message) : String(error));
  // A document goes as a request body. A text with a lone surrogate has no UTF-8 form (the body
  // would silently carry U+FFFD instead): it goes as a message, which the host refuses.
  const carriesDocument = (args) =>
    args !== null && typeof args === 'object' && !Array.isArray(args) &&
    typeof args.contents === 'string' && args.contents.isWellFormed();
  // A header value must be plain ASCII: every other character is written as a JSON escape.
  const asciiJson = (value) =>
    JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  const answerOf = async (response) => {
    const outcome = response.headers.get()JS" +
         outcome_header + R"JS();
    const text = await response.text();
    if (outcome === 'text') return text;
    if (outcome === 'null') return null;
    throw outcome === 'error' ? text : 'invalid bridge reply';
  };
  const postDocument = async (command, args) => {
    const { contents, ...rest } = args;
    const response = await request()JS" +
         url + R"JS(, {
      method: 'POST',
      headers: { [)JS" +
         message_header +
         R"JS(]: asciiJson({ cmd: command, args: rest }), 'Content-Type': 'text/plain;charset=UTF-8' },
      body: contents,
    });
    return answerOf(response);
  };
  // A document read comes back as a response body, which the web view decodes from UTF-8 in one
  // pass; a script message's reply would be converted and copied several times between the
  // processes, which for a document of years of study costs a visible part of the start. Another
  // device's journal, read in pieces of megabytes, is such a read too.
  const readsDocument = (command, args) =>
    (command === 'read_data_file' || command === 'read_log_file' || command === 'sync_read') &&
    args !== null && typeof args === 'object' && !Array.isArray(args) && !('contents' in args);
  const getDocument = async (command, args) => {
    const response = await request()JS" +
         url + R"JS(, {
      method: 'GET',
      cache: 'no-store',
      headers: { [)JS" +
         message_header + R"JS(]: asciiJson({ cmd: command, args }) },
    });
    return answerOf(response);
  };
  const bridge = {
    invoke(command, args) {
      let pending;
      try {
        pending = readsDocument(String(command), args)
          ? getDocument(String(command), args)
          : carriesDocument(args)
          ? postDocument(String(command), args)
          : post({ cmd: String(command), args: args === undefined ? null : args });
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
