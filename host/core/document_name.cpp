/*
 * Judges a name by its text alone, without asking the file system.
 */
#include "document_name.hpp"

namespace vocanto {

std::optional<std::string> refuse_document_name(std::string_view name) {
  if (name.empty()) return "file name is empty";
  if (name == "." || name == "..") return "file name \"" + std::string(name) + "\" names a directory";
  // The explicit length 3 keeps the NUL in the searched set.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "file name must not contain \"/\", \"\\\" or NUL";
  }
  return std::nullopt;
}

}  // namespace vocanto
