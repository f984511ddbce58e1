/*
 * Serves, restores, copies and deletes the audio recordings kept in one folder per deck inside the
 * data folder, and converts bytes to and from base64. A request path is split into a deck and a
 * file name, and both must pass their checks before they become part of a file system path.
 * Restoring builds a complete private folder, locked against the cleaner, and swaps it with the
 * deck's folder; copying one recording writes a temporary file and renames it. Deck folders and
 * the recordings read from them are opened without following links. Expected failures come back as
 * an error text, a status or an empty result.
 */
#include "deck_media.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "posix_file.hpp"
#include "request_path.hpp"

namespace vocanto {
namespace {

constexpr std::string_view kRequestPrefix = "/media/";

// Extensions are written in lower case because deck_media_content_type lowers the name's extension
// before it compares. The table is also the list of accepted recordings: a name whose extension is
// not here is refused for serving, restoring and copying alike.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRecordingTypes{{
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
}};

// The length is counted in bytes, not characters, and 255 is still accepted. Refusing a leading
// dot also keeps requests away from the temporary files, whose names start with one. ".." is
// refused anywhere, so "a..mp3" fails although it names no parent folder.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\';
  });
}

}  // namespace

// The test for ASCII comes before isalnum, so no locale can let other bytes through. A dot is
// never accepted, and two things rest on that: a deck can't be named like a staging folder, and
// the second dot of a staging name marks where its deck id ends.
bool is_safe_deck_id(std::string_view deck) {
  return !deck.empty() && deck.size() <= 64 && std::all_of(deck.begin(), deck.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_');
  });
}

// Doubles as the check of a recording's name for the other functions here: no type means the name
// is refused. The part after the last dot counts, so "Hola.b.MP3" gives "mp3" and then
// "audio/mpeg", while "hola" and "hola." give none.
std::optional<std::string_view> deck_media_content_type(std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kRecordingTypes) {
    if (extension == known) return type;
  }
  return std::nullopt;
}

// Only splits and decodes; read_deck_media judges the parts. "/media/es1/hola%20a.mp3?v=2" loses
// its query, then splits into the deck "es1" and the name "hola a.mp3". None means that the path
// does not belong to the recordings.
std::optional<DeckMediaRequest> deck_media_for_request_path(std::string_view path) {
  if (!path.starts_with(kRequestPrefix)) return std::nullopt;
  path.remove_prefix(kRequestPrefix.size());
  // This must come before decoding, so that an encoded "?" or "#" stays part of the name. Without
  // either character find_first_of gives npos and substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  // Split before decoding, so that an encoded "/" stays inside the name, where it is refused.
  const auto slash = path.find('/');
  // A path with a deck but no file gets an empty name, which read_deck_media answers with 400.
  if (slash == std::string_view::npos) return DeckMediaRequest{percent_decode_bytes(path), {}};
  return DeckMediaRequest{percent_decode_bytes(path.substr(0, slash)),
                          percent_decode_bytes(path.substr(slash + 1))};
}

