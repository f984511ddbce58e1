// Files the learner picks in the desktop's file dialogs: open_text_file hands the page the text of
// a file it chose, save_text_file writes the page's text to a file it chose. The page never names
// a path, so it can reach no file that the learner did not choose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command_result.hpp"

namespace vocanto {

// What the dialog offers in its file-type filter. anki_package is open_anki_package's own, never a
// value of the text commands' kind argument.
enum class PickedFileKind { table, backup, anki_package };

// "table" and "backup", the values of the commands' kind argument; none for any other text.
std::optional<PickedFileKind> picked_file_kind(std::string_view name);

struct FileDialogRequest {
  std::string title;
  PickedFileKind kind = PickedFileKind::table;
  std::string suggested_name;  // the file name the save dialog proposes; empty when opening
};

// The chosen file, or none when the learner cancelled.
using DialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// The desktop's file dialogs. Each call shows its dialog and returns at once; the answer comes later,
// on the UI thread, exactly once, while the window goes on drawing and the page goes on running.
class FileDialogPort {
 public:
  virtual ~FileDialogPort() = default;
  virtual void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) = 0;
  virtual void choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) = 0;
};

inline constexpr std::string_view kOpenFileError = "open file: ";
inline constexpr std::string_view kSaveFileError = "save file: ";
inline constexpr std::uintmax_t kMaxPickedFileBytes = 20 * 1024 * 1024;

// A word list reaches the page with its file's name: this character, which no text reply holds,
// and then {"name": the file's name, "text": the text} for UTF-8 text without NUL bytes, or
// {"name", "bytes": base64} for any other file (UTF-16, an 8-bit encoding, a NUL byte anywhere),
// for the page to decode and to let the learner choose the encoding.
inline constexpr std::string_view kPickedWordListMark = std::string_view("\0", 1);

// The whole file: a backup as it stands when it is UTF-8 text without NUL bytes; a table as
// kPickedWordListMark and its name with its text or bytes. Fails with "open file: " when it cannot be
// read, is not a regular file, is larger than kMaxPickedFileBytes, or is a backup that is not
// UTF-8 text.
CommandResult read_picked_file(const std::filesystem::path& file, PickedFileKind kind);

// Replaces the file with contents, atomically: a crash leaves the old file or the new one whole.
// Replies with the file's name (no folder) so that the page can say where it went; fails with
// "save file: ".
CommandResult write_picked_file(const std::filesystem::path& file, std::string_view contents);

}  // namespace vocanto
