// Prints what the host tells the page about its bridge, for the checks in node that the page's side
// agrees: the table of commands as JSON, or (with --bridge-script <client file>) the script the
// host injects, built from the page's bridge client as the window does.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "bridge_protocol.hpp"
#include "command_set.hpp"
#include "host_config.hpp"

int main(int argc, char** argv) {
  const vocanto::HostConfig config = vocanto::compiled_in_host_config();
  const vocanto::CommandSet commands(
      config, vocanto::CommandDependencies(vocanto::DataFiles(
                  [] { return std::optional<std::filesystem::path>(); }, [](std::string_view) {})));
  const nlohmann::json table = commands.describe();
  if (argc < 3 || std::string_view(argv[1]) != "--bridge-script") {
    std::puts(table.dump(2).c_str());
    return 0;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) return 1;
  const std::string client((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vocanto::BridgeClientSettings settings{"vocanto", config.main_window.label, "app://host/__bridge", {}};
  for (const auto& [name, command] : table.at("commands").items()) {
    if (command.at("answersDocument").get<bool>()) settings.document_reads.push_back(name);
  }
  std::fputs(vocanto::bridge_script(client, settings).c_str(), stdout);
  return 0;
}
