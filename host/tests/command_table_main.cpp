// Prints the host's table of commands as JSON, for the check that the page's table agrees.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "command_set.hpp"
#include "host_config.hpp"

int main() {
  const vocanto::CommandSet commands(
      vocanto::compiled_in_host_config(),
      vocanto::CommandDependencies(vocanto::DataFiles([] { return std::optional<std::filesystem::path>(); },
                                                      [](std::string_view) {})));
  std::puts(commands.describe().dump(2).c_str());
  return 0;
}
