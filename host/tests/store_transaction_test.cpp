// Changes of several documents at once: every on-disk state a crash can leave is recovered to all
// old or all new documents, a child killed at random moments proves the same, and recovery
// records that this host did not write never touch a file.
#include "store_transaction.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "command_set.hpp"
#include "data_files.hpp"
#include "test_support.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Documents = std::map<std::string, std::string>;  // name → text; a missing name is no file

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before the caller's next line looks at it.
void put(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as empty text here, so tests that must tell a missing
// document from an empty one compare folder() instead.
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every plain file in the folder with its text, hidden ones included.
Documents folder(const fs::path& directory) {
  Documents found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // A leftover record or temporary becomes an extra key, so comparing the result with a set of
    // documents also proves that nothing else stayed behind. Subfolders are skipped.
    if (entry.is_regular_file()) found[entry.path().filename().string()] = text_of(entry.path());
  }
  return found;
}

// A restore as the page makes it: two documents replaced, one removed, the journal emptied.
const Documents kOld = {{"app_data.json", "{\"old\":1}"},
                        {"user_custom.json", "[\"velho\"]"},
                        {"user_decks.json", "{\"own-old\":{}}"},
                        {"store_journal.jsonl", "{\"v\":1,\"seq\":7}\n"}};
// The two ways to lose the text are kept apart: user_decks.json has no key, so it must be gone,
// while store_journal.jsonl has an empty text, so it must still exist.
const Documents kNew = {{"app_data.json", std::string(200000, 'n')},
                        {"user_custom.json", "[\"novo\"]"},
                        {"store_journal.jsonl", ""}};
// Four changes, of which three have a text to stage: the empty journal counts as one, the removal
// does not. That is why the crash table below counts staged_one up to 3 but replaced_one up to 4.
const std::vector<DocumentChange> kRestore = {{"app_data.json", kNew.at("app_data.json")},
                                              {"user_custom.json", kNew.at("user_custom.json")},
                                              {"user_decks.json", std::nullopt},
                                              {"store_journal.jsonl", ""}};

class StoreTransactionTest : public ::testing::Test {
 protected:
  // Called again by tests that loop over cases. It overwrites the four old documents but deletes
  // nothing, so those tests empty the folder themselves first.
  void SetUp() override {
    fs::create_directories(dir_);
    for (const auto& [name, text] : kOld) put(dir_ / name, text);
  }
  // Declared before dir_, whose initializer asks it for the path; members are built in the order
  // of declaration.
  TempDir temp_;
  // A subfolder of the temporary folder, so that a test can put a file beside the data folder and
  // see that it stays as it was.
  fs::path dir_ = temp_.path() / "data";
};

// One place where the change can be stopped, with what recovery must say afterwards. Step and
// index are matched together, since staged_one and replaced_one are reported once per document.
struct CrashPoint {
  TransactionStep step;
  std::size_t index;
  const char* outcome;  // what recovery reports; empty: nothing was left to recover
};

// A crash after each step of the restore above. Before the commit the old documents stay; from
// the commit on, the new ones arrive, however far the renames had got.
const CrashPoint kCrashPoints[] = {
    {TransactionStep::prepared, 0, "undone"},        {TransactionStep::staged_one, 1, "undone"},
    {TransactionStep::staged_one, 2, "undone"},      {TransactionStep::staged_one, 3, "undone"},
    {TransactionStep::staged, 3, "undone"},          {TransactionStep::committed, 0, "completed"},
    {TransactionStep::replaced_one, 1, "completed"}, {TransactionStep::replaced_one, 2, "completed"},
    {TransactionStep::replaced_one, 3, "completed"}, {TransactionStep::replaced_one, 4, "completed"},
    {TransactionStep::replaced, 4, "completed"},     {TransactionStep::finished, 4, ""},
};

