// Turns the path of a file request from the web view into an asset key.
#pragma once

#include <string>
#include <string_view>

namespace vocanto {

// Drops query and fragment, removes one trailing "/", percent-decodes (invalid UTF-8 becomes
// U+FFFD) and maps the empty path to "/index.html".
std::string asset_key_for_request_path(std::string_view path);

// The bytes that "%XX" escapes stand for, as they are (not checked as UTF-8). A "%" that is not
// followed by two hex digits stays as it is.
std::string percent_decode_bytes(std::string_view text);

}  // namespace vocanto
