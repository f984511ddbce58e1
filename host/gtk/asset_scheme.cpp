#include "asset_scheme.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <string>

#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"

namespace vocanto::gtk {
namespace {

struct SchemeRoutes {
  const AssetTable* table;
  BridgeRequestHandler bridge;
};

void fail_request(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Every method is answered the same way; a HEAD request gets the headers without the body.
void on_asset_request(WebKitURISchemeRequest* request, gpointer routes_pointer) {
  const auto* routes = static_cast<const SchemeRoutes*>(routes_pointer);
  const AssetTable* table = routes->table;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && path == kBridgeRequestPath) {
    routes->bridge(request);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool head = method && g_ascii_strcasecmp(method, "HEAD") == 0;

  std::optional<AssetResponse> answer;
  try {
    answer = table->answer(path ? path : "");
  } catch (const std::exception& error) {
    fail_request(request, error.what());
    return;
  }
  if (!answer) {
    fail_request(request, "not found");
    return;
  }

  const std::string length = std::to_string(answer->body.size());
  const std::string content_type(answer->content_type);
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), head ? 0 : body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  const gint64 stream_length = static_cast<gint64>(g_bytes_get_size(bytes));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), stream_length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", length.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table, BridgeRequestHandler bridge) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request,
                                         new SchemeRoutes{&table, std::move(bridge)},
                                         [](gpointer routes) { delete static_cast<SchemeRoutes*>(routes); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace vocanto::gtk
