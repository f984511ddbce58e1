#include "sync_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::size_t kMaxDeviceNameLength = 100;

void quiet(std::string_view) {}

std::optional<std::string> read_small_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

std::string new_device_id() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string id;
  for (int i = 0; i < 20; ++i) id += kAlphabet[pick(source)];
  return id;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Why a path cannot be the sync folder, in the learner's words; none when it can.
std::optional<std::string> refuse_folder(const fs::path& folder) {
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
  const auto colon = error.find(": ");
  const std::string_view reason = colon == std::string_view::npos ? error : error.substr(colon + 2);
  for (const int number : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, ENOENT}) {
    if (reason == system_error_text(number)) return sync_problem_text(number);
  }
  return std::string(reason);
}

}  // namespace

std::string sync_problem_text(int error) {
  switch (error) {
    case ENOENT:
      return "the folder is missing (is its disk attached?)";
    case ENOTDIR:
      return "it is not a folder";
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

bool is_device_id(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::optional<std::uint32_t> journal_number(std::string_view name) {
  constexpr std::string_view kPrefix = "journal-";
  constexpr std::string_view kSuffix = ".jsonl";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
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
      char name[256] = {};
      return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("Vocanto");
    };
  }
}

std::optional<fs::path> SyncFolder::folder() const {
  const auto settings = read_json_object(places_.settings_file);
  if (!settings) return std::nullopt;
  const std::string folder = text_member(*settings, "folder");
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  return fs::path(folder);
}

std::optional<DeviceBinding> SyncFolder::binding() const {
  const auto data = places_.data_directory();
  if (!data) return std::nullopt;
  // The first sync may come before the app has written any document.
  std::error_code ec;
  fs::create_directories(*data, ec);
  struct stat info {};
  if (::stat(data->c_str(), &info) != 0) return std::nullopt;
  // A system without a machine id is told apart by its host name.
  const auto machine = read_small_file(places_.machine_id_file);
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
                         {"name", places_.host_name()}};
  if (const auto failure = write_document(file, identity.dump())) {
    error = "the device id cannot be kept: " + *failure;
    return std::nullopt;
  }
  return id;
}

std::optional<fs::path> SyncFolder::own_folder(std::string& error) const {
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
  const fs::path own = *chosen / kSyncRoot / *id;
  std::error_code ec;
  fs::create_directories(own, ec);
  if (ec) {
    error = described(*chosen, sync_problem_text(ec.value()));
    return std::nullopt;
  }
  return own;
}

CommandResult SyncFolder::choose(const fs::path& chosen) const {
  const std::string prefix(kSyncFolderError);
  if (!chosen.is_absolute()) return CommandResult::failure(prefix + "the folder must be an absolute path");
  if (const auto problem = refuse_folder(chosen))
    return CommandResult::failure(prefix + described(chosen, *problem));
  std::string error;
  const auto id = device_id(error);
  if (!id) return CommandResult::failure(prefix + error);
  const fs::path own = chosen / kSyncRoot / *id;
  std::error_code ec;
  fs::create_directories(own, ec);
  if (ec) return CommandResult::failure(prefix + described(chosen, sync_problem_text(ec.value())));
  // Proves that the folder takes a file before it is kept, so that a read-only or full disk is
  // named now rather than at the first answer.
  const auto data = places_.data_directory();
  const auto identity = data ? read_json_object(*data / kIdentityFile) : std::nullopt;
  const json device = {{"device", *id}, {"name", identity ? text_member(*identity, "name") : ""}};
  if (const auto failure = write_document(own / kDeviceFile, device.dump())) {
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
  fs::remove(places_.settings_file, ec);
  if (ec) return CommandResult::failure(std::string(kSyncFolderError) + system_error_text(ec.value()));
  return CommandResult::success();
}

SyncListing SyncFolder::list(const fs::path& root, std::string_view own_device) const {
  SyncListing listing;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(ec) || !is_device_id(name)) {
      if (name.starts_with(".syncthing.") && name.ends_with(".tmp")) {
        ++listing.temporary;
      } else if (name.find(".sync-conflict-") != std::string::npos) {
        ++listing.conflicts;
      } else {
        ++listing.unknown;
      }
      continue;
    }
    if (name == own_device) continue;
    DeviceFiles device{name, {}, {}, false};
    std::vector<std::tuple<std::uint32_t, std::string, std::uintmax_t>> journals;
    for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
      const std::string file_name = file.path().filename().string();
      std::error_code size_error;
      const bool regular = file.is_regular_file(size_error);
      if (file_name.find(".sync-conflict-") != std::string::npos) {
        ++listing.conflicts;
      } else if (file_name.starts_with(".") && file_name.ends_with(".tmp")) {
        ++listing.temporary;  // a sync engine's file in transfer, or a writer's not yet renamed
      } else if (const auto number = journal_number(file_name); number && regular) {
        journals.emplace_back(*number, file_name, file.file_size(size_error));
      } else if (file_name == kSnapshotFile && regular) {
        device.has_snapshot = true;
      } else if (file_name == kDeckMediaFolder && file.is_directory(size_error)) {
        // the device's recordings, taken by name when a card needs one
      } else if (file_name == kDeviceFile && regular) {
        const auto described = read_json_object(file.path());
        if (described) device.name = text_member(*described, "name");
      } else {
        ++listing.unknown;
      }
    }
    std::sort(journals.begin(), journals.end());
    for (auto& [number, file_name, size] : journals) device.journals.emplace_back(std::move(file_name), size);
    listing.devices.push_back(std::move(device));
  }
  std::sort(listing.devices.begin(), listing.devices.end(),
            [](const DeviceFiles& a, const DeviceFiles& b) { return a.device < b.device; });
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
                {"unknown", 0}};
  if (identity) reply["name"] = text_member(*identity, "name", places_.host_name());
  if (!chosen) return CommandResult::success(reply.dump());
  reply["folder"] = chosen->string();
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(std::string(kSyncFolderError) + error);
  const std::string id = own->filename().string();
  reply["device"] = id;
  const SyncListing listing = list(own->parent_path(), id);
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
  if (const auto failure = write_document(*data / kIdentityFile, identity.dump())) {
    return CommandResult::failure(prefix + *failure);
  }
  // Others see the new name once the folder is reachable again; the name is kept meanwhile.
  if (const auto chosen = folder()) {
    const fs::path own = *chosen / kSyncRoot / *id;
    if (fs::is_directory(own)) {
      if (const auto failure =
              write_document(own / kDeviceFile, json{{"device", *id}, {"name", wanted}}.dump())) {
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
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*own, ec)) {
    if (const auto number = journal_number(entry.path().filename().string()))
      current = std::max(current, *number);
  }
  const std::string name = "journal-" + std::to_string(current) + ".jsonl";
  std::error_code size_error;
  const auto size = fs::file_size(*own / name, size_error);
  const std::string file =
      !size_error && size >= kJournalFileBytes ? "journal-" + std::to_string(current + 1) + ".jsonl" : name;
  const DataFiles files([own = *own] { return std::optional(own); }, quiet);
  const CommandResult appended = files.append_line(file, line);
  if (appended.ok) return CommandResult::success(file);
  return CommandResult::failure(prefix +
                                described(own->parent_path().parent_path(), in_words(appended.error)));
}

