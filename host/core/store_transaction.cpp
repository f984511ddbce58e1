#include "store_transaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "atomic_file.hpp"
#include "document_name.hpp"
#include "posix_file.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRecordVersion = 1;
// A record names at most 16 documents and their temporaries: anything larger is not ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// One document of a change as the record names it.
struct RecordEntry {
  std::string name;
  std::optional<std::string> temporary;  // none: the document is removed
};

struct Record {
  std::string state;  // "prepared" or "committed"
  std::string kind;
  std::vector<RecordEntry> entries;
};

std::string record_text(const Record& record) {
  json files = json::array();
  for (const auto& entry : record.entries) {
    json file = {{"name", entry.name}};
    if (entry.temporary) {
      file["temporary"] = *entry.temporary;
    } else {
      file["remove"] = true;
    }
    files.push_back(std::move(file));
  }
  return json{{"v", kRecordVersion}, {"state", record.state}, {"kind", record.kind}, {"files", files}}.dump();
}

bool is_document_name(std::string_view name) {
  return !refuse_document_name(name) && !name.starts_with('.');
}

// The record as this host writes it, or none for anything else: other text, another shape, a
// document name that leaves the folder or is hidden, a temporary that is not that document's.
std::optional<Record> parse_record(std::string_view text) {
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto field = [&](const char* key) { return parsed.contains(key) ? parsed.at(key) : json(); };
  if (field("v") != json(kRecordVersion)) return std::nullopt;
  const json state = field("state"), kind = field("kind"), files = field("files");
  if (state != "prepared" && state != "committed") return std::nullopt;
  if (!kind.is_string() || !is_transaction_kind(kind.get_ref<const std::string&>())) return std::nullopt;
  if (!files.is_array() || files.empty() || files.size() > kMaxTransactionDocuments) return std::nullopt;
  Record record{state.get<std::string>(), kind.get<std::string>(), {}};
  std::set<std::string> seen;
  for (const json& file : files) {
    if (!file.is_object() || !file.contains("name") || !file.at("name").is_string()) return std::nullopt;
    const auto& name = file.at("name").get_ref<const std::string&>();
    if (!is_document_name(name) || !seen.insert(name).second) return std::nullopt;
    RecordEntry entry{name, std::nullopt};
    if (file.contains("temporary")) {
      const json& temporary = file.at("temporary");
      if (!temporary.is_string() || file.contains("remove")) return std::nullopt;
      if (!is_temporary_name_of(temporary.get_ref<const std::string&>(), name)) return std::nullopt;
      entry.temporary = temporary.get<std::string>();
    } else if (file.value("remove", json()) != json(true)) {
      return std::nullopt;
    }
    record.entries.push_back(std::move(entry));
  }
  return record;
}

// Unlinks a file that may already be gone; the system's reason for any other failure.
std::optional<std::string> remove_if_present(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return system_error_text(errno);
  return std::nullopt;
}

// Step 4 and 5: every temporary renamed over its document, every removed document gone, then the
// record. Each step may already have happened before a crash, so each may be taken again: a
// temporary that is gone was renamed already.
std::optional<std::string> complete(const fs::path& directory, const Record& record,
                                    const TransactionProbe& probe) {
  const auto stop = [&](TransactionStep step, std::size_t index) { return probe && !probe(step, index); };
  std::size_t done = 0;
  for (const auto& entry : record.entries) {
    const fs::path document = directory / entry.name;
    if (entry.temporary) {
      const fs::path temporary = directory / *entry.temporary;
      if (::rename(temporary.c_str(), document.c_str()) != 0 && errno != ENOENT) {
        return system_error_text(errno);
      }
    } else if (const auto failure = remove_if_present(document)) {
      return failure;
    }
    if (stop(TransactionStep::replaced_one, ++done)) return std::nullopt;
  }
  if (const auto failure = sync_directory(directory)) return failure;
  if (stop(TransactionStep::replaced, done)) return std::nullopt;
  if (const auto failure = remove_if_present(directory / kTransactionRecordName)) return failure;
  if (const auto failure = sync_directory(directory)) return failure;
  for (const auto& entry : record.entries) remove_abandoned_temporaries(directory / entry.name);
  stop(TransactionStep::finished, done);
  return std::nullopt;
}

// Removes the temporaries of a change that never committed, then its record.
std::optional<std::string> undo(const fs::path& directory, const Record& record) {
  for (const auto& entry : record.entries) {
    if (!entry.temporary) continue;
    if (const auto failure = remove_if_present(directory / *entry.temporary)) return failure;
  }
  if (const auto failure = remove_if_present(directory / kTransactionRecordName)) return failure;
  return sync_directory(directory);
}

// Whether every temporary that the record names and that is still there is a plain file: a link
// or a folder in its place was not put there by this host, and is never renamed over a document.
bool temporaries_are_plain_files(const fs::path& directory, const Record& record) {
  for (const auto& entry : record.entries) {
    if (!entry.temporary) continue;
    struct stat info {};
    if (::lstat((directory / *entry.temporary).c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISREG(info.st_mode)) return false;
  }
  return true;
}

// Renames a record this host did not write to "<record>.corrupt-<unix seconds>", keeping it for a
// person to read; none when it could not be moved.
StoreRecoveryNotice keep_record_aside(const fs::path& directory) {
  const std::string base =
      std::string(kTransactionRecordName) + ".corrupt-" + std::to_string(::time(nullptr));
  std::string kept = base;
  std::error_code ec;
  for (int n = 1; fs::symlink_status(directory / kept, ec).type() != fs::file_type::not_found; ++n) {
    kept = base + "-" + std::to_string(n);
  }
  const fs::path record = directory / kTransactionRecordName;
  if (::rename(record.c_str(), (directory / kept).c_str()) != 0) {
    return {"", "failed", "the damaged recovery record could not be kept aside: " + system_error_text(errno)};
  }
  sync_directory(directory);
  return {"", "damaged", kept};
}

}  // namespace

