#include "sync_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "atomic_file.hpp"
#include "data_files.hpp"
#include "deck_media.hpp"
#include "posix_file.hpp"
#include "utf8.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Kept in the data folder, so that it goes wherever the data folder goes and is found to belong
// elsewhere when it does.
constexpr std::string_view kIdentityFile = "sync_device.json";
// In each device's own folder: its name, for the other devices to show.
constexpr std::string_view kDeviceFile = "device.json";
constexpr std::string_view kSnapshotFile = "snapshot.json";
// Counted in bytes after trimming, not in characters. The refusal in set_device_name spells out
// the same 100, so the two change together.
constexpr std::size_t kMaxDeviceNameLength = 100;

// None means the file could not be opened. An empty file gives an empty string, which callers can
// tell apart.
std::optional<std::string> read_small_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parsing runs with exceptions off, so damaged text yields a discarded value that is not an
// object. A missing file, broken JSON and a JSON array or number thus all give none, and callers
// treat them alike.
std::optional<json> read_json_object(const fs::path& file) {
  const auto text = read_small_file(file);
  if (!text) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// A member of a JSON object the learner may have edited by hand: its value when it has the
// expected type, else the fallback (never an exception).
std::string text_member(const json& object, const char* key, std::string fallback = {}) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The parser stores a whole number without a minus sign as unsigned, so 42 is returned as it is,
// while -1, 4.5, "42" or a missing key give 0.
std::uint64_t number_member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Writes a small document atomically, as the host writes every file of its own.
std::optional<std::string> write_document(const fs::path& file, std::string_view contents) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return "create dir: " + system_error_text(ec.value());
  if (const auto failure = replace_file(file, contents)) return "write: " + *failure;
  return std::nullopt;
}

// Lower case and digits only, so that two ids never differ just by case on a file system that
// ignores it, and the result passes is_device_id.
std::string new_device_id() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  // The bounds are inclusive and sizeof counts the closing NUL: 36 characters give a sizeof of 37,
  // so the last index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string id;
  for (int i = 0; i < 20; ++i) id += kAlphabet[pick(source)];
  return id;
}

// For "  ab\n" the first kept index is 2 and the last 3, so substr(2, 2) gives "ab". Text of
// nothing but blanks gives an empty string, which callers test for.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Why a path cannot be the sync folder, in the learner's words; none when it can.
std::optional<std::string> refuse_folder(const fs::path& folder) {
  // stat follows links, so a link to a folder is accepted as the folder. errno is read at once,
  // before another call can change it.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return sync_problem_text(errno);
  if (!S_ISDIR(info.st_mode)) return std::string("it is not a folder");
  return std::nullopt;
}

std::string described(const fs::path& folder, std::string_view problem) {
  return quoted_path(folder.string()) + ": " + std::string(problem);
}

// The reason in an error of the data documents' path ("write: <system error>"), in the sync
// folder's words when it is one of the problems a learner can fix.
std::string in_words(std::string_view error) {
  // Only the part after the first ": " is compared, so "write: <reason>" is matched by its reason;
  // text without a colon is compared whole.
  const auto colon = error.find(": ");
  const std::string_view reason = colon == std::string_view::npos ? error : error.substr(colon + 2);
  // The error number is no longer available at this point, only its text, so each candidate is
  // turned into text by the same system_error_text and compared. A reason outside this list is
  // passed on unchanged, without its prefix.
  for (const int number : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, ENOENT}) {
    if (reason == system_error_text(number)) return sync_problem_text(number);
  }
  return std::string(reason);
}

// A name for an open folder that is never looked up again part by part: the commands that take a
// path (the data documents' atomic write, removing a deck's recordings) reach exactly the folder
// that was opened without following a link, whatever is renamed or replaced on the way to it.
fs::path opened_path(int folder) {
  return fs::path("/proc/self/fd") / std::to_string(folder);
}

// A device's name file holds a few words: no more than this is read of it.
constexpr std::size_t kMaxDeviceFileBytes = 64 * 1024;
// The listing names at most this many links; the rest are counted.
constexpr std::size_t kMaxNamedLinks = 20;

struct FolderEntry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK or another d_type
};

