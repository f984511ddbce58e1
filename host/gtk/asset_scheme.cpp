#include "asset_scheme.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <memory>
#include <string>

#include "bridge_protocol.hpp"
#include "deck_media.hpp"
#include "gobject_ptr.hpp"
#include "work_queue.hpp"

namespace vocanto::gtk {
namespace {

// Two syntheses at a time: a burst of texts queues here instead of starting a synthesiser each.
constexpr std::size_t kSpeechThreads = 2;

struct SchemeRoutes {
  const AssetTable* table;
  std::shared_ptr<SpeechSynthesiser> speech;
  BridgeRequestHandler bridge;
  DataFolder data_folder;
  WorkQueue speech_queue{kSpeechThreads, WorkQueue::AtEnd::abandon};
};

void fail_request(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers with a body that the response shares (no copy); a HEAD request gets the headers only.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            std::shared_ptr<const std::string> body) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool head = method && g_ascii_strcasecmp(method, "HEAD") == 0;
  const std::string length = std::to_string(body->size());
  auto* owner = new std::shared_ptr<const std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*owner)->data(), head ? 0 : (*owner)->size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, owner);
  const gint64 stream_length = static_cast<gint64>(g_bytes_get_size(bytes));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), stream_length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", length.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A job shares the synthesiser, so that one still running when the window closes never outlives
// it, and holds its request until the answer is given.
struct SpeechJob {
  std::shared_ptr<SpeechSynthesiser> speech;
  std::string text;
  GObjectPtr<WebKitURISchemeRequest> request;
  SpeechOutcome outcome;
};

void finish_speech(WebKitURISchemeRequest* request, const SpeechOutcome& outcome) {
  using Kind = SpeechOutcome::Kind;
  if (outcome.kind == Kind::audio) {
    finish(request, 200, "OK", "audio/x-wav", outcome.wav);
    return;
  }
  // The page reads any status but 200 as "no audio for this text"; the body says why.
  const int status = outcome.kind == Kind::refused ? 400 : outcome.kind == Kind::unavailable ? 503 : 500;
  const char* reason = outcome.kind == Kind::refused       ? "Bad Request"
                       : outcome.kind == Kind::unavailable ? "Service Unavailable"
                                                           : "Internal Server Error";
  finish(request, status, reason, "text/plain; charset=utf-8",
         std::make_shared<const std::string>(outcome.error));
}

// Synthesis waits for a child process, so it runs in the speech queue, which nothing of the
// learner's data shares; the answer is given back on the UI thread, where the request arrived.
void answer_speech(WebKitURISchemeRequest* request, SchemeRoutes& routes, std::string text) {
  auto job = std::make_unique<SpeechJob>(
      SpeechJob{routes.speech, std::move(text), adopt(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), {}});
  routes.speech_queue.post([job = std::shared_ptr<SpeechJob>(std::move(job))]() mutable {
    try {
      job->outcome = job->speech->speak(job->text);
    } catch (const std::exception& error) {
      job->outcome = {SpeechOutcome::Kind::failed, nullptr, std::string("speech: ") + error.what()};
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          const auto& finished = *static_cast<std::shared_ptr<SpeechJob>*>(data);
          finish_speech(finished->request.get(), finished->outcome);
          return G_SOURCE_REMOVE;
        },
        // Handed over whole, so that the request is released on the UI thread, never on this one.
        new std::shared_ptr<SpeechJob>(std::move(job)),
        [](gpointer data) { delete static_cast<std::shared_ptr<SpeechJob>*>(data); });
  });
}

// A recording is small (an import stores none over 64 MiB) and read in one go; the page reads
// any status but 200 as "no recording", and speaks the card instead.
void answer_deck_media(WebKitURISchemeRequest* request, const SchemeRoutes& routes,
                       const DeckMediaRequest& media) {
  const auto folder = routes.data_folder ? routes.data_folder() : std::nullopt;
  auto answer = folder ? read_deck_media(*folder, media) : DeckMediaAnswer{};
  if (answer.status == 200) {
    finish(request, 200, "OK", answer.content_type, std::move(answer.body));
    return;
  }
  finish(request, answer.status, answer.status == 400 ? "Bad Request" : "Not Found",
         "text/plain; charset=utf-8", std::make_shared<const std::string>());
}

// Every method is answered the same way; a HEAD request gets the headers without the body.
void on_asset_request(WebKitURISchemeRequest* request, gpointer routes_pointer) {
  auto* routes = static_cast<SchemeRoutes*>(routes_pointer);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "";

  if (path == kBridgeRequestPath) {
    routes->bridge(request);
    return;
  }
  if (auto text = speech_text_for_request_path(path)) {
    answer_speech(request, *routes, std::move(*text));
    return;
  }
  if (const auto media = deck_media_for_request_path(path)) {
    answer_deck_media(request, *routes, *media);
    return;
  }

  std::optional<AssetResponse> answer;
  try {
    answer = routes->table->answer(path);
  } catch (const std::exception& error) {
    fail_request(request, error.what());
    return;
  }
  if (!answer) {
    fail_request(request, "not found");
    return;
  }
  finish(request, 200, "OK", std::string(answer->content_type),
         std::make_shared<const std::string>(std::move(answer->body)));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table,
                           std::shared_ptr<SpeechSynthesiser> speech, BridgeRequestHandler bridge,
                           DataFolder data_folder) {
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme, on_asset_request,
      new SchemeRoutes{&table, std::move(speech), std::move(bridge), std::move(data_folder)},
      [](gpointer routes) { delete static_cast<SchemeRoutes*>(routes); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace vocanto::gtk