// Keeps the table honest: the hook notes each step and index of an undisturbed change, and the two
// sets must be equal. A step added to the change without a row in the table fails here, and so
// does a row that is never reached.
TEST_F(StoreTransactionTest, TheTableNamesEveryStepOfTheChange) {
  std::set<std::pair<TransactionStep, std::size_t>> reached, listed;
  ASSERT_EQ(change_documents(dir_, "restore", kRestore,
                             [&](TransactionStep step, std::size_t index) {
                               // Returning true lets the change go on to its next step.
                               reached.insert({step, index});
                               return true;
                             }),
            std::nullopt);
  for (const auto& point : kCrashPoints) listed.insert({point.step, point.index});
  EXPECT_EQ(reached, listed);
  EXPECT_EQ(folder(dir_), kNew);
}

// Each table row gets a fresh folder, a change stopped at that row and then a recovery. The hook's
// false stands in for the crash: the change returns at once and leaves the disk as it was at that
// step.
TEST_F(StoreTransactionTest, ACrashAtEveryStepRecoversToAllOldOrAllNew) {
  for (const auto& point : kCrashPoints) {
    SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(point.step) << " index " << point.index);
    // The files of the previous row would otherwise still be there, because SetUp only writes the
    // old documents and removes nothing.
    fs::remove_all(dir_);
    SetUp();
    // Stopping through the hook is not reported as an error, so nullopt is expected here even
    // though the change did not finish.
    ASSERT_EQ(change_documents(dir_, "restore", kRestore,
                               [&](TransactionStep step, std::size_t index) {
                                 // False for exactly one pair. For the row replaced_one 2, every
                                 // staging step, the commit and the first replacement answer true,
                                 // and the change stops after the second replacement.
                                 return !(step == point.step && index == point.index);
                               }),
              std::nullopt);
    const auto notice = recover_document_changes(dir_);
    // Only the row for finished has an empty outcome: by then the record is gone, so recovery has
    // nothing to report and the new documents are in place.
    if (*point.outcome == '\0') {
      EXPECT_FALSE(notice.has_value());
    } else {
      ASSERT_TRUE(notice.has_value());
      EXPECT_EQ(notice->outcome, point.outcome);
      EXPECT_EQ(notice->kind, "restore");
    }
    // Only the documents remain: no record, no temporary.
    EXPECT_EQ(folder(dir_), std::string_view(point.outcome) == "undone" ? kOld : kNew);
    // Recovery must clear its own traces; a record left behind would be acted on again at the next
    // start.
    EXPECT_FALSE(recover_document_changes(dir_).has_value()) << "a second start finds nothing to do";
  }
}

// The documents of generation g: user_decks.json exists only in even generations, so that removal
// is exercised too, and app_data.json is large enough for kills to land inside its write.
Documents generation(int g) {
  // Each text starts with the generation number, so a document from another generation cannot pass
  // for this one. The length varies too: for g = 9 it is 9 % 7 = 2, hence 100000 + 2 * 9000 =
  // 118000 dots after the "9".
  Documents docs = {{"app_data.json", std::to_string(g) + std::string(100000 + g % 7 * 9000, '.')},
                    {"user_custom.json", std::to_string(g)},
                    {"store_journal.jsonl", std::to_string(g) + "\n"}};
  // Going from an even to an odd generation removes this document and going on to the next one
  // makes it again.
  if (g % 2 == 0) docs["user_decks.json"] = std::to_string(g);
  return docs;
}