// The entries of an open folder (not "." and ".."), each with its kind as the folder has it, or
// as lstat gives it where the file system does not say.
std::vector<FolderEntry> entries_of(int folder) {
  std::vector<FolderEntry> entries;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return entries;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
    }
    entries.push_back({std::string(name), type});
  }
  ::closedir(dir);
  return entries;
}

// The bytes of a small regular file below an open folder, reached without a link; none otherwise.
std::optional<std::string> read_small_file_beneath(int folder, std::string_view relative) {
  const FileDescriptor fd = open_beneath(folder, relative, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return read_all(fd.get(), kMaxDeviceFileBytes);
}

// Appends one line and its line break with one write, synced before it returns; a last line cut
// short by a crash gets its line break first, so that it stays as it was (the reader skips it)
// and the new line starts a line of its own. The error text, or none.
std::optional<std::string> append_line_at(int folder, const std::string& name, std::string_view line) {
  if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) {
    return std::string("an entry is one line of text");
  }
  bool created = false;
  FileDescriptor fd(::openat(folder, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) {
    fd = FileDescriptor(
        ::openat(folder, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    created = true;
  }
  if (fd.get() < 0) return sync_problem_text(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return sync_problem_text(errno);
  if (!S_ISREG(info.st_mode)) return "\"" + name + "\" is not a regular file";
  std::string record;
  if (info.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, info.st_size - 1) != 1) return sync_problem_text(errno);
    if (last != '\n') record += '\n';
  }
  record.append(line);
  record += '\n';
  if (!write_all(fd.get(), record) || ::fdatasync(fd.get()) != 0 || fd.close() != 0)
    return sync_problem_text(errno);
  // A new file's name is only durable once its folder is.
  if (created && ::fsync(folder) != 0) return sync_problem_text(errno);
  return std::nullopt;
}

// Before a file of this device's folder is written whole: a link planted in its place is removed
// (the link, never what it points to), so that nothing of the file it named is read or kept.
void remove_link(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    ::unlinkat(folder, name.c_str(), 0);
  }
}

// The chosen folder's "vocanto-sync", made when `make` and it is missing. The chosen folder is
// the learner's and is opened as it is (its path may well pass through a link); from there on
// nothing is reached through a link. -1 with errno set.
FileDescriptor open_sync_root(const fs::path& chosen, bool make) {
  const FileDescriptor top(::open(chosen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return FileDescriptor(-1);
  const std::string root(kSyncRoot);
  if (make && ::mkdirat(top.get(), root.c_str(), 0777) != 0 && errno != EEXIST) return FileDescriptor(-1);
  return open_beneath(top.get(), root, O_RDONLY | O_DIRECTORY);
}

std::atomic<bool> openat2_works{true};

}  // namespace

FileDescriptor open_beneath(int folder, std::string_view relative, int flags, mode_t mode, Resolve how) {
  // Only plain names: no "." or "..", nothing absolute, no empty part.
  for (std::string_view rest = relative;;) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      errno = EINVAL;
      return FileDescriptor(-1);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (how == Resolve::kernel && openat2_works.load()) {
    open_how request{};
    request.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    request.mode = (flags & O_CREAT) ? mode : 0;
    request.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &request, sizeof request);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    // An older kernel, or a sandbox that refuses the call: the walk below does the same.
    if (errno != ENOSYS && errno != EPERM) return FileDescriptor(-1);
    openat2_works = false;
  }
  // Part by part, each folder opened without following a link, then the last part the same way.
  FileDescriptor current(-1);
  int at = folder;
  std::string_view rest = relative;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      return FileDescriptor(::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    }
    FileDescriptor next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // A folder that is a link fails as "not a folder": it is named as the link it is.
      const int error = errno;
      struct stat info {};
      errno = error == ENOTDIR && ::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode)
                  ? ELOOP
                  : error;
      return FileDescriptor(-1);
    }
    current = std::move(next);
    at = current.get();
    rest.remove_prefix(slash + 1);
  }
}

std::string sync_problem_text(int error) {
  switch (error) {
    case ENOENT:
      return "the folder is missing (is its disk attached?)";
    case ENOTDIR:
      return "it is not a folder";
    case ELOOP:
      return "it is a link, and links in the sync folder are not followed";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EROFS:
      return "the disk is read-only";
    case EACCES:
    case EPERM:
      return "the folder is read-only for you";
    default:
      return system_error_text(error);
  }
}

