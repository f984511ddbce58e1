#include "bridge.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "asset_scheme.hpp"
#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"

namespace vocanto::gtk {
namespace {

constexpr char kHandlerName[] = "vocanto";

struct Binding {
  const CommandSet* commands;
  Executor* executor;
};

// A reply that may be given later, after the handler has returned.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(const CommandResult& result) {
    // A failure is an object of its code and text, which the bridge client turns into the
    // page's rejection; a result is a text or null.
    if (!result.ok) {
      const auto failure = adopt(jsc_value_new_object(context_, nullptr, nullptr));
      const auto code = adopt(jsc_value_new_string(context_, result.code.c_str()));
      const auto message = text_value(result.error);
      jsc_value_object_set_property(failure.get(), "code", code.get());
      jsc_value_object_set_property(failure.get(), "message", message.get());
      webkit_script_message_reply_return_value(reply_, failure.get());
      return;
    }
    const auto value = result.value ? text_value(*result.value) : adopt(jsc_value_new_null(context_));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  // From bytes with their length: a document text may hold a NUL character, where a C string
  // would end. The new value holds its own copy of the text.
  GObjectPtr<JSCValue> text_value(const std::string& text) const {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    auto value = adopt(jsc_value_new_string_from_bytes(context_, bytes));
    g_bytes_unref(bytes);
    return value;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A JavaScript string as UTF-8 bytes, NUL characters included.
std::string string_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Whether a string can be carried as UTF-8. A lone surrogate cannot, and the conversion to bytes
// would cut the text there without saying so; such a message is refused as invalid, as the JSON
// parser refuses it in every other argument.
bool is_well_formed(JSCValue* string) {
  const auto check =
      adopt(jsc_context_evaluate(jsc_value_get_context(string), "(text) => text.isWellFormed()", -1));
  const auto answer = adopt(jsc_value_function_call(check.get(), JSC_TYPE_VALUE, string, G_TYPE_NONE));
  return jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
}

// The request in the page's {cmd, args} value. Only the small arguments go through JSON text; the
// "contents" of a write, often a document of a megabyte, is taken out as it is.
std::optional<BridgeRequest> read_request(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  const auto cmd = adopt(jsc_value_object_get_property(message, "cmd"));
  if (!jsc_value_is_string(cmd.get()) || !is_well_formed(cmd.get())) return std::nullopt;
  const auto args = adopt(jsc_value_object_get_property(message, "args"));
  if (jsc_value_is_undefined(args.get())) return bridge_request(string_bytes(cmd.get()), "null");
  std::optional<std::string> contents;
  if (jsc_value_is_object(args.get()) && !jsc_value_is_array(args.get())) {
    const auto value = adopt(jsc_value_object_get_property(args.get(), "contents"));
    if (jsc_value_is_string(value.get())) {
      if (!is_well_formed(value.get())) return std::nullopt;
      contents = string_bytes(value.get());
      // The message is the host's own copy of what the page posted.
      jsc_value_object_delete_property(args.get(), "contents");
    }
  }
  const GCharPtr json(jsc_value_to_json(args.get(), 0));
  if (!json) return std::nullopt;
  return bridge_request(string_bytes(cmd.get()), json.get(), std::move(contents));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto request = read_request(message);
  if (!request) {
    pending->send(CommandResult::failure(std::string(kBridgeMessageError), "invalid_message"));
    return TRUE;
  }
  binding->commands->invoke(request->command, std::move(request->args), *binding->executor,
                            [pending](const CommandResult& result) { pending->send(result); });
  return TRUE;
}

// The whole body of a posted request; none when it cannot be read.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  std::string body;
  const auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;  // an empty text is posted without a body
  constexpr gsize kChunk = 256 * 1024;
  for (;;) {
    const std::size_t used = body.size();
    body.resize(used + kChunk);
    const gssize n = g_input_stream_read(stream.get(), body.data() + used, kChunk, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    body.resize(used + static_cast<std::size_t>(n));
    if (n == 0) return body;
  }
}

void finish_posted(WebKitURISchemeRequest* request, guint status, std::string_view outcome, std::string text,
                   std::string_view failure_code = {}) {
  const std::string length = std::to_string(text.size());
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto stream_length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), stream_length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Content-Length", length.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!outcome.empty())
    soup_message_headers_append(headers, kBridgeOutcomeHeader.data(), std::string(outcome).c_str());
  if (!failure_code.empty())
    soup_message_headers_append(headers, kBridgeFailureCodeHeader.data(), std::string(failure_code).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_posted(WebKitURISchemeRequest* request, const CommandResult& result) {
  if (!result.ok) return finish_posted(request, 200, "error", result.error, result.code);
  if (!result.value) return finish_posted(request, 200, "null", {});
  finish_posted(request, 200, "text", *result.value);
}

struct Job {
  std::function<CommandResult()> work;
  Reply reply;
  CommandResult result;
};

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    job->result = job->work();
  } catch (const std::exception& error) {
    job->result = CommandResult::failure(error.what());
  }
  g_task_return_boolean(task, TRUE);
}

void finish_job(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->reply(job->result);
}

}  // namespace

void WorkerExecutor::run_blocking(std::function<CommandResult()> work, Reply reply) {
  auto* job = new Job{std::move(work), std::move(reply), {}};
  // The completion callback runs on this (the UI) thread's main context and frees the job.
  GTask* task = g_task_new(nullptr, nullptr, finish_job, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, run_job);
  g_object_unref(task);
}

void WorkerExecutor::run_in_learner_queue(std::function<CommandResult()> work, Reply reply) {
  learner_queue_.post([work = std::move(work), reply = std::move(reply)]() mutable {
    CommandResult result;
    try {
      result = work();
    } catch (const std::exception& error) {
      result = CommandResult::failure(error.what());
    }
    // The reply belongs to the UI thread, which owns the web view and its requests.
    auto* done = new Job{{}, std::move(reply), std::move(result)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* job = static_cast<Job*>(data);
          job->reply(job->result);
          return G_SOURCE_REMOVE;
        },
        done, [](gpointer data) { delete static_cast<Job*>(data); });
  });
}

