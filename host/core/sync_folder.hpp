// The sync folder: a folder that a sync engine (Syncthing, or any tool that keeps files whole)
// keeps in step between the learner's machines. Each device writes only below
// "vocanto-sync/<device-id>/" (its journal files and its snapshot) and only reads the other
// devices' folders, so the engine never sees two writers of one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_result.hpp"
#include "posix_file.hpp"

namespace vocanto {

inline constexpr std::string_view kSyncFolderError = "sync folder: ";
inline constexpr std::string_view kSyncAppendError = "sync append: ";
inline constexpr std::string_view kSyncReadError = "sync read: ";
inline constexpr std::string_view kSyncWriteError = "sync write: ";
inline constexpr std::string_view kSyncMediaError = "sync media: ";

// The folder inside the chosen one that holds every device's files.
inline constexpr std::string_view kSyncRoot = "vocanto-sync";
// A journal starts a new file once it holds this much, so that no file grows without bound.
inline constexpr std::uintmax_t kJournalFileBytes = 4 * 1024 * 1024;
// The most one read hands the page at once; the rest comes with the next read.
inline constexpr std::size_t kMaxSyncReadBytes = 1024 * 1024;

// What binds a device id to one machine and one data folder: a data folder copied to another
// machine, or to another place on this one (a restore), no longer matches and gets a new id.
struct DeviceBinding {
  std::string machine_id;
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  bool operator==(const DeviceBinding&) const = default;
};

// Opens a path below an open folder (parts joined by "/", no "." or ".."), never through a link at
// any step: a link anywhere on the way fails with ELOOP. Where the kernel can, it resolves the
// whole path at once without links (openat2); else, and always with Resolve::step_by_step, each
// folder on the way is opened in turn with O_NOFOLLOW. -1 with errno set.
enum class Resolve { kernel, step_by_step };
FileDescriptor open_beneath(int folder, std::string_view relative, int flags, mode_t mode = 0,
                            Resolve how = Resolve::kernel);

// The learner's words for an error number met in the sync folder.
std::string sync_problem_text(int error);

// Whether a name can be a device id: 1 to 64 ASCII letters, digits, "_" or "-".
bool is_device_id(std::string_view name);
// The number n of a journal file's name "journal-<n>.jsonl"; none for any other name.
std::optional<std::uint32_t> journal_number(std::string_view name);

// One other device's folder as listed.
struct DeviceFiles {
  std::string device;
  std::string name;  // from its "device.json", empty when it has none yet
  std::vector<std::pair<std::string, std::uintmax_t>> journals;  // file name and size, by number
  bool has_snapshot = false;
};

struct SyncListing {
  std::vector<DeviceFiles> devices;  // the other devices, by id
  std::size_t temporary = 0;         // files a sync engine or a writer has not finished
  std::size_t conflicts = 0;         // a sync engine's conflict copies ("*.sync-conflict-*")
  std::size_t unknown = 0;           // anything else that is not ours
  // Links anywhere below "vocanto-sync" (in place of a device's folder or of a file in one, in
  // its media folder), never followed; the first few by their paths below it.
  std::size_t links = 0;
  std::vector<std::string> linked;
};

// The desktop's folder dialog. It is shown and returns at once; the chosen folder (none when the
// learner cancelled) comes later, on the UI thread, exactly once.
class FolderDialogPort {
 public:
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;
  virtual ~FolderDialogPort() = default;
  virtual void choose_folder(const std::string& title, Answer answer) = 0;
};

class SyncFolder {
 public:
  struct Places {
    std::function<std::optional<std::filesystem::path>()> data_directory;
    std::filesystem::path settings_file;  // where the chosen folder is kept, outside the data folder
    std::filesystem::path machine_id_file = "/etc/machine-id";
    std::function<std::string()> host_name;  // the default device name
  };
  explicit SyncFolder(Places places);

