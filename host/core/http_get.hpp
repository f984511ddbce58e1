// The http_get command: one GET request, the body returned as text whatever the status.
#pragma once

#include <cstddef>
#include <string_view>

#include "command_result.hpp"

namespace vocanto {

struct HttpGetLimits {
  long connect_timeout_seconds = 30;
  long total_timeout_seconds = 60;  // a stalled server must not hold the caller forever
  long max_redirects = 5;
  std::size_t max_body_bytes = 10 * 1024 * 1024;
};

// Only http and https URLs are fetched (also after redirects); TLS is verified with the system's CAs.
CommandResult http_get(std::string_view url, const HttpGetLimits& limits = {});

}  // namespace vocanto
