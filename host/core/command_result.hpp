// The outcome of one host command: a value (text, or none) or an error text with its code.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vocanto {

struct CommandResult {
  bool ok = true;
  std::optional<std::string> value;  // none: the command returns nothing (null on the page)
  std::string error;
  // One of kFailureCodes (failure_code.hpp). Left empty where a failure arises, the command set
  // gives it the code that its text carries before the reply reaches the page.
  std::string code;

  static CommandResult success(std::optional<std::string> value = std::nullopt) {
    return {true, std::move(value), {}, {}};
  }
  static CommandResult failure(std::string error, std::string code = {}) {
    return {false, std::nullopt, std::move(error), std::move(code)};
  }
};

}  // namespace vocanto
