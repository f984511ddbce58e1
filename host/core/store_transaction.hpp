// Changes of several documents of the data folder at once, all or none, also across a crash or a
// power cut, and the recovery at start that completes or undoes a change a crash interrupted.
//
// A change goes through these steps, each durable before the next starts:
//   1. a recovery record ".store_transaction.json" says "prepared", with the kind of change and
//      each document's temporary (or that the document goes);
//   2. every new document is written to its temporary beside it and flushed, then the folder;
//   3. the record is rewritten, atomically, to say "committed": from here on the change happens;
//   4. each temporary is renamed over its document, each removed document unlinked, the folder
//      flushed;
//   5. the record is removed.
// A crash before step 3 leaves the old documents, and recovery removes the temporaries ("undone");
// after it, recovery finishes the renames ("completed").
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocanto {

inline constexpr std::string_view kTransactionRecordName = ".store_transaction.json";
inline constexpr std::size_t kMaxTransactionDocuments = 16;

// The kinds of change the page makes: a restore of a backup, a reset of all data, and the
// checkpoint that writes the documents whole and rewrites the journal.
bool is_transaction_kind(std::string_view kind);

struct DocumentChange {
  std::string name;                     // a bare file name in the data folder
  std::optional<std::string> contents;  // none: the document is removed
};

// What recovery did at start, for the page to tell the learner once.
struct StoreRecoveryNotice {
  std::string kind;     // the interrupted change's kind; empty for a damaged record
  std::string outcome;  // "completed", "undone", "damaged" (record kept aside) or "failed" (kept, retried)
  std::string detail;   // for "damaged" the name it was kept under, for "failed" the system's reason

  std::string to_json() const;
};

// Where a change is in its steps; `index` counts the documents done within a step.
enum class TransactionStep { prepared, staged_one, staged, committed, replaced_one, replaced, finished };
// Called after each step; answering false stops the change right there, as a crash would (tests
// use it to leave every on-disk state a crash can leave).
using TransactionProbe = std::function<bool(TransactionStep step, std::size_t index)>;

// Why these changes are refused before anything is touched: an unknown kind, no documents, too
// many, a refused or hidden name, a name given twice.
std::optional<std::string> refuse_document_changes(std::string_view kind,
                                                   const std::vector<DocumentChange>& changes);

// Makes the changes in directory, which must exist; the system's reason on failure. A failure
// before the commit leaves every document as it was; after it, the record stays and the next
// recovery completes the change.
std::optional<std::string> change_documents(const std::filesystem::path& directory, std::string_view kind,
                                            const std::vector<DocumentChange>& changes,
                                            const TransactionProbe& probe = {});

// Completes or undoes the change that a crash interrupted in directory; none when there was none.
// A record that is not one this host writes touches no document: it is kept aside as
// ".store_transaction.json.corrupt-<unix seconds>".
std::optional<StoreRecoveryNotice> recover_document_changes(const std::filesystem::path& directory);

}  // namespace vocanto