// A deck or name that breaks the rules gives 400 before the disk is touched. Whatever goes wrong
// after that gives 404, so the reply does not tell a link, a folder or an unreadable file from one
// that is absent. The body is set only with 200.
DeckMediaAnswer read_deck_media(const std::filesystem::path& data_folder, const DeckMediaRequest& request) {
  const auto type = deck_media_content_type(request.name);
  if (!is_safe_deck_id(request.deck) || !type) return {400, "text/plain; charset=utf-8", nullptr};
  const auto missing = DeckMediaAnswer{404, "text/plain; charset=utf-8", nullptr};
  const auto folder = data_folder / kDeckMediaFolder / request.deck;
  // The deck's folder itself must not be a link: only files inside the data folder are served.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.get() < 0) return missing;
  // Opening relative to the checked folder keeps the lookup in it even if its path is renamed
  // meanwhile. O_NONBLOCK matters for a FIFO: without it the open would wait for a writer, and the
  // check for a regular file below would never be reached.
  FileDescriptor file(
      ::openat(directory.get(), request.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return missing;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return missing;
  auto body = read_all(file.get(), kDeckMediaMaxBytes);
  if (!body) return missing;
  return {200, std::string(*type), std::make_shared<const std::string>(std::move(*body))};
}

// A deck without a folder counts as removed, because remove_all reports no error for a missing
// path. The check of the id is essential here: an empty id would make the path that of the whole
// media folder.
std::optional<std::string> remove_deck_media(const std::filesystem::path& data_folder,
                                             std::string_view deck) {
  if (!is_safe_deck_id(deck)) return "a deck id holds only letters, digits, '-' and '_'";
  const auto folder = data_folder / kDeckMediaFolder / std::string(deck);
  std::error_code error;
  // remove_all never follows a link: a link in place of the folder is removed, not its target.
  std::filesystem::remove_all(folder, error);
  if (error) return error.message();
  return std::nullopt;
}

namespace {

// The cleaner recognises these kinds alone, so a new kind must be added here or its abandoned
// folders stay. A kind has to begin with a dot, since is_staging_folder_name compares it with the
// name from its second dot on.
constexpr std::array<std::string_view, 2> kStagingKinds = {kImportFolderKind, kRestoreFolderKind};

// Makes a rename inside the folder durable. It is a best effort: the caller has already made its
// change and is not told when the flush fails.
void sync_directory(const std::filesystem::path& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Whether name is "." + a deck id + a staging kind + mkdtemp's six characters; of that deck and
// that kind when they are given.
bool is_staging_folder_name(std::string_view name, std::optional<std::string_view> of_deck,
                            std::optional<std::string_view> of_kind) {
  if (!name.starts_with('.')) return false;
  const auto dot = name.find('.', 1);
  if (dot == std::string_view::npos) return false;
  const auto deck = name.substr(1, dot - 1);
  if (!is_safe_deck_id(deck) || (of_deck && deck != *of_deck)) return false;
  // The rest keeps its dot. If a kind were ".kind", ".es1.kindAb12Cd" would split into "es1" and
  // ".kindAb12Cd", whose length is 5 + 6 = 11. The exact length keeps a longer name that merely
  // starts alike from being deleted.
  const auto rest = name.substr(dot);
  return std::any_of(kStagingKinds.begin(), kStagingKinds.end(), [&](std::string_view kind) {
    return (!of_kind || kind == *of_kind) && rest.size() == kind.size() + 6 && rest.starts_with(kind);
  });
}

// Removes the private folders (of one deck and kind, when given) that no writer holds.
void remove_unlocked_staging_folders(const std::filesystem::path& media,
                                     std::optional<std::string_view> deck = std::nullopt,
                                     std::optional<std::string_view> kind = std::nullopt) {
  // With an error code passed in, a media folder that does not exist yet gives an empty loop
  // instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(media, error)) {
    if (!is_staging_folder_name(entry.path().filename().string(), deck, kind)) continue;
    const FileDescriptor folder(
        ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A writer holds this lock for as long as its StagingFolder keeps the descriptor open, and the
    // system drops it when the process ends, even by a crash. Getting the lock without waiting
    // therefore shows that the folder is abandoned.
    if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);  // while locked: no writer takes it meanwhile
  }
}

// Runs before anything is written, so a refused list leaves the deck as it was. The limits are
// inclusive: a size or count equal to its limit passes.
std::optional<std::string> check_restored_files(const DeckRecordings& files, const DeckMediaLimits& limits) {
  if (files.size() > limits.files)
    return "more than " + std::to_string(limits.files) + " recordings in one deck";
  std::set<std::string_view> names;
  std::size_t total = 0;
  for (const auto& [name, bytes] : files) {
    if (!deck_media_content_type(name)) return "\"" + name + "\" is not a recording's file name";
    // A second file of the same name would otherwise fail later in write_staged, where O_EXCL
    // refuses to open an existing file.
    if (!names.insert(name).second) return "\"" + name + "\" is named twice";
    if (bytes.size() > limits.file_bytes)
      return "\"" + name + "\" is larger than the limit for one recording";
    total += bytes.size();
    // Checked after each addition rather than once at the end, so the sum goes past the limit by
    // at most one file and can't wrap around.
    if (total > limits.total_bytes) return "the recordings are larger than the limit for one deck";
  }
  return std::nullopt;
}

// Writes every file into the private folder and flushes them; the error text, or none.
std::optional<std::string> write_staged(const std::filesystem::path& staging, const DeckRecordings& files) {
  for (const auto& [name, bytes] : files) {
    const auto file = staging / name;
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The result of close counts as well, since some file systems report a failed write only
    // there.
    if (fd.get() < 0 || !write_all(fd.get(), bytes) || fd.close() != 0) {
      return "cannot write \"" + name + "\": " + system_error_text(errno);
    }
  }
  const FileDescriptor folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // One syncfs covers the contents and the folder entries together, which spares a flush per file.
  // The data must be on disk before the caller swaps the folder into place, or a crash could leave
  // the deck with empty or partial files.
  if (folder.get() >= 0 && ::syncfs(folder.get()) == 0) return std::nullopt;
  // Without a sync of the file system, each file is flushed on its own.
  for (const auto& [name, bytes] : files) {
    const FileDescriptor fd(::open((staging / name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) {
      return "cannot write \"" + name + "\": " + system_error_text(errno);
    }
  }
  // The loop flushed the contents; this flushes the names that lead to them.
  if (folder.get() >= 0) ::fsync(folder.get());
  return std::nullopt;
}

}  // namespace

// Returns the recordings in the order of their first mention. A repeated name is read once, and a
// name without a readable recording is left out without an error, so the result may be shorter
// than the list. A bad name or an exceeded limit gives no files at all.
DeckRecordingsRead read_deck_recordings(const std::filesystem::path& data_folder, std::string_view deck,
                                        const std::vector<std::string>& names,
                                        const DeckMediaLimits& limits) {
  if (!is_safe_deck_id(deck)) return {std::nullopt, "a deck id holds only letters, digits, '-' and '_'"};
  if (names.size() > limits.files) {
    return {std::nullopt, "more than " + std::to_string(limits.files) + " recordings in one deck"};
  }
  DeckRecordings files;
  std::set<std::string_view> asked;
  std::size_t total = 0;
  for (const auto& name : names) {
    if (!asked.insert(name).second) continue;
    const auto answer = read_deck_media(data_folder, {std::string(deck), name});
    if (answer.status == 400) return {std::nullopt, "\"" + name + "\" is not a recording's file name"};
    if (answer.status != 200) continue;
    if (answer.body->size() > limits.file_bytes) {
      return {std::nullopt, "\"" + name + "\" is larger than the limit for one recording"};
    }
    // The total is checked before the bytes are copied into the result, so the result itself never
    // grows past the limit.
    total += answer.body->size();
    if (total > limits.total_bytes)
      return {std::nullopt, "the recordings are larger than the limit for one deck"};
    files.emplace_back(name, *answer.body);
  }
  return {std::move(files), {}};
}

// Replaces the deck's whole folder: recordings that are not in the list are gone afterwards, and
// an empty list leaves an empty folder. Until the swap the old recordings stay untouched, so a
// failure before it changes nothing for the deck.
std::optional<std::string> restore_deck_recordings(const std::filesystem::path& data_folder,
                                                   std::string_view deck, const DeckRecordings& files,
                                                   const DeckMediaLimits& limits) {
  if (!is_safe_deck_id(deck)) return "a deck id holds only letters, digits, '-' and '_'";
  if (const auto refused = check_restored_files(files, limits)) return refused;
  const auto media = data_folder / kDeckMediaFolder;
  std::error_code error;
  std::filesystem::create_directories(media, error);
  if (error) return "cannot create the media folder: " + error.message();
  // Clears what an interrupted restore of this deck left behind. The folder of a restore still
  // running is locked and is skipped.
  remove_unlocked_staging_folders(media, deck, kRestoreFolderKind);

  int made = 0;
  // The returned value owns the lock and must live until the function ends; released earlier, it
  // would let a cleaner delete the folder while it is being filled.
  const auto folder = create_staging_folder(media, deck, kRestoreFolderKind, made);
  if (!folder) return "cannot create the media folder: " + system_error_text(made);
  const std::filesystem::path& staging = folder->path;
  const auto target = media / std::string(deck);
  auto failed = write_staged(staging, files);
  // The exchange needs both folders to exist. For a deck that has none yet it fails with ENOENT,
  // and a plain rename puts the new folder in place.
  if (!failed) {
    // The old folder and the new one trade places in one step; the old one then goes.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
        (errno != ENOENT || ::rename(staging.c_str(), target.c_str()) != 0)) {
      failed = "cannot replace the deck's recordings: " + system_error_text(errno);
    } else {
      // Flushed before the old recordings are deleted below, so that a crash does not bring back
      // the old name with its files already gone.
      sync_directory(media);
    }
  }
  // What lies under the staging path depends on the outcome: the old recordings after an exchange,
  // the unused new ones after a failure, and nothing after a plain rename. Its own errors are
  // ignored, because the restore has already succeeded or failed by then.
  std::filesystem::remove_all(staging, error);
  return failed;
}

// Makes a folder with a fresh name and locks it through its own descriptor. Error is set only when
// none is returned. The media folder must already exist, and the deck id must have been checked by
// the caller, as it goes into the path unchanged.
std::optional<StagingFolder> create_staging_folder(const std::filesystem::path& media, std::string_view deck,
                                                   std::string_view kind, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (media / ("." + std::string(deck) + std::string(kind) + "XXXXXX")).string();
    // mkdtemp writes its six characters over the X's in place, so from here on pattern is the
    // folder's real path.
    if (!::mkdtemp(pattern.data())) {
      error = errno;
      return std::nullopt;
    }
    FileDescriptor lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
      error = errno;
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
      return std::nullopt;
    }
    // A cleaner may have taken the folder in the moment between its making and the lock.
    struct stat info {};
    // A removed directory can still be open and locked, but its link count is zero. In that case
    // the descriptor is closed and the next attempt starts with a new name.
    if (::fstat(lock.get(), &info) == 0 && info.st_nlink > 0) return StagingFolder{std::move(lock), pattern};
  }
  // Reached when each of the eight folders was lost before it could be confirmed; errno holds
  // nothing useful then.
  error = EAGAIN;
  return std::nullopt;
}

// Covers both staging kinds of every deck. It may run beside an import or a restore, since locked
// folders are skipped.
void remove_abandoned_media_folders(const std::filesystem::path& data_folder) {
  remove_unlocked_staging_folders(data_folder / kDeckMediaFolder);
}

namespace {

constexpr std::string_view kDeckIdRule = "a deck id holds only letters, digits, '-' and '_'";

// A deck's folder inside a media folder, opened without following a link at either step; -1
// with errno set when it is not there or not a folder.
FileDescriptor open_deck_folder(MediaFolderAt media, const std::string& deck) {
  const std::string name(media.name);
  const FileDescriptor folder(
      ::openat(media.parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return FileDescriptor(-1);
  return FileDescriptor(
      ::openat(folder.get(), deck.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The bytes of a regular file in an open folder, never through a link; none with errno set
// (ENOENT when it is not there, ELOOP for a link, EINVAL for anything else that is not a regular
// file, EFBIG past the limit).
std::optional<std::string> read_regular_file(int folder, const std::string& name, std::size_t max_bytes) {
  const FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return read_all(file.get(), max_bytes);
}

// Makes the media folder and its <deck> when they are missing and opens the deck's; a link in
// place of either is refused.
FileDescriptor make_deck_folder(MediaFolderAt media, const std::string& deck) {
  const std::string name(media.name);
  // EEXIST is no failure, but it does not tell what exists. The open that follows decides that, as
  // it refuses a link or a plain file under this name.
  if (::mkdirat(media.parent, name.c_str(), 0700) != 0 && errno != EEXIST) return FileDescriptor(-1);
  const FileDescriptor folder(
      ::openat(media.parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return FileDescriptor(-1);
  if (::mkdirat(folder.get(), deck.c_str(), 0700) != 0 && errno != EEXIST) return FileDescriptor(-1);
  return FileDescriptor(
      ::openat(folder.get(), deck.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder that holds a media folder given by its path; the path up to it is the app's own
// (the data folder, a test's folder) and is followed as it is.
FileDescriptor open_parent(const std::filesystem::path& media) {
  return FileDescriptor(::open(media.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Used both to make temporary names and to recognise them. After a change, leftovers with the old
// length are no longer found.
constexpr std::size_t kRandomPartLength = 12;

// The temporary files that a copy of this name left when the app was killed before its rename.
void remove_stale_temporaries(int folder, const std::string& name) {
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over and
  // the caller's stays open. Both share one read position: a second listing through the same
  // descriptor would start where this one ended.
  const int listed = ::dup(folder);
  if (listed < 0) return;
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listed));
  if (!dir) {
    ::close(listed);
    return;
  }
  // For "a.mp3" the prefix is ".a.mp3." with 7 characters, so a leftover is 7 + 12 + 4 = 23
  // characters long. Checking the length and both ends keeps files of other names out.
  const std::string prefix = "." + name + ".";
  // Names are collected first and deleted after the listing, because deleting while reading leaves
  // it open which entries readdir still returns.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view found(entry->d_name);
    if (found.size() == prefix.size() + kRandomPartLength + 4 && found.starts_with(prefix) &&
        found.ends_with(".tmp"))
      stale.emplace_back(found);
  }
  for (const auto& file : stale) ::unlinkat(folder, file.c_str(), 0);
}

// Twelve hexadecimal digits, each drawn from the system's random source. A clash is unlikely but
// not ruled out, so the caller opens with O_EXCL and tries again.
std::string random_part() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, 15);
  std::string part;
  for (std::size_t i = 0; i < kRandomPartLength; ++i) part += kDigits[pick(source)];
  return part;
}

// Writes bytes under a temporary name in the folder, flushes them and renames the file into place;
// the error text, or none. A temporary file is removed when anything fails.
std::optional<std::string> replace_atomically(int folder, const std::string& name, std::string_view bytes) {
  remove_stale_temporaries(folder, name);
  std::string temporary;
  FileDescriptor file(-1);
  for (int attempt = 0; attempt < 8 && file.get() < 0; ++attempt) {
    temporary = "." + name + "." + random_part() + ".tmp";
    file = FileDescriptor(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only a name already taken is worth another attempt; a full disk or a missing permission
    // would fail the same way each time.
    if (file.get() < 0 && errno != EEXIST) break;
  }
  if (file.get() < 0) return "cannot write \"" + name + "\": " + system_error_text(errno);
  // The order matters: the contents reach the disk before the rename, so after a crash the final
  // name leads to the old recording or to the complete new one.
  const bool written = write_all(file.get(), bytes) && ::fdatasync(file.get()) == 0 && file.close() == 0;
  if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno and the message would then give the wrong
    // reason.
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return "cannot write \"" + name + "\": " + system_error_text(error);
  }
  ::fsync(folder);
  // The recording is already in place here, so a failed flush of the folder is not reported as a
  // failed copy.
  return std::nullopt;
}

}  // namespace

// False covers a refused deck or name and a folder that can't be opened as well as a missing file.
// The entry itself is examined, so a link to a recording does not count as one.
bool has_deck_recording(MediaFolderAt media, std::string_view deck, std::string_view name) {
  if (!is_safe_deck_id(deck) || !deck_media_content_type(name)) return false;
  const FileDescriptor folder = open_deck_folder(media, std::string(deck));
  struct stat info {};
  return folder.get() >= 0 &&
         ::fstatat(folder.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

bool has_deck_recording(const std::filesystem::path& media, std::string_view deck, std::string_view name) {
  const FileDescriptor parent = open_parent(media);
  const std::string folder = media.filename();
  return parent.get() >= 0 && has_deck_recording(MediaFolderAt{parent.get(), folder}, deck, name);
}

// With keep, a recording at the target ends the work before the source is looked at, so the result
// is present even when the source has none. With replace_if_different both files are read and
// compared. A missing source is a result of its own, not an error.
RecordingCopyResult copy_deck_recording(MediaFolderAt from_media, MediaFolderAt to_media,
                                        std::string_view deck, std::string_view name,
                                        WhenPresent when_present, std::size_t max_bytes) {
  if (!is_safe_deck_id(deck)) return {std::nullopt, std::string(kDeckIdRule)};
  if (!deck_media_content_type(name))
    return {std::nullopt, "\"" + std::string(name) + "\" is not a recording's file name"};
  const std::string deck_id(deck);
  const std::string file_name(name);

  // The target's own regular file is kept as it is; anything else in its place is replaced.
  if (when_present == WhenPresent::keep && has_deck_recording(to_media, deck, name)) {
    return {RecordingCopy::present, {}};
  }
  // Stays empty when the target is absent, a link, too large or unreadable. The comparison below
  // then fails and the source's bytes replace whatever is there.
  std::optional<std::string> there;
  if (const FileDescriptor target = open_deck_folder(to_media, deck_id);
      target.get() >= 0 && when_present == WhenPresent::replace_if_different) {
    there = read_regular_file(target.get(), file_name, max_bytes);
  }

  const FileDescriptor source = open_deck_folder(from_media, deck_id);
  if (source.get() < 0) {
    // ENOENT stands for a missing media folder as well as a missing deck folder inside it; neither
    // has the recording.
    if (errno == ENOENT) return {RecordingCopy::missing, {}};
    if (errno == ELOOP) return {std::nullopt, "the deck's folder is a link, which is not followed"};
    return {std::nullopt, "the deck's folder cannot be read: " + system_error_text(errno)};
  }
  const auto bytes = read_regular_file(source.get(), file_name, max_bytes);
  if (!bytes) {
    // Kept in a variable because building the messages below may allocate and change errno.
    const int error = errno;
    if (error == ENOENT) return {RecordingCopy::missing, {}};
    if (error == EFBIG)
      return {std::nullopt, "\"" + file_name + "\" is larger than the limit for one recording"};
    if (error == EINVAL || error == ELOOP)
      return {std::nullopt, "\"" + file_name + "\" is not a regular file"};
    return {std::nullopt, "cannot read \"" + file_name + "\": " + system_error_text(error)};
  }
  if (there && *there == *bytes) return {RecordingCopy::present, {}};

  // The deck's folder is made only once the source has been read, so a missing or refused
  // recording leaves no empty folder behind.
  const FileDescriptor target = make_deck_folder(to_media, deck_id);
  if (target.get() < 0) return {std::nullopt, "cannot create the deck's folder: " + system_error_text(errno)};
  if (auto failed = replace_atomically(target.get(), file_name, *bytes))
    return {std::nullopt, std::move(*failed)};
  return {RecordingCopy::copied, {}};
}

// Opens the parents of both media folders and leaves the work to the overload above. The
// descriptors live until that call returns, as it resolves the folder names against them.
RecordingCopyResult copy_deck_recording(const std::filesystem::path& from_media,
                                        const std::filesystem::path& to_media, std::string_view deck,
                                        std::string_view name, WhenPresent when_present,
                                        std::size_t max_bytes) {
  const FileDescriptor from = open_parent(from_media);
  if (from.get() < 0) {
    if (errno == ENOENT) return {RecordingCopy::missing, {}};
    return {std::nullopt, "the deck's folder cannot be read: " + system_error_text(errno)};
  }
  // The error is dropped because opening the parent right after fails too if the folder could not
  // be made, and that failure is reported.
  std::error_code ignored;
  std::filesystem::create_directories(to_media.parent_path(), ignored);
  const FileDescriptor to = open_parent(to_media);
  if (to.get() < 0) return {std::nullopt, "cannot create the deck's folder: " + system_error_text(errno)};
  const std::string from_folder = from_media.filename();
  const std::string to_folder = to_media.filename();
  return copy_deck_recording(MediaFolderAt{from.get(), from_folder}, MediaFolderAt{to.get(), to_folder}, deck,
                             name, when_present, max_bytes);
}

// Stricter than GLib's decoder, which skips characters it does not know: line breaks, spaces and a
// missing padding are refused here. "TWE=" gives "Ma", "TWE" fails on its length, and an empty
// text gives empty bytes.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" count as padding, and the rest must be in the alphabet. So "TQ==" passes with
  // "TQ" left to check, while "====" fails because "==" remains.
  const auto padding = text.ends_with("==") ? 2u : text.ends_with('=') ? 1u : 0u;
  const bool alphabet = std::all_of(text.begin(), text.end() - padding, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '+' || c == '/');
  });
  if (!alphabet) return std::nullopt;
  if (text.empty()) return std::string();
  // GLib reads up to a terminating zero, which a string_view does not promise.
  const std::string terminated(text);
  gsize size = 0;
  const std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(terminated.c_str(), &size), &g_free);
  // The size is passed along because decoded bytes may contain zeros, where a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

// The result is padded with "=" to a multiple of four and has no line breaks, so decode_base64
// accepts it: "Ma" becomes "TWE=".
std::string encode_base64(std::string_view bytes) {
  const std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return text.get();
}

}  // namespace vocanto