bool is_transaction_kind(std::string_view kind) {
  return kind == "restore" || kind == "reset" || kind == "checkpoint";
}

std::string StoreRecoveryNotice::to_json() const {
  json notice = {{"kind", kind.empty() ? json() : json(kind)}, {"outcome", outcome}};
  if (!detail.empty()) notice["detail"] = detail;
  return notice.dump();
}

std::optional<std::string> refuse_document_changes(std::string_view kind,
                                                   const std::vector<DocumentChange>& changes) {
  if (!is_transaction_kind(kind))
    return "kind \"" + std::string(kind) + "\" is not restore, reset or checkpoint";
  if (changes.empty()) return "no documents to change";
  if (changes.size() > kMaxTransactionDocuments) {
    return "more than " + std::to_string(kMaxTransactionDocuments) + " documents";
  }
  std::set<std::string_view> seen;
  for (const auto& change : changes) {
    if (const auto reason = refuse_document_name(change.name)) return *reason;
    if (change.name.starts_with('.')) return "file name must not start with \".\"";
    if (!seen.insert(change.name).second) return "file name \"" + change.name + "\" is given twice";
  }
  return std::nullopt;
}

std::optional<std::string> change_documents(const fs::path& directory, std::string_view kind,
                                            const std::vector<DocumentChange>& changes,
                                            const TransactionProbe& probe) {
  if (const auto reason = refuse_document_changes(kind, changes)) return reason;
  const auto stop = [&](TransactionStep step, std::size_t index) { return probe && !probe(step, index); };
  const fs::path record_file = directory / kTransactionRecordName;

  Record record{"prepared", std::string(kind), {}};
  for (const auto& change : changes) {
    std::optional<std::string> temporary;
    if (change.contents) temporary = temporary_name(directory / change.name).filename().string();
    record.entries.push_back({change.name, std::move(temporary)});
  }
  // Named before any temporary exists, so that a crash from here on can always be undone.
  if (const auto failure = replace_file(record_file, record_text(record))) return failure;
  if (stop(TransactionStep::prepared, 0)) return std::nullopt;

  // Each temporary stays locked until its rename, so that no document's cleaner takes it.
  std::vector<FileDescriptor> staged;
  const auto abandon = [&](std::string reason) -> std::optional<std::string> {
    staged.clear();
    undo(directory, record);
    return reason;
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].contents) continue;
    const fs::path temporary = directory / *record.entries[i].temporary;
    int error = 0;
    auto fd = create_locked_file(temporary, error);
    if (!fd) return abandon(system_error_text(error));
    if (!write_all(fd->get(), *changes[i].contents) || ::fsync(fd->get()) != 0) {
      return abandon(system_error_text(errno));
    }
    staged.push_back(std::move(*fd));
    if (stop(TransactionStep::staged_one, staged.size())) return std::nullopt;
  }
  if (const auto failure = sync_directory(directory)) return abandon(*failure);
  if (stop(TransactionStep::staged, staged.size())) return std::nullopt;

  record.state = "committed";
  if (const auto failure = replace_file(record_file, record_text(record))) return abandon(*failure);
  if (stop(TransactionStep::committed, 0)) return std::nullopt;

  // From here on the change happens: a failure leaves the record for the next recovery to finish.
  return complete(directory, record, probe);
}

std::optional<StoreRecoveryNotice> recover_document_changes(const fs::path& directory) {
  const fs::path record_file = directory / kTransactionRecordName;
  // A record's own temporary left by a crash while it was being written holds nothing committed.
  remove_abandoned_temporaries(record_file);

  FileDescriptor fd(::open(record_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (errno != ELOOP) return StoreRecoveryNotice{"", "failed", system_error_text(errno)};
    return keep_record_aside(directory);  // a link in the record's place
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return StoreRecoveryNotice{"", "failed", system_error_text(errno)};
  std::optional<std::string> text;
  if (S_ISREG(info.st_mode)) text = read_all(fd.get(), kMaxRecordBytes);
  fd.close();
  if (!text && errno != EFBIG && S_ISREG(info.st_mode)) {
    return StoreRecoveryNotice{"", "failed", system_error_text(errno)};
  }
  const auto record = text ? parse_record(*text) : std::nullopt;
  if (!record || !temporaries_are_plain_files(directory, *record)) return keep_record_aside(directory);

  if (record->state == "prepared") {
    if (const auto failure = undo(directory, *record))
      return StoreRecoveryNotice{record->kind, "failed", *failure};
    return StoreRecoveryNotice{record->kind, "undone", ""};
  }
  if (const auto failure = complete(directory, *record, {})) {
    return StoreRecoveryNotice{record->kind, "failed", *failure};
  }
  return StoreRecoveryNotice{record->kind, "completed", ""};
}

}  // namespace vocanto
