// Which names the page may give a learner's document: a bare file name in the data folder, never
// a path that leads out of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocanto {

// Why a document name is refused, or none for a bare file name.
std::optional<std::string> refuse_document_name(std::string_view name);

}  // namespace vocanto
