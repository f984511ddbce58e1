// The stable codes that every failed command carries beside its text. The page decides on the
// code, never on the words: the system's words follow the desktop's language and the host's own
// reasons may be reworded, while a code stays as long as what it names.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vocanto {

// Every code a failure may carry; the page's table of commands lists the same.
inline constexpr std::array<std::string_view, 23> kFailureCodes = {
    "failed",  // nothing more precise is known: the text says what happened
    // The bridge refused the request before any command ran.
    "not_allowed", "unknown_command", "invalid_arguments", "invalid_message",
    // The system's errors, by their kind.
    "not_found", "not_folder", "permission", "io", "is_folder", "file_too_large", "disk_full", "read_only",
    "name_too_long", "link_loop", "system",
    // The host's own reasons.
    "bad_name", "no_data_folder", "not_regular", "too_large", "not_text", "busy", "no_dialog"};

// The code of a system error number: its kind, or "system" for one without a code of its own.
std::string_view system_error_code(int error);

// The code of a failure that was given none where it arose, from what the host's own helpers put
// into its text: the number at its end ("(os error 2)"), or the words in which the sync folder
// names a problem the learner can fix. "failed" when neither is there.
std::string_view failure_code_of(std::string_view error);

}  // namespace vocanto
