/*
 * Fetches one URL with a blocking libcurl transfer and turns the outcome into a command result.
 * While the transfer runs, curl hands each piece of the body to on_body, which gathers it in a
 * Transfer on the caller's stack and stops at the size limit. Afterwards the curl code, the last
 * status and the too_large flag together decide the reply.
 */
#include "http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "utf8.hpp"

namespace vocanto {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The body never outgrows the limit, so this subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a piece of 3 exceeds the remaining 2 and is refused whole.
  if (bytes > transfer->limit - transfer->body.size()) {
    // Curl reports the abort as a plain write error; this flag keeps the real cause.
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->body.append(data, bytes);
  return bytes;
}

void init_curl_once() {
  // Threads making their first request together wait here until the one global setup is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CommandResult http_get(std::string_view url, const HttpGetLimits& limits) {
  init_curl_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) return CommandResult::failure("request: cannot start the HTTP client");

  Transfer transfer;
  transfer.limit = limits.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = "";
  // A string_view need not end in NUL, which curl requires.
  const std::string url_text(url);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_timeout_seconds);
  // Refuses a body whose announced length is too large; on_body also covers lengths not announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // An HTTP error status is not a curl error here, so a 404 page also succeeds.
  if (code == CURLE_OK) return CommandResult::success(utf8::repair(transfer.body));

  const std::string reason =
      transfer.too_large || code == CURLE_FILESIZE_EXCEEDED
          ? "response body is larger than " + std::to_string(limits.max_body_bytes) + " bytes"
          : (error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  // No final response arrived (or only a redirect that could not be followed): the request failed.
  const bool got_response = status != 0 && !(status >= 300 && status < 400);
  if (!got_response && !transfer.too_large && code != CURLE_FILESIZE_EXCEEDED) {
    return CommandResult::failure("request: " + reason);
  }
  return CommandResult::failure((status >= 400 ? "read body: " : "read: ") + reason);
}

}  // namespace vocanto