  // The chosen folder, none while sync is off.
  std::optional<std::filesystem::path> folder() const;
  // Checks that the folder can hold the sync files, makes this device's folder in it and keeps
  // it as the chosen one; makes the device id first when there is none for this machine and
  // data folder. Replies with status().
  CommandResult choose(const std::filesystem::path& folder) const;
  // Forgets the folder; every file stays where it is.
  CommandResult turn_off() const;
  // {"folder", "device", "name", "devices": [{"device", "name", "journals": [{"file", "size"}],
  // "snapshot"}], "temporary", "conflicts", "unknown", "links", "linked": [paths]} as JSON; folder
  // and device are null while sync is off.
  CommandResult status() const;
  CommandResult set_device_name(std::string_view name) const;

  // Appends one line to this device's current journal: one write, synced before the reply.
  CommandResult append(std::string_view line) const;
  // Replaces this device's snapshot atomically.
  CommandResult write_snapshot(std::string_view contents) const;
  // The whole lines of another device's file from offset on (at most kMaxSyncReadBytes):
  // {"text", "offset" (where the next read starts), "size", "skipped"} as JSON. A last line
  // without its line break is left for a later read. A line longer than kMaxSyncReadBytes is
  // skipped once it is whole: the reply then has no text, "skipped" is 1 and "offset" is after it.
  CommandResult read(std::string_view device, std::string_view file, std::uint32_t offset) const;

  // Recordings of own decks travel as files beside the journals: each device copies the ones its
  // entries name into "media/<deck>/<name>" of its own folder, and a device that lacks one in its
  // data folder copies it from any other device's. Both reply {"done": [names copied or already
  // there], "missing": [names not there yet], "failed": {name: reason}} as JSON.
  //
  // Copies the named recordings of the data folder's media/<deck>/ into this device's folder; a
  // file there with other bytes is replaced.
  CommandResult share_recordings(std::string_view deck, const std::vector<std::string>& names) const;
  // Copies the named recordings the data folder's media/<deck>/ lacks from the first other
  // device's folder that has them; a file the data folder holds is never replaced.
  CommandResult fetch_recordings(std::string_view deck, const std::vector<std::string>& names) const;
  // Removes media/<deck>/ from this device's folder (a deck that is deleted).
  CommandResult remove_shared_recordings(std::string_view deck) const;

  // The devices below "vocanto-sync" (given by its path, or open), nothing reached through a link.
  SyncListing list(const std::filesystem::path& root, std::string_view own_device) const;
  SyncListing list(int root, std::string_view own_device) const;
  // This device's id for the current machine and data folder, made and kept when there is none
  // or the kept one belongs elsewhere; the error text on failure.
  std::optional<std::string> device_id(std::string& error) const;

 private:
  std::optional<DeviceBinding> binding() const;
  // The name a device has until the learner gives it one: the host name and the start of its id,
  // which tells two machines of one host name apart.
  std::string default_name(std::string_view id) const;
  std::string own_name(const nlohmann::json& identity) const;
  // This device's folder, opened from the chosen one without following a link below it and made
  // when it is missing; the error text on failure.
  struct OwnFolder {
    std::filesystem::path chosen;
    std::string id;
    FileDescriptor root;  // "vocanto-sync"
    FileDescriptor own;   // "vocanto-sync/<id>"
  };
  std::optional<OwnFolder> own_folder(std::string& error) const;
  // The data folder and this device's folder for a command on one deck's recordings; none, with
  // the failure to answer, for a refused deck id or a folder that is missing.
  struct RecordingFolders {
    FileDescriptor data;
    OwnFolder own;
  };
  std::optional<RecordingFolders> recording_folders(std::string_view deck, CommandResult& failure) const;

  // The commands run on a pool of workers: the first ones after start could otherwise make two
  // device ids, or two appends pick the journal to write while it is being followed by the next.
  struct Locks {
    std::recursive_mutex identity;
    std::mutex journal;
  };

  Places places_;
  std::shared_ptr<Locks> locks_ = std::make_shared<Locks>();
};

}  // namespace vocanto