// A forked child writes one generation after another until the parent kills it; the parent then
// recovers the folder and compares it with the one generation it claims to be. The next round's
// child goes on from there.
TEST_F(StoreTransactionTest, AChildKilledAtRandomMomentsLeavesOneWholeGeneration) {
  // SetUp has put the old documents here, which belong to no generation, so the folder is started
  // again from generation 0.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  for (const auto& [name, text] : generation(0)) put(dir_ / name, text);
  // Seeded differently on each run, so repeated runs try other moments.
  std::mt19937 random(std::random_device{}());
  // How long one change takes here, so that the kills spread over whole changes on a fast disk
  // and on a slow one alike.
  const auto started = std::chrono::steady_clock::now();
  // The timed change writes the texts that are already there, so the folder still holds generation
  // 0 when the rounds begin.
  const Documents first = generation(0);
  std::vector<DocumentChange> rewrite;
  for (const auto& [name, text] : first) rewrite.push_back({name, text});
  ASSERT_EQ(change_documents(dir_, "checkpoint", rewrite), std::nullopt);
  // In microseconds, the unit usleep takes below.
  const auto one_change =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::set<std::string> outcomes;
  // The last whole generation found in the folder; the next child starts at the one after it.
  int generation_seen = 0;
  for (int round = 0; round < 25; ++round) {
    // The child writes one byte here after each finished change, which lets the parent wait for a
    // number of whole changes before it picks the moment to kill. The parent closes its own
    // writing end, so that its read ends instead of blocking if the child exits.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block other than by _exit or the kill. If it returned, it would
    // go on running the test and the fixture's destructors in a second process.
    if (child == 0) {
      ::close(done[0]);
      // No end condition: the parent's kill is what stops the loop.
      for (int g = generation_seen + 1;; ++g) {
        std::vector<DocumentChange> changes;
        const Documents next = generation(g);
        // All four names are listed rather than the keys of next, because a document that this
        // generation lacks has to be passed as a removal. For g = 3, user_decks.json goes in as
        // nullopt.
        for (const char* name :
             {"app_data.json", "user_custom.json", "user_decks.json", "store_journal.jsonl"}) {
          const auto found = next.find(name);
          changes.push_back({name, found == next.end() ? std::nullopt : std::optional(found->second)});
        }
        // Generations divisible by 3 are written as a restore and the others as a checkpoint, so
        // both kinds meet the kill. An error ends the child with status 1, which the parent tells
        // apart from a kill.
        if (change_documents(dir_, g % 3 ? "checkpoint" : "restore", changes)) ::_exit(1);
        // Written after change_documents has returned, so one byte stands for one change that is
        // complete on disk.
        if (::write(done[1], "+", 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    // Killed during its first, second or third change, at any moment of it.
    const int changes_first = std::uniform_int_distribution<int>(0, 2)(random);
    // With a draw of 0 the kill falls into the child's first change, with 2 into its third or
    // shortly after it.
    for (int n = 0; n < changes_first; ++n) {
      char finished = 0;
      // A read of 0 bytes means the writing end is closed, so the child has exited.
      ASSERT_EQ(::read(done[0], &finished, 1), 1) << "the child stopped by itself: a change failed";
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, useconds_t(one_change.count()))(random));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before recovery starts; otherwise two processes
    // would work on the same folder.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(done[0]);
    // True after the kill, false if the child ended through _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: a change failed";

    const auto notice = recover_document_changes(dir_);
    // No notice means that the kill fell between two changes, or where a change had left no record
    // yet or no longer had one.
    outcomes.insert(notice ? notice->outcome : "none");
    const Documents found = folder(dir_);
    // Checked first because at() throws for a missing name, and the round number would then not be
    // shown.
    ASSERT_TRUE(found.count("user_custom.json")) << "round " << round;
    // This document is nothing but its generation number, so it says which generation the whole
    // folder must match.
    generation_seen = std::stoi(found.at("user_custom.json"));
    // If it says 4, app_data.json must be "4" and 136000 dots and user_decks.json must be there
    // with "4". Hidden files count as well, so a forgotten temporary fails this too.
    ASSERT_EQ(found, generation(generation_seen)) << "round " << round << ": a mix of generations";
  }
  EXPECT_GT(generation_seen, 0) << "no change ever completed";
  // A kill may undo or complete a change, but must never leave a record that recovery cannot read
  // or carry out.
  EXPECT_FALSE(outcomes.count("damaged") || outcomes.count("failed"));
  // Guards the test itself: if all 25 kills missed the changes, the checks above would have passed
  // without proving anything.
  EXPECT_TRUE(outcomes.count("undone") || outcomes.count("completed")) << "no kill landed inside a change";
}

// Records this host never writes. Each is kept aside and no file is touched, in the folder or
// beside it.
TEST_F(StoreTransactionTest, ARecordThatIsNotOursIsKeptAsideAndTouchesNoFile) {
  // Lies beside the data folder, exactly where the names "../outside.json" in the records below
  // point.
  const fs::path outside = temp_.path() / "outside.json";
  // Named after its document, as recovery expects, and really put in the folder. The case with
  // both a temporary and a removal is therefore wrong for that combination alone.
  const std::string valid_temporary = ".app_data.json.1-2-3.tmp";
  // Builds the entries d0 to d16, one more than the 16 documents a change may have.
  const std::string files_of_17 = [] {
    std::string files;
    for (int i = 0; i < 17; ++i)
      files += std::string(i ? "," : "") + R"({"name":"d)" + std::to_string(i) + R"(","remove":true})";
    return files;
  }();
  // Most records break one rule and are otherwise in order, so each rule is tested by itself. The
  // last one is a valid record after 70000 spaces: JSON ignores them, so only the limit of 65536
  // bytes can refuse it.
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"not JSON", "{\"v\":1,\"state\":\"committed\""},
      {"not an object", "[1,2]"},
      {"a newer version",
       R"({"v":2,"state":"committed","kind":"restore","files":[{"name":"app_data.json","remove":true}]})"},
      {"an unknown state",
       R"({"v":1,"state":"done","kind":"restore","files":[{"name":"app_data.json","remove":true}]})"},
      {"an unknown kind",
       R"({"v":1,"state":"committed","kind":"wipe","files":[{"name":"app_data.json","remove":true}]})"},
      {"no files", R"({"v":1,"state":"committed","kind":"reset","files":[]})"},
      {"17 files", R"({"v":1,"state":"committed","kind":"reset","files":[)" + files_of_17 + "]}"},
      {"a name leaving the folder",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"../outside.json","remove":true}]})"},
      {"the parent folder",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"..","remove":true}]})"},
      {"a hidden name",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":".store_transaction.json","remove":true}]})"},
      {"a temporary leaving the folder",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","temporary":"../outside.json"}]})"},
      {"another document's temporary",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","temporary":".user_custom.json.1-2-3.tmp"}]})"},
      {"a temporary and a removal",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","temporary":")" +
           valid_temporary + R"(","remove":true}]})"},
      {"a name given twice",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","remove":true},{"name":"app_data.json","remove":true}]})"},
      {"neither temporary nor removal",
       R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json"}]})"},
      {"larger than 64 KiB",
       std::string(70000, ' ') +
           R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","remove":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears away the record that the previous case had set aside.
    fs::remove_all(dir_);
    SetUp();
    put(outside, "outside");
    // Gives a wrongly accepted record something to move over app_data.json; without it such a
    // mistake could go unseen.
    put(dir_ / valid_temporary, "temporary");
    put(dir_ / std::string(kTransactionRecordName), c.record);
    const Documents before = folder(dir_);

    const auto notice = recover_document_changes(dir_);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->outcome, "damaged");
    // Nothing from a refused record is passed on, not even a kind that looks valid.
    EXPECT_EQ(notice->kind, "");
    // The detail is the name of the file the record was moved to, which the comparison below uses
    // as a key.
    EXPECT_TRUE(notice->detail.starts_with(".store_transaction.json.corrupt-")) << notice->detail;

    // What must be there is the folder as it was, with one file renamed. The documents and the
    // temporary are part of the comparison.
    Documents expected = before;
    expected.erase(std::string(kTransactionRecordName));
    expected[notice->detail] = c.record;  // kept byte for byte
    EXPECT_EQ(folder(dir_), expected);
    EXPECT_EQ(text_of(outside), "outside");
  }
}

