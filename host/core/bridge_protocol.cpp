/*
 * Turns what the page sends into BridgeRequests and builds the script that does the sending. The
 * script picks one of four routes for a call: a GET for document reads, a POST for one document, a
 * POST for several packed together, or a plain script message. On the host side,
 * bridge_request_with_body and bridge_read_request both start from parse_bridge_message and then
 * add or check what their route needs, while bridge_request takes a message already split into
 * pieces. Malformed input yields an empty optional, and no state is kept between calls.
 */
#include "bridge_protocol.hpp"

#include "utf8.hpp"

namespace vocanto {

// With exceptions switched off, broken JSON parses to a discarded value, which is not an object
// and so fails the same test as a bare number or array. A missing "args" becomes null, just like
// an explicit one, and its type is left to the callers to check.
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
  // The command arrives here outside any JSON text, so the parser's own UTF-8 check does not cover
  // it.
  if (!utf8::is_valid(command)) return std::nullopt;
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  if (contents) {
    // The object test has to come before the assignment: indexing a null value by key would
    // quietly turn it into an object, and indexing a number or an array that way is a type error.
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
  // Walks the parts in order, with used as the start of the next document in the body. For the
  // body "hello" and the parts [["a",2],["b",null],["c",3]], used goes from 0 to 2, stays at 2 for
  // "b" and ends at 5, giving "he", null and "llo".
  if (!parts.is_array()) return std::nullopt;
  nlohmann::json documents = nlohmann::json::object();
  std::size_t used = 0;
  for (const auto& part : parts) {
    if (!part.is_array() || part.size() != 2 || !part[0].is_string()) return std::nullopt;
    const auto& name = part[0].get_ref<const std::string&>();
    // Checked before either kind of part is stored, so a name listed once with a length and once
    // with null is refused as well.
    if (documents.contains(name)) return std::nullopt;
    if (part[1].is_null()) {
      // The null is kept as a value, so the name stays in the result and a document to be removed
      // differs from one that was not mentioned. It takes no bytes from the body.
      documents[name] = nullptr;
      continue;
    }
    // Negative and fractional numbers are refused here, so the conversion below is exact.
    if (!part[1].is_number_unsigned()) return std::nullopt;
    const auto length = part[1].get<std::uint64_t>();
    // used never exceeds the body's size, so the subtraction cannot wrap, and a huge length is
    // refused before it is narrowed to size_t.
    if (length > body.size() - used) return std::nullopt;
    const std::string_view text = body.substr(used, static_cast<std::size_t>(length));
    // Each piece is checked by itself, because a wrong length can split a character: "é" is the
    // two bytes C3 A9, valid as a whole, but lengths of 1 and 1 would give two invalid texts.
    if (!utf8::is_valid(text)) return std::nullopt;
    documents[name] = std::string(text);
    used += static_cast<std::size_t>(length);
  }
  // Bytes that no part claims mean that the list and the body disagree, so the whole request is
  // refused. An empty list with an empty body passes and gives an empty object.
  if (used != body.size()) return std::nullopt;
  return documents;
}

}  // namespace

std::optional<BridgeRequest> bridge_request_with_body(std::string_view message_json, std::string body) {
  // Parsed here as well because the parts list sits beside "cmd" and "args" at the top level, and
  // a BridgeRequest carries only those two.
  const nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  auto request = parse_bridge_message(message_json);
  if (!request || !request->args.is_object()) return std::nullopt;
  const auto parts = message.find(kBridgeDocumentParts);
  if (parts == message.end()) {
    // Without a parts list the whole body is one text. Arguments that already hold "contents" are
    // refused, not overwritten, so a request never has two candidates for the same document.
    if (request->args.contains("contents") || !utf8::is_valid(body)) return std::nullopt;
    request->args["contents"] = std::move(body);
    return request;
  }
  if (request->args.contains("documents")) return std::nullopt;
  // The body is only viewed here; documents_of_parts copies each piece out, so the result does not
  // depend on the body afterwards.
  auto documents = documents_of_parts(*parts, body);
  if (!documents) return std::nullopt;
  request->args["documents"] = std::move(*documents);
  return request;
}

std::optional<BridgeRequest> bridge_read_request(std::string_view message_json) {
  auto request = parse_bridge_message(message_json);
  // A read has no body to take a document from, so "contents" in its arguments marks a message
  // that belongs to another route.
  if (!request || !request->args.is_object() || request->args.contains("contents")) return std::nullopt;
  return request;
}

// Assembles the script from raw string pieces with the values below spliced in between. In the
// page, invoke tests the routes in a fixed order: reads, then "contents", then "documents", then
// the plain message. When the handler is not there the script returns early and CommandBridge is
// never defined. A reply without a known outcome header rejects with 'invalid bridge reply'.
std::string bridge_script(std::string_view handler_name, std::string_view window_label,
                          std::string_view request_url) {
  // Dumping each value as JSON yields a quoted and escaped literal, so a quote or backslash in a
  // label cannot end the string early and break the script.
  const std::string handler = nlohmann::json(std::string(handler_name)).dump();
  const std::string label = nlohmann::json(std::string(window_label)).dump();
  const std::string url = nlohmann::json(std::string(request_url)).dump();
  const std::string message_header = nlohmann::json(std::string(kBridgeMessageHeader)).dump();
  const std::string outcome_header = nlohmann::json(std::string(kBridgeOutcomeHeader)).dump();
  // Spliced in as a quoted property name, from the same constant that bridge_request_with_body
  // looks up, so both sides agree on it.
  const std::string document_parts = nlohmann::json(std::string(kBridgeDocumentParts)).dump();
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
  // Documents written together (a checkpoint, a restore) go as one body as well: their UTF-8
  // bytes one after another, with their names and lengths in the message. Only when every text has
  // a UTF-8 form: else as a message, which the host refuses, as above.
  const carriesDocuments = (command, args) =>
    command === 'write_data_files' && args !== null && typeof args === 'object' && !Array.isArray(args) &&
    args.documents !== null && typeof args.documents === 'object' && !Array.isArray(args.documents) &&
    Object.values(args.documents).every((text) => text === null || (typeof text === 'string' && text.isWellFormed()));
  const postDocuments = async (command, args) => {
    const { documents, ...rest } = args;
    const encoder = new TextEncoder();
    const parts = [];
    const encoded = [];
    for (const [name, text] of Object.entries(documents)) {
      const bytes = text === null ? null : encoder.encode(text);
      parts.push([name, bytes === null ? null : bytes.length]);
      if (bytes !== null) encoded.push(bytes);
    }
    // One buffer: the web view passes a plain byte array on to the app, which it does not do for a Blob.
    const body = new Uint8Array(encoded.reduce((total, bytes) => total + bytes.length, 0));
    encoded.reduce((at, bytes) => (body.set(bytes, at), at + bytes.length), 0);
    const response = await request()JS" +
         url + R"JS(, {
      method: 'POST',
      headers: {
        [)JS" +
         message_header + R"JS(]: asciiJson({ cmd: command, args: rest, )JS" + document_parts +
         R"JS(: parts }),
        'Content-Type': 'application/octet-stream',
      },
      body,
    });
    return answerOf(response);
  };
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
          : carriesDocuments(String(command), args)
          ? postDocuments(String(command), args)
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
