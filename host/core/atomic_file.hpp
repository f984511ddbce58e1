// Replacing a file atomically inside one folder: locked temporaries beside the file, the rename
// over it, the folder's flush, and the removal of temporaries that a killed writer left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "posix_file.hpp"

namespace vocanto {

// A fresh name for a temporary beside file that no other writer uses: "." + the file's name +
// ".<pid>-<salt>-<counter>.tmp", hidden from casual listings.
std::filesystem::path temporary_name(const std::filesystem::path& file);

// Whether name (a bare file name) has the form of one of document's temporaries.
bool is_temporary_name_of(std::string_view name, std::string_view document);

// Creates the temporary file at path (which must not exist yet) and holds an exclusive lock on it
// for as long as the descriptor is open; none with error set on failure.
std::optional<FileDescriptor> create_locked_file(const std::filesystem::path& path, int& error);

// Creates a fresh locked temporary beside file; none with error set on failure.
std::optional<std::pair<FileDescriptor, std::filesystem::path>> create_locked_temporary(
    const std::filesystem::path& file, int& error);

// Flushes a folder, which makes the names created, renamed or removed in it durable; the system
// error text on failure.
std::optional<std::string> sync_directory(const std::filesystem::path& directory);

// The one way the host writes a file of its own (a learner's document, the window's state, a file
// in the sync folder): contents go to a fresh temporary beside the file, which is made durable,
// renamed over the file, and the folder flushed; temporaries that killed writers left behind are
// removed. The folder must exist. The system error text on failure, with the file as it was.
std::optional<std::string> replace_file(const std::filesystem::path& file, std::string_view contents);

// Removes the temporaries of file that no writer holds locked any more.
void remove_abandoned_temporaries(const std::filesystem::path& file);

}  // namespace vocanto