// Ids become path components, so this also keeps paths inside the sync root: without '.' and '/' a
// name can be neither ".." nor a nested path. Bytes outside ASCII are refused too.
bool is_device_id(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The inverse of the names that append builds: "journal-12.jsonl" gives 12. A leading zero is
// refused, so that each number has exactly one file name and "journal-012.jsonl" does not count as
// a second 12.
std::optional<std::uint32_t> journal_number(std::string_view name) {
  constexpr std::string_view kPrefix = "journal-";
  constexpr std::string_view kSuffix = ".jsonl";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // The prefix ends in '-' and the suffix starts with '.', so they cannot overlap in a short name:
  // a match is at least 14 characters long and the subtraction cannot wrap below zero.
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Nine digits reach at most 999999999, which fits 32 bits, so the sum below needs no overflow
  // check.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number;
}

SyncFolder::SyncFolder(Places places) : places_(std::move(places)) {
  if (!places_.host_name) {
    places_.host_name = [] {
      // The buffer starts zeroed and its last byte is withheld from gethostname, so the name ends
      // in NUL even when the system cuts it short.
      char name[256] = {};
      return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("Vocanto");
    };
  }
}

// None stands for "sync is off", whether the settings file is missing, damaged, or holds an empty
// or relative path. A relative one would depend on the process's working directory.
std::optional<fs::path> SyncFolder::folder() const {
  const auto settings = read_json_object(places_.settings_file);
  if (!settings) return std::nullopt;
  const std::string folder = text_member(*settings, "folder");
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  return fs::path(folder);
}

// What ties a device id to one place: the machine, plus the device and inode numbers of the data
// folder. A copy of the folder has another inode, while a rename within the same file system keeps
// it.
std::optional<DeviceBinding> SyncFolder::binding() const {
  const auto data = places_.data_directory();
  if (!data) return std::nullopt;
  // The first sync may come before the app has written any document.
  std::error_code ec;
  // The error is not looked at here, because the stat that follows fails when the folder is still
  // absent.
  fs::create_directories(*data, ec);
  struct stat info {};
  if (::stat(data->c_str(), &info) != 0) return std::nullopt;
  // A system without a machine id is told apart by its host name.
  const auto machine = read_small_file(places_.machine_id_file);
  // The machine id file usually ends in a line break, hence the trimming. A file with only blanks
  // counts as missing.
  const std::string machine_id =
      machine && !trimmed(*machine).empty() ? trimmed(*machine) : places_.host_name();
  return DeviceBinding{machine_id, static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> SyncFolder::device_id(std::string& error) const {
  const std::lock_guard hold(locks_->identity);
  const auto data = places_.data_directory();
  const auto bound = binding();
  if (!data || !bound) {
    error = "the data folder cannot be reached";
    return std::nullopt;
  }
  const fs::path file = *data / kIdentityFile;
  if (const auto kept = read_json_object(file)) {
    const DeviceBinding was{text_member(*kept, "machine"), number_member(*kept, "folder_device"),
                            number_member(*kept, "folder_inode")};
    const std::string id = text_member(*kept, "device");
    if (was == *bound && is_device_id(id)) return id;
  }
  // A new id also for a copied or restored data folder: its old id goes on being written by the
  // machine and folder it was made for.
  const std::string id = new_device_id();
  const json identity = {{"device", id},
                         {"machine", bound->machine_id},
                         {"folder_device", bound->folder_device},
                         {"folder_inode", bound->folder_inode},
                         {"name", default_name(id)}};
  if (const auto failure = write_document(file, identity.dump())) {
    error = "the device id cannot be kept: " + *failure;
    return std::nullopt;
  }
  return id;
}

std::string SyncFolder::default_name(std::string_view id) const {
  return places_.host_name() + " (" + std::string(id.substr(0, 4)) + ")";
}

std::string SyncFolder::own_name(const json& identity) const {
  const std::string name = text_member(identity, "name");
  const std::string id = text_member(identity, "device");
  const auto named = identity.find("named");
  const bool chosen = named != identity.end() && named->is_boolean() && named->get<bool>();
  // A name the learner never chose was the bare host name before: it now says which machine too.
  if (is_device_id(id) && !chosen && (name.empty() || name == places_.host_name())) return default_name(id);
  return name.empty() ? places_.host_name() : name;
}

std::optional<SyncFolder::OwnFolder> SyncFolder::own_folder(std::string& error) const {
  const auto chosen = folder();
  if (!chosen) {
    error = "sync is off";
    return std::nullopt;
  }
  if (const auto problem = refuse_folder(*chosen)) {
    error = described(*chosen, *problem);
    return std::nullopt;
  }
  const auto id = device_id(error);
  if (!id) return std::nullopt;
  FileDescriptor root = open_sync_root(*chosen, true);
  if (root.get() < 0) {
    error = described(*chosen / kSyncRoot, sync_problem_text(errno));
    return std::nullopt;
  }
  if (::mkdirat(root.get(), id->c_str(), 0777) != 0 && errno != EEXIST) {
    error = described(*chosen, sync_problem_text(errno));
    return std::nullopt;
  }
  FileDescriptor own = open_beneath(root.get(), *id, O_RDONLY | O_DIRECTORY);
  if (own.get() < 0) {
    error = described(*chosen / kSyncRoot / *id, sync_problem_text(errno));
    return std::nullopt;
  }
  return OwnFolder{*chosen, *id, std::move(root), std::move(own)};
}

CommandResult SyncFolder::choose(const fs::path& chosen) const {
  const std::string prefix(kSyncFolderError);
  if (!chosen.is_absolute()) return CommandResult::failure(prefix + "the folder must be an absolute path");
  if (const auto problem = refuse_folder(chosen))
    return CommandResult::failure(prefix + described(chosen, *problem));
  std::string error;
  const auto id = device_id(error);
  if (!id) return CommandResult::failure(prefix + error);
  const FileDescriptor root = open_sync_root(chosen, true);
  if (root.get() < 0)
    return CommandResult::failure(prefix + described(chosen / kSyncRoot, sync_problem_text(errno)));
  if (::mkdirat(root.get(), id->c_str(), 0777) != 0 && errno != EEXIST)
    return CommandResult::failure(prefix + described(chosen, sync_problem_text(errno)));
  const FileDescriptor own = open_beneath(root.get(), *id, O_RDONLY | O_DIRECTORY);
  if (own.get() < 0)
    return CommandResult::failure(prefix + described(chosen / kSyncRoot / *id, sync_problem_text(errno)));
  // Proves that the folder takes a file before it is kept, so that a read-only or full disk is
  // named now rather than at the first answer.
  const auto data = places_.data_directory();
  const auto identity = data ? read_json_object(*data / kIdentityFile) : std::nullopt;
  const json device = {{"device", *id}, {"name", own_name(identity.value_or(json{{"device", *id}}))}};
  remove_link(own.get(), std::string(kDeviceFile));
  if (const auto failure = write_document(opened_path(own.get()) / kDeviceFile, device.dump())) {
    return CommandResult::failure(prefix + described(chosen, in_words(*failure)));
  }
  std::error_code made;
  fs::create_directories(places_.settings_file.parent_path(), made);
  if (const auto failure = write_document(places_.settings_file, json{{"folder", chosen.string()}}.dump())) {
    return CommandResult::failure(prefix + "the choice cannot be kept: " + *failure);
  }
  return status();
}

CommandResult SyncFolder::turn_off() const {
  std::error_code ec;
  // Removing a file that does not exist is no error, so turning off twice succeeds. The device's
  // subfolder and its id stay, and choosing the same folder again carries on with them.
  fs::remove(places_.settings_file, ec);
  if (ec) return CommandResult::failure(std::string(kSyncFolderError) + system_error_text(ec.value()));
  return CommandResult::success();
}

namespace {

void name_link(SyncListing& listing, std::string where) {
  ++listing.links;
  if (listing.linked.size() < kMaxNamedLinks) listing.linked.push_back(std::move(where));
}

// The links below a device's media folder (a deck's folder, a recording), which a copy refuses.
void find_media_links(int media, const std::string& where, SyncListing& listing) {
  for (const FolderEntry& deck : entries_of(media)) {
    if (deck.type == DT_LNK) {
      name_link(listing, where + "/" + deck.name);
    } else if (deck.type == DT_DIR) {
      const FileDescriptor folder = open_beneath(media, deck.name, O_RDONLY | O_DIRECTORY);
      if (folder.get() < 0) continue;
      for (const FolderEntry& file : entries_of(folder.get())) {
        if (file.type == DT_LNK) name_link(listing, where + "/" + deck.name + "/" + file.name);
      }
    }
  }
}

// One device's folder: its files into `device`, what is not its own counted in `listing`.
void list_device(int folder, DeviceFiles& device, SyncListing& listing) {
  std::vector<std::tuple<std::uint32_t, std::string, std::uintmax_t>> journals;
  for (const FolderEntry& file : entries_of(folder)) {
    const std::string& file_name = file.name;
    const bool regular = file.type == DT_REG;
    if (file.type == DT_LNK) {
      name_link(listing, device.device + "/" + file_name);
    } else if (file_name.find(".sync-conflict-") != std::string::npos) {
      ++listing.conflicts;
    } else if (file_name.starts_with(".") && file_name.ends_with(".tmp")) {
      ++listing.temporary;  // a sync engine's file in transfer, or a writer's not yet renamed
    } else if (const auto number = journal_number(file_name); number && regular) {
      struct stat info {};
      const bool sized = ::fstatat(folder, file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      journals.emplace_back(*number, file_name, sized ? static_cast<std::uintmax_t>(info.st_size) : 0);
    } else if (file_name == kSnapshotFile && regular) {
      device.has_snapshot = true;
    } else if (file_name == kDeckMediaFolder && file.type == DT_DIR) {
      // the device's recordings, taken by name when a card needs one
      const FileDescriptor media = open_beneath(folder, file_name, O_RDONLY | O_DIRECTORY);
      if (media.get() >= 0) find_media_links(media.get(), device.device + "/" + file_name, listing);
    } else if (file_name == kDeviceFile && regular) {
      const auto text = read_small_file_beneath(folder, file_name);
      const json described = text ? json::parse(*text, nullptr, false) : json();
      if (described.is_object()) device.name = text_member(described, "name");
    } else {
      ++listing.unknown;
    }
  }
  std::sort(journals.begin(), journals.end());
  for (auto& [number, file_name, size] : journals) device.journals.emplace_back(std::move(file_name), size);
}

}  // namespace

SyncListing SyncFolder::list(const fs::path& root, std::string_view own_device) const {
  const FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return list(folder.get(), own_device);
}

SyncListing SyncFolder::list(int root, std::string_view own_device) const {
  SyncListing listing;
  if (root < 0) return listing;
  for (const FolderEntry& entry : entries_of(root)) {
    const std::string& name = entry.name;
    if (entry.type == DT_LNK) {
      name_link(listing, name);
      continue;
    }
    if (entry.type != DT_DIR || !is_device_id(name)) {
      if (name.starts_with(".syncthing.") && name.ends_with(".tmp")) {
        ++listing.temporary;
      } else if (name.find(".sync-conflict-") != std::string::npos) {
        ++listing.conflicts;
      } else {
        ++listing.unknown;
      }
      continue;
    }
    // Opened without following a link: one put in its place since it was listed is refused.
    const FileDescriptor folder = open_beneath(root, name, O_RDONLY | O_DIRECTORY);
    if (folder.get() < 0) {
      if (errno == ELOOP) name_link(listing, name);
      continue;
    }
    DeviceFiles device{name, {}, {}, false};
    // This device's own folder is looked at for links only: a link there would make its writes
    // fail, and it is named so that the learner sees why.
    SyncListing own_files;
    list_device(folder.get(), device, name == own_device ? own_files : listing);
    if (name == own_device) {
      listing.links += own_files.links;
      for (auto& where : own_files.linked) {
        if (listing.linked.size() < kMaxNamedLinks) listing.linked.push_back(std::move(where));
      }
      continue;
    }
    listing.devices.push_back(std::move(device));
  }
  std::sort(listing.devices.begin(), listing.devices.end(),
            [](const DeviceFiles& a, const DeviceFiles& b) { return a.device < b.device; });
  std::sort(listing.linked.begin(), listing.linked.end());
  return listing;
}

CommandResult SyncFolder::status() const {
  const auto chosen = folder();
  const auto data = places_.data_directory();
  const auto identity = data ? read_json_object(*data / kIdentityFile) : std::nullopt;
  json reply = {{"folder", nullptr},
                {"device", nullptr},
                {"name", places_.host_name()},
                {"devices", json::array()},
                {"temporary", 0},
                {"conflicts", 0},
                {"unknown", 0},
                {"links", 0},
                {"linked", json::array()}};
  if (identity) reply["name"] = own_name(*identity);
  if (!chosen) return CommandResult::success(reply.dump());
  reply["folder"] = chosen->string();
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(std::string(kSyncFolderError) + error);
  reply["device"] = own->id;
  const SyncListing listing = list(own->root.get(), own->id);
  for (const DeviceFiles& device : listing.devices) {
    json journals = json::array();
    for (const auto& [file, size] : device.journals) journals.push_back({{"file", file}, {"size", size}});
    reply["devices"].push_back({{"device", device.device},
                                {"name", device.name},
                                {"journals", journals},
                                {"snapshot", device.has_snapshot}});
  }
  reply["temporary"] = listing.temporary;
  reply["conflicts"] = listing.conflicts;
  reply["unknown"] = listing.unknown;
  reply["links"] = listing.links;
  reply["linked"] = listing.linked;
  return CommandResult::success(reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

CommandResult SyncFolder::set_device_name(std::string_view name) const {
  const std::string prefix(kSyncFolderError);
  const std::string wanted = trimmed(name);
  if (wanted.empty() || wanted.size() > kMaxDeviceNameLength || !utf8::is_valid(wanted)) {
    return CommandResult::failure(prefix + "a device name has 1 to 100 bytes of UTF-8 text");
  }
  const std::lock_guard hold(locks_->identity);
  std::string error;
  const auto id = device_id(error);
  const auto data = places_.data_directory();
  if (!id || !data) return CommandResult::failure(prefix + error);
  auto identity = read_json_object(*data / kIdentityFile).value_or(json::object());
  identity["name"] = wanted;
  identity["named"] = true;
  if (const auto failure = write_document(*data / kIdentityFile, identity.dump())) {
    return CommandResult::failure(prefix + *failure);
  }
  // Others see the new name once the folder is reachable again; the name is kept meanwhile.
  if (const auto chosen = folder()) {
    const FileDescriptor root = open_sync_root(*chosen, false);
    const FileDescriptor own =
        root.get() >= 0 ? open_beneath(root.get(), *id, O_RDONLY | O_DIRECTORY) : FileDescriptor(-1);
    if (own.get() >= 0) {
      remove_link(own.get(), std::string(kDeviceFile));
      if (const auto failure = write_document(opened_path(own.get()) / kDeviceFile,
                                              json{{"device", *id}, {"name", wanted}}.dump())) {
        return CommandResult::failure(prefix + described(*chosen, in_words(*failure)));
      }
    }
  }
  return CommandResult::success();
}

CommandResult SyncFolder::append(std::string_view line) const {
  const std::string prefix(kSyncAppendError);
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(prefix + error);
  const std::lock_guard hold(locks_->journal);
  // The current journal is the one with the highest number; a full one is followed by the next.
  std::uint32_t current = 1;
  for (const FolderEntry& entry : entries_of(own->own.get())) {
    if (const auto number = journal_number(entry.name)) current = std::max(current, *number);
  }
  const std::string name = "journal-" + std::to_string(current) + ".jsonl";
  struct stat info {};
  const bool sized = ::fstatat(own->own.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string file = sized && static_cast<std::uintmax_t>(info.st_size) >= kJournalFileBytes
                               ? "journal-" + std::to_string(current + 1) + ".jsonl"
                               : name;
  if (const auto failure = append_line_at(own->own.get(), file, line)) {
    return CommandResult::failure(prefix + described(own->chosen / kSyncRoot / own->id / file, *failure));
  }
  return CommandResult::success(file);
}

CommandResult SyncFolder::write_snapshot(std::string_view contents) const {
  const std::string prefix(kSyncWriteError);
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(prefix + error);
  remove_link(own->own.get(), std::string(kSnapshotFile));
  if (const auto failure = write_document(opened_path(own->own.get()) / kSnapshotFile, contents)) {
    return CommandResult::failure(prefix + described(own->chosen, in_words(*failure)));
  }
  return CommandResult::success();
}

namespace {

// The reply of share_recordings and fetch_recordings.
struct RecordingsReply {
  json done = json::array();
  json missing = json::array();
  // An object from name to reason, where the other two are plain lists; a name given twice appears
  // here once, with its later reason.
  json failed = json::object();

  // Every name ends in one of the three groups. Any outcome other than missing counts as done,
  // including a recording that was already present.
  void add(const std::string& name, const RecordingCopyResult& result) {
    if (!result.outcome) {
      failed[name] = result.error;
    } else if (*result.outcome == RecordingCopy::missing) {
      missing.push_back(name);
    } else {
      done.push_back(name);
    }
  }
  CommandResult result() const {
    return CommandResult::success(json{{"done", done}, {"missing", missing}, {"failed", failed}}.dump(
        -1, ' ', false, json::error_handler_t::replace));
  }
};

}  // namespace

std::optional<SyncFolder::RecordingFolders> SyncFolder::recording_folders(std::string_view deck,
                                                                          CommandResult& failure) const {
  const std::string prefix(kSyncMediaError);
  if (!is_safe_deck_id(deck)) {
    failure = CommandResult::failure(prefix + "a deck id holds only letters, digits, '-' and '_'");
    return std::nullopt;
  }
  const auto data = places_.data_directory();
  if (!data) {
    failure = CommandResult::failure(prefix + "no data folder");
    return std::nullopt;
  }
  std::string error;
  auto own = own_folder(error);
  if (!own) {
    failure = CommandResult::failure(prefix + error);
    return std::nullopt;
  }
  FileDescriptor data_folder(::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (data_folder.get() < 0) {
    failure =
        CommandResult::failure(prefix + "the data folder cannot be reached: " + system_error_text(errno));
    return std::nullopt;
  }
  return RecordingFolders{std::move(data_folder), std::move(*own)};
}

CommandResult SyncFolder::share_recordings(std::string_view deck,
                                           const std::vector<std::string>& names) const {
  CommandResult failure;
  const auto folders = recording_folders(deck, failure);
  if (!folders) return failure;
  const MediaFolderAt data{folders->data.get(), kDeckMediaFolder};
  const MediaFolderAt own{folders->own.own.get(), kDeckMediaFolder};
  RecordingsReply reply;
  for (const auto& name : names) {
    reply.add(name, copy_deck_recording(data, own, deck, name, WhenPresent::replace_if_different));
  }
  return reply.result();
}

CommandResult SyncFolder::fetch_recordings(std::string_view deck,
                                           const std::vector<std::string>& names) const {
  CommandResult failure;
  const auto folders = recording_folders(deck, failure);
  if (!folders) return failure;
  const MediaFolderAt data{folders->data.get(), kDeckMediaFolder};
  const SyncListing listing = list(folders->own.root.get(), folders->own.id);
  // Each device's folder opened once, without following a link.
  std::vector<FileDescriptor> devices;
  for (const DeviceFiles& device : listing.devices) {
    devices.push_back(open_beneath(folders->own.root.get(), device.device, O_RDONLY | O_DIRECTORY));
  }
  RecordingsReply reply;
  for (const auto& name : names) {
    // A device whose copy cannot be taken (a link, too large) leaves the others to try; its
    // reason is told only when none has the file.
    RecordingCopyResult result{RecordingCopy::missing, {}};
    if (has_deck_recording(data, deck, name)) result.outcome = RecordingCopy::present;
    std::optional<RecordingCopyResult> refused;
    for (std::size_t i = 0; i < devices.size() && result.outcome == RecordingCopy::missing; ++i) {
      if (devices[i].get() < 0) continue;
      result = copy_deck_recording(MediaFolderAt{devices[i].get(), kDeckMediaFolder}, data, deck, name,
                                   WhenPresent::keep);
      if (!result.outcome) {
        refused = result;
        result = {RecordingCopy::missing, {}};
      }
    }
    reply.add(name, result.outcome == RecordingCopy::missing && refused ? *refused : result);
  }
  return reply.result();
}

CommandResult SyncFolder::remove_shared_recordings(std::string_view deck) const {
  const std::string prefix(kSyncMediaError);
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(prefix + error);
  // The media folder is reached without a link; a link in its place is named, never gone through.
  const std::string media_name(kDeckMediaFolder);
  const FileDescriptor media = open_beneath(own->own.get(), media_name, O_RDONLY | O_DIRECTORY);
  if (media.get() < 0) {
    if (errno == ENOENT) return CommandResult::success();
    return CommandResult::failure(
        prefix + described(own->chosen / kSyncRoot / own->id / media_name, sync_problem_text(errno)));
  }
  if (!is_safe_deck_id(deck))
    return CommandResult::failure(prefix + "a deck id holds only letters, digits, '-' and '_'");
  std::error_code removed;
  // remove_all never follows a link: a link in place of the deck's folder is removed, not its target.
  fs::remove_all(opened_path(media.get()) / std::string(deck), removed);
  if (removed) return CommandResult::failure(prefix + removed.message());
  return CommandResult::success();
}

CommandResult SyncFolder::read(std::string_view device, std::string_view file, std::uint32_t offset) const {
  const std::string prefix(kSyncReadError);
  if (!is_device_id(device)) return CommandResult::failure(prefix + "not a device id");
  if (!journal_number(file) && file != kSnapshotFile) {
    return CommandResult::failure(prefix + "not a journal or snapshot name");
  }
  const auto chosen = folder();
  if (!chosen) return CommandResult::failure(prefix + "sync is off");
  const std::string relative = std::string(device) + "/" + std::string(file);
  const fs::path path = *chosen / kSyncRoot / relative;
  const FileDescriptor root = open_sync_root(*chosen, false);
  const FileDescriptor fd =
      root.get() >= 0 ? open_beneath(root.get(), relative, O_RDONLY | O_NONBLOCK) : FileDescriptor(-1);
  if (fd.get() < 0) return CommandResult::failure(prefix + described(path, sync_problem_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return CommandResult::failure(prefix + described(path, "not a regular file"));
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  // A journal only grows: a shorter one was replaced (a snapshot is read whole, from 0).
  if (offset > size)
    return CommandResult::failure(prefix + described(path, "shorter than what was read before"));
  std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size - offset, kMaxSyncReadBytes)),
                    '\0');
  const auto read_at = [&fd](char* into, std::size_t count, std::uintmax_t at) -> std::optional<std::size_t> {
    std::size_t used = 0;
    while (used < count) {
      const ssize_t n = ::pread(fd.get(), into + used, count - used, static_cast<off_t>(at + used));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    return used;
  };
  const auto used = read_at(bytes.data(), bytes.size(), offset);
  if (!used) return CommandResult::failure(prefix + described(path, sync_problem_text(errno)));
  bytes.resize(*used);
  std::uintmax_t next = offset;
  std::size_t skipped = 0;
  if (file == kSnapshotFile) {
    // A snapshot is replaced whole, never appended to: it is handed on as it is.
    next += bytes.size();
  } else if (const auto last_break = bytes.rfind('\n'); last_break != std::string::npos) {
    // Only whole lines of a journal: the rest is still on its way and is read next time.
    bytes.resize(last_break + 1);
    next += bytes.size();
  } else if (bytes.size() == kMaxSyncReadBytes) {
    // A line longer than one read holds no entry this app writes. It is skipped once its line
    // break is there, so that the entries after it are read; until then it is still on its way.
    bytes.clear();
    std::string chunk(64 * 1024, '\0');
    for (std::uintmax_t at = offset + kMaxSyncReadBytes; at < size;) {
      const auto got = read_at(chunk.data(), chunk.size(), at);
      if (!got) return CommandResult::failure(prefix + described(path, sync_problem_text(errno)));
      if (*got == 0) break;
      const auto found = std::string_view(chunk.data(), *got).find('\n');
      if (found != std::string_view::npos) {
        next = at + found + 1;
        skipped = 1;
        break;
      }
      at += *got;
    }
  } else {
    bytes.clear();
  }
  json reply = {{"text", utf8::is_valid(bytes) ? bytes : utf8::repair(bytes)},
                {"offset", next},
                {"size", size},
                {"skipped", skipped}};
  return CommandResult::success(reply.dump());
}

}  // namespace vocanto