// Two parts, one link each. In both, the record's text is valid and committed, so following the
// link would put the temporary in place of app_data.json.
TEST_F(StoreTransactionTest, LinksInPlaceOfTheRecordOrATemporaryAreNeverFollowed) {
  const fs::path outside = temp_.path() / "outside.json";
  put(outside, "outside");
  const std::string record_text =
      R"({"v":1,"state":"committed","kind":"restore","files":[{"name":"app_data.json","temporary":".app_data.json.1-2-3.tmp"}]})";

  // The record is a link to a valid record outside the folder.
  put(temp_.path() / "record.json", record_text);
  // The target is a valid record that can be read, so being a link is the one thing wrong with it.
  fs::create_symlink(temp_.path() / "record.json", dir_ / std::string(kTransactionRecordName));
  // A real file this time: had the record been followed, app_data.json would now read "new".
  put(dir_ / ".app_data.json.1-2-3.tmp", "new");
  auto notice = recover_document_changes(dir_);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->outcome, "damaged");
  EXPECT_EQ(text_of(dir_ / "app_data.json"), kOld.at("app_data.json"));
  // The link itself was moved aside, not a copy of what it points to.
  EXPECT_TRUE(fs::is_symlink(dir_ / notice->detail));
  // Frees the name, since create_symlink below fails if something is already there.
  fs::remove(dir_ / ".app_data.json.1-2-3.tmp");

  // The temporary is a link to a file outside: it never becomes a document.
  put(dir_ / std::string(kTransactionRecordName), record_text);
  fs::create_symlink(outside, dir_ / ".app_data.json.1-2-3.tmp");
  notice = recover_document_changes(dir_);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->outcome, "damaged");
  EXPECT_EQ(text_of(dir_ / "app_data.json"), kOld.at("app_data.json"));
  // Renaming a link moves the link and not its target, so a careless replacement would leave a
  // link under the document's name. is_symlink looks at the name itself and does not follow it.
  EXPECT_FALSE(fs::is_symlink(dir_ / "app_data.json"));
  EXPECT_EQ(text_of(outside), "outside");
}

