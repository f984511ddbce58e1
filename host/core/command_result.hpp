// The outcome of one host command: a value (text, or none) or an error text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vocanto {

struct CommandResult {
  bool ok = true;
  std::optional<std::string> value;  // none: the command returns nothing (null on the page)
  std::string error;

  static CommandResult success(std::optional<std::string> value = std::nullopt) {
    return {true, std::move(value), {}};
  }
  static CommandResult failure(std::string error) { return {false, std::nullopt, std::move(error)}; }
};

}  // namespace vocanto