void answer_posted_request(WebKitURISchemeRequest* request, const CommandSet& commands, Executor& executor) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool posted = method && g_ascii_strcasecmp(method, "POST") == 0;
  if (!posted && !(method && g_ascii_strcasecmp(method, "GET") == 0)) {
    finish_posted(request, 405, {}, "only POST and GET");
    return;
  }
  // A page of another origin cannot send this header without a preflight, which this answer
  // (no CORS headers) refuses: only the app's own page reaches the commands this way.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* message =
      headers ? soup_message_headers_get_one(headers, kBridgeMessageHeader.data()) : nullptr;
  std::optional<BridgeRequest> parsed;
  if (message && posted) {
    auto body = request_body(request);
    if (body) parsed = bridge_request_with_body(message, std::move(*body));
  } else if (message) {
    parsed = bridge_read_request(message);
  }
  if (!parsed) {
    finish_posted(request, CommandResult::failure(std::string(kBridgeMessageError), "invalid_message"));
    return;
  }
  // The reply may come later (commands that wait run on a worker): the request is kept till then.
  auto held = std::shared_ptr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                                      [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  commands.invoke(parsed->command, std::move(parsed->args), executor,
                  [held](const CommandResult& result) { finish_posted(held.get(), result); });
}

void install_bridge(WebKitUserContentManager* content, const CommandSet& commands, Executor& executor,
                    std::string_view client_source, std::string_view window_label) {
  auto* binding = new Binding{&commands, &executor};
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(on_message), binding, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  BridgeClientSettings settings{kHandlerName,
                                std::string(window_label),
                                std::string(kAssetOrigin) + std::string(kBridgeRequestPath.substr(1)),
                                {}};
  for (const auto& [name, command] : commands.describe().at("commands").items()) {
    if (command.at("answersDocument").get<bool>()) settings.document_reads.push_back(name);
  }
  const std::string source = bridge_script(client_source, settings);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace vocanto::gtk