CommandResult SyncFolder::write_snapshot(std::string_view contents) const {
  const std::string prefix(kSyncWriteError);
  std::string error;
  const auto own = own_folder(error);
  if (!own) return CommandResult::failure(prefix + error);
  if (const auto failure = write_document(*own / kSnapshotFile, contents)) {
    return CommandResult::failure(prefix + *failure);
  }
  return CommandResult::success();
}

namespace {

// The reply of share_recordings and fetch_recordings.
struct RecordingsReply {
  json done = json::array();
  json missing = json::array();
  json failed = json::object();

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
  const auto own = own_folder(error);
  if (!own) {
    failure = CommandResult::failure(prefix + error);
    return std::nullopt;
  }
  return RecordingFolders{*data, *own};
}

CommandResult SyncFolder::share_recordings(std::string_view deck,
                                           const std::vector<std::string>& names) const {
  CommandResult failure;
  const auto folders = recording_folders(deck, failure);
  if (!folders) return failure;
  const auto& [data, own] = *folders;
  RecordingsReply reply;
  for (const auto& name : names) {
    reply.add(name, copy_deck_recording(data / kDeckMediaFolder, own / kDeckMediaFolder, deck, name,
                                        WhenPresent::replace_if_different));
  }
  return reply.result();
}

CommandResult SyncFolder::fetch_recordings(std::string_view deck,
                                           const std::vector<std::string>& names) const {
  CommandResult failure;
  const auto folders = recording_folders(deck, failure);
  if (!folders) return failure;
  const auto& [data, own] = *folders;
  const SyncListing listing = list(own.parent_path(), own.filename().string());
  RecordingsReply reply;
  for (const auto& name : names) {
    // A device whose copy cannot be taken (a link, too large) leaves the others to try; its
    // reason is told only when none has the file.
    RecordingCopyResult result{RecordingCopy::missing, {}};
    if (has_deck_recording(data / kDeckMediaFolder, deck, name)) result.outcome = RecordingCopy::present;
    std::optional<RecordingCopyResult> refused;
    for (std::size_t i = 0; i < listing.devices.size() && result.outcome == RecordingCopy::missing; ++i) {
      const DeviceFiles& device = listing.devices[i];
      result = copy_deck_recording(own.parent_path() / device.device / kDeckMediaFolder,
                                   data / kDeckMediaFolder, deck, name, WhenPresent::keep);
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
  if (const auto failed = remove_deck_media(*own, deck)) return CommandResult::failure(prefix + *failed);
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
  const fs::path path = *chosen / kSyncRoot / std::string(device) / std::string(file);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + used, bytes.size() - used, static_cast<off_t>(offset + used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CommandResult::failure(prefix + described(path, sync_problem_text(errno)));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  // Only whole lines of a journal: the rest is still on its way and is read next time. A snapshot
  // is replaced whole, never appended to.
  if (file != kSnapshotFile) {
    const auto last_break = bytes.rfind('\n');
    bytes.resize(last_break == std::string::npos ? 0 : last_break + 1);
  }
  const std::uintmax_t next = offset + bytes.size();
  json reply = {
      {"text", utf8::is_valid(bytes) ? bytes : utf8::repair(bytes)}, {"offset", next}, {"size", size}};
  return CommandResult::success(reply.dump());
}

}  // namespace vocanto