TEST_F(StoreTransactionTest, ARecordCutShortWhileBeingWrittenLeavesTheDocumentsAlone) {
  // The record is itself written through a temporary: a crash there leaves only that temporary.
  put(dir_ / ("." + std::string(kTransactionRecordName) + ".4-5-6.tmp"), "{\"v\":1,\"state\":\"comm");
  // Recovery looks for the record under its final name, and there is none, so there is nothing to
  // tell.
  EXPECT_FALSE(recover_document_changes(dir_).has_value());
  // folder() lists hidden files too, so this also shows that the half-written temporary was
  // cleaned away.
  EXPECT_EQ(folder(dir_), kOld);
}

// All checks come before the first write. The cases with a path and with a repeated name begin
// with a valid app_data.json, which would have been changed if documents were checked one at a
// time while writing.
TEST_F(StoreTransactionTest, RefusedChangesTouchNothing) {
  const struct {
    const char* name;
    std::string kind;
    // The 17 entries of the last case all have the same name, and the answer is still the one
    // about the number: the limit is checked before repeated names.
    std::vector<DocumentChange> changes;
    std::string reason;
  } cases[] = {
      {"unknown kind",
       "wipe",
       {{"app_data.json", "{}"}},
       "kind \"wipe\" is not restore, reset or checkpoint"},
      {"no documents", "reset", {}, "no documents to change"},
      {"a path",
       "reset",
       {{"app_data.json", "{}"}, {"../x.json", "{}"}},
       "file name must not contain \"/\", \"\\\" or NUL"},
      {"a hidden name", "reset", {{".store_transaction.json", "{}"}}, "file name must not start with \".\""},
      {"twice",
       "reset",
       {{"app_data.json", "{}"}, {"app_data.json", std::nullopt}},
       "file name \"app_data.json\" is given twice"},
      {"17 documents", "reset", std::vector<DocumentChange>(17, {"a", "{}"}), "more than 16 documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(change_documents(dir_, c.kind, c.changes), c.reason);
    // The folder is not set up again between cases, as a refused change has to leave the old
    // documents there for the next one.
    EXPECT_EQ(folder(dir_), kOld);
  }
}

// The commands as the page reaches them.
class StoreCommandsTest : public StoreTransactionTest {
 protected:
  // Runs one command and returns its reply. The callback writes to a local variable, so this works
  // for commands that reply before invoke returns, as they do with the inline executor.
  CommandResult invoke(std::string_view name, nlohmann::json args) {
    CommandResult out;
    InlineExecutor executor;
    ::testing::internal::CaptureStderr();
    commands_.invoke(name, std::move(args), executor, [&](CommandResult result) { out = std::move(result); });
    // Replaced on each call: log_ holds what the latest command wrote to stderr and nothing from
    // earlier ones.
    log_ = ::testing::internal::GetCapturedStderr();
    return out;
  }
  // One set serves the whole test, so a notice found during one command can be fetched by a later
  // one. The data folder is asked for through the lambda at each use.
  CommandSet commands_{compiled_in_host_config(),
                       CommandDependencies(DataFiles([this] { return std::optional(dir_); }))};
  std::string log_;
};

// The JSON value decides what happens to a document: a text replaces it, an empty text empties it
// and null removes it.
TEST_F(StoreCommandsTest, WriteDataFilesReplacesEmptiesAndRemovesAtOnce) {
  const auto result = invoke("write_data_files", {{"kind", "restore"},
                                                  {"documents",
                                                   {{"app_data.json", kNew.at("app_data.json")},
                                                    {"user_custom.json", kNew.at("user_custom.json")},
                                                    {"user_decks.json", nullptr},
                                                    {"store_journal.jsonl", ""}}}});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(folder(dir_), kNew);
  // The removed document is looked for in the log, so a removal is logged by its full path as
  // well.
  EXPECT_NE(log_.find("[write_data_files] path: \"" + (dir_ / "user_decks.json").string() + "\"\n"),
            std::string::npos)
      << log_;
}

// The prefix tells the kinds of refusal apart: "path: " for a bad name, "write: " for a bad kind
// or an empty set, and the invalid args text for values of the wrong type.
TEST_F(StoreCommandsTest, RefusedWritesNameTheirPrefixAndTouchNothing) {
  const struct {
    // nlohmann::json turns a braced list of pairs with text keys into an object. An empty pair of
    // braces would become null, which is why the case without documents spells out json::object().
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {{{"kind", "restore"}, {"documents", {{"../app_data.json", "{}"}}}}, "path: "},
      {{{"kind", "restore"}, {"documents", {{"app_data.json", "{}"}, {".hidden", "{}"}}}}, "path: "},
      {{{"kind", "erase"}, {"documents", {{"app_data.json", "{}"}}}}, "write: "},
      {{{"kind", "reset"}, {"documents", nlohmann::json::object()}}, "write: "},
      {{{"kind", "reset"}, {"documents", {{"app_data.json", 5}}}},
       "invalid args for command write_data_files: "},
      {{{"kind", "reset"}, {"documents", "app_data.json"}}, "invalid args for command write_data_files: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto result = invoke("write_data_files", c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.starts_with(c.error)) << result.error;
    EXPECT_EQ(folder(dir_), kOld);
  }
}

// The command set already exists when the change is interrupted, so recovery cannot have run when
// it was built. It has to happen on the first command that uses the data.
TEST_F(StoreCommandsTest, AnInterruptedChangeIsFinishedBeforeTheFirstReadAndToldOnce) {
  // Stops after the commit with one of four documents replaced, so recovery has to go forward and
  // not back.
  ASSERT_EQ(change_documents(dir_, "reset", kRestore,
                             [](TransactionStep step, std::size_t index) {
                               return !(step == TransactionStep::replaced_one && index == 1);
                             }),
            std::nullopt);
  const auto read = invoke("read_data_file", {{"filename", "user_custom.json"}});
  ASSERT_TRUE(read.ok) << read.error;
  // The new text must come with the very first reply; the old one would show that the read went
  // ahead of the recovery.
  EXPECT_EQ(read.value, kNew.at("user_custom.json"));
  const auto notice = invoke("take_store_recovery_notice", nullptr);
  ASSERT_TRUE(notice.ok) << notice.error;
  // The whole object is compared, so the notice holds these two fields and no others. Without a
  // notice the fallback parses as null and fails the comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(notice.value.value_or("null")),
            nlohmann::json({{"kind", "reset"}, {"outcome", "completed"}}));
  EXPECT_EQ(invoke("take_store_recovery_notice", nullptr).value, std::nullopt) << "given once";
}

TEST_F(StoreCommandsTest, WithNothingToRecoverTheNoticeIsNull) {
  const auto notice = invoke("take_store_recovery_notice", nullptr);
  ASSERT_TRUE(notice.ok);
  // A reply that is ok and has no value is the null the page sees, as distinct from an error.
  EXPECT_EQ(notice.value, std::nullopt);
}

}  // namespace
}  // namespace vocanto
