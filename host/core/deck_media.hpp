// Recordings that the learner brought along with an own deck, kept in the data folder as
// media/<deck id>/<name>: served read-only to the page under the app's scheme, and removed with
// the deck. The page names a deck and a file, never a path: both are checked so that a request
// can reach no file outside its deck's folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posix_file.hpp"

namespace vocanto {

inline constexpr std::string_view kDeckMediaFolder = "media";
inline constexpr std::string_view kDeckMediaError = "deck media: ";
// Larger files are never stored by an import either.
inline constexpr std::size_t kDeckMediaMaxBytes = 64u << 20;

// Whether an own deck's id may name a folder: 1 to 64 ASCII letters, digits, '-' and '_'.
bool is_safe_deck_id(std::string_view deck);

// The content type of a recording's file name (mp3, ogg, oga, opus, wav), or none for any other
// name and for a name that could leave its folder ('/', '\', "..", NUL, control characters, a
// leading dot).
std::optional<std::string_view> deck_media_content_type(std::string_view name);

struct DeckMediaRequest {
  std::string deck;
  std::string name;
};

// The deck and file of a request path "/media/<deck>/<name>" (percent escapes decoded); none
// for any other path. The parts are not yet checked.
std::optional<DeckMediaRequest> deck_media_for_request_path(std::string_view path);

struct DeckMediaAnswer {
  int status = 404;  // 200, 400 for a refused name, 404 for a file that is not there
  std::string content_type;
  std::shared_ptr<const std::string> body;
};

// Reads media/<deck>/<name> from the data folder. The deck's folder and the file are opened
// without following symbolic links, and only a regular file is answered.
DeckMediaAnswer read_deck_media(const std::filesystem::path& data_folder, const DeckMediaRequest& request);

// Removes media/<deck>/ with everything in it; nothing when the deck has none. The error text,
// or none.
std::optional<std::string> remove_deck_media(const std::filesystem::path& data_folder, std::string_view deck);

// What one call may carry of a deck's recordings for a backup or a restore.
struct DeckMediaLimits {
  std::size_t files = 100'000;
  std::size_t file_bytes = kDeckMediaMaxBytes;
  std::size_t total_bytes = 1024u << 20;
};

using DeckRecordings = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

struct DeckRecordingsRead {
  std::optional<DeckRecordings> files;  // none on an error
  std::string error;
};

// The named recordings of media/<deck>/ for a backup, as read_deck_media reads them. A file that
// is not there is left out (its card is spoken); a refused name or a limit passed is an error.
DeckRecordingsRead read_deck_recordings(const std::filesystem::path& data_folder, std::string_view deck,
                                        const std::vector<std::string>& names,
                                        const DeckMediaLimits& limits = {});

// Puts a deck's recordings back from a backup: media/<deck>/ becomes a folder of exactly these
// files. They are written into a private folder beside it, flushed with one sync of the file
// system, and swapped in with one rename, so that after a crash the deck has either its old
// folder or the whole new one; a private folder a crash left behind is removed by the next
// restore of that deck, or the next start. Every name and limit is checked before anything is written. The
// error text, or none.
std::optional<std::string> restore_deck_recordings(const std::filesystem::path& data_folder,
                                                   std::string_view deck, const DeckRecordings& files,
                                                   const DeckMediaLimits& limits = {});

// The private folders beside a deck's folder, "<media>/.<deck><kind>XXXXXX", into which an import
// or a restore writes its files before they become the deck's.
inline constexpr std::string_view kImportFolderKind = ".import-";
inline constexpr std::string_view kRestoreFolderKind = ".restore-";

struct StagingFolder {
  FileDescriptor lock;  // held for as long as the writer works in the folder
  std::filesystem::path path;
};

// Makes a private folder for deck beside its folder in media and locks it: the lock, not a
// process id, says that a writer still works there. None with error set when it cannot be made.
std::optional<StagingFolder> create_staging_folder(const std::filesystem::path& media, std::string_view deck,
                                                   std::string_view kind, int& error);

// Removes the private folders that an import or a restore left in the data folder's media when
// the app was killed midway; one whose writer still works (another window of the app on the same
// data) is left alone. Called at start.
void remove_abandoned_media_folders(const std::filesystem::path& data_folder);

// What became of a recording asked to be copied between two media folders.
enum class RecordingCopy {
  copied,   // written, whole, under its name
  present,  // already there: nothing was written
  missing,  // the source has no such file (yet)
};

struct RecordingCopyResult {
  std::optional<RecordingCopy> outcome;  // none on an error
  std::string error;
};

// A media folder as a copy reaches it: the folder `name` inside the open folder `parent`, opened
// without following a link, as is everything below it (the sync folder's device folders are opened
// the same way, so that no part of the way there is a link either). A target's is made when a
// copy needs it.
struct MediaFolderAt {
  int parent = -1;
  std::string_view name = kDeckMediaFolder;
};

// Whether <media>/<deck>/<name> is a regular file (reached without following a link).
bool has_deck_recording(MediaFolderAt media, std::string_view deck, std::string_view name);
bool has_deck_recording(const std::filesystem::path& media, std::string_view deck, std::string_view name);

// Whether a file already at the target counts as the recording: any regular file (the target's
// own copy is never replaced), or only one with the same bytes (the target follows the source).
enum class WhenPresent { keep, replace_if_different };

// Copies <from_media>/<deck>/<name> to <to_media>/<deck>/<name>, where a media folder holds one
// folder per deck (the data folder's "media", or a device's in the sync folder). Names are checked
// as for serving; the source's deck folder and file are opened without following links, and only
// a regular file of at most max_bytes is taken. The copy is written under a temporary name (".",
// the name, a random part, ".tmp": the sync folder's listing counts such a file as unfinished),
// flushed and renamed into place, so that no reader ever sees half a recording; what a copy of the
// same name left when the app was killed before its rename is removed first.
RecordingCopyResult copy_deck_recording(MediaFolderAt from_media, MediaFolderAt to_media,
                                        std::string_view deck, std::string_view name,
                                        WhenPresent when_present, std::size_t max_bytes = kDeckMediaMaxBytes);
// The same between two media folders given by their paths: the folders that hold them are opened
// as they are, the media folders and what is below them without following a link.
RecordingCopyResult copy_deck_recording(const std::filesystem::path& from_media,
                                        const std::filesystem::path& to_media, std::string_view deck,
                                        std::string_view name, WhenPresent when_present,
                                        std::size_t max_bytes = kDeckMediaMaxBytes);

// Strict standard base64 (padded, no line breaks or other characters); none for anything else.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace vocanto
