// The learner's documents in the per-user data directory: read_data_file and write_data_file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_result.hpp"
#include "store_transaction.hpp"

namespace vocanto {

// The parts of the process environment that locate the user's data directory.
struct UserDirectories {
  std::string xdg_data_home;
  std::string home;

  static UserDirectories from_process();
};

// $XDG_DATA_HOME (when absolute), else ~/.local/share, joined with the identifier; none without a home.
std::optional<std::filesystem::path> data_directory(const UserDirectories& dirs, std::string_view identifier);

// The path in double quotes with '"' and '\' escaped and control characters written as escapes.
std::string quoted_path(std::string_view path);

class DataFiles {
 public:
  using Locator = std::function<std::optional<std::filesystem::path>()>;
  using LogSink = std::function<void(std::string_view line)>;

  // The log sink receives each whole line, line break included; by default it goes to standard error.
  explicit DataFiles(Locator locate, LogSink log = {});

  CommandResult read(std::string_view name) const;
  // Replaces the document atomically: a crash leaves either the old or the new document whole.
  CommandResult write(std::string_view name, std::string_view contents) const;

  // A log document, one record per line, that only ever grows: read_log is read() that never
  // refuses text which is not UTF-8 (each bad byte sequence becomes U+FFFD, so one damaged line
  // does not hide the others); append_line adds one line and its line break, synced to disk
  // before it replies, without rewriting what is already there.
  CommandResult read_log(std::string_view name) const;
  CommandResult append_line(std::string_view name, std::string_view line) const;

  // Replaces, empties or removes several documents at once, all or none (see store_transaction.hpp).
  CommandResult change(std::string_view kind, const std::vector<DocumentChange>& changes) const;

  // Completes or undoes a change that a crash interrupted. Runs once, before the first command of
  // any copy of these DataFiles touches a document, or earlier when the host calls it at start.
  void recover() const;
  // The notice of what recovery did, as a JSON object's text, given once; none afterwards.
  std::optional<std::string> take_recovery_notice() const;

 private:
  struct Shared;
  struct Target {
    std::filesystem::path directory;
    std::filesystem::path file;
  };
  // The document's place, or none with the failure that refuses it.
  std::optional<Target> locate(std::string_view name, CommandResult& failure) const;

  Locator locate_;
  LogSink log_;
  // Shared by every copy, so that commands on the worker and on the UI thread see one store.
  std::shared_ptr<Shared> shared_;
};

}  // namespace vocanto
