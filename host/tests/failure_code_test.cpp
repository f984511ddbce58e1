// The code a failure carries when it arose without one: from the system error's number at the end
// of its text, or from the sync folder's words for a problem the learner can fix.
#include "failure_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "posix_file.hpp"
#include "sync_folder.hpp"

namespace vocanto {
namespace {

TEST(FailureCode, ASystemErrorGivesTheCodeOfItsNumberWhateverItsWords) {
  const struct {
    int error;
    std::string_view code;
  } cases[] = {
      {ENOENT, "not_found"}, {ENOTDIR, "not_folder"}, {EPERM, "permission"},           {EACCES, "permission"},
      {EIO, "io"},           {EISDIR, "is_folder"},   {EFBIG, "file_too_large"},       {ENOSPC, "disk_full"},
      {EDQUOT, "disk_full"}, {EROFS, "read_only"},    {ENAMETOOLONG, "name_too_long"}, {ELOOP, "link_loop"},
      {ETXTBSY, "system"},   {EAGAIN, "system"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_code_of("write: " + system_error_text(c.error)), c.code) << c.error;
    // The desktop's language changes the words, never the number.
    EXPECT_EQ(failure_code_of("read: Datei nicht gefunden (os error " + std::to_string(c.error) + ")"),
              c.code);
    EXPECT_NE(std::find(kFailureCodes.begin(), kFailureCodes.end(), c.code), kFailureCodes.end()) << c.code;
  }
}

TEST(FailureCode, TheSyncFolderWordsGiveTheCodeOfTheErrorTheyStandFor) {
  for (const int error : {ENOENT, ENOTDIR, ENOSPC, EDQUOT, EROFS, EACCES, EPERM, ELOOP}) {
    const std::string text = "sync append: \"/media/usb/Sync\": " + sync_problem_text(error);
    EXPECT_EQ(failure_code_of(text), system_error_code(error)) << text;
  }
  EXPECT_EQ(failure_code_of("sync folder: \"/home/ana/notes.txt\": it is not a folder"), "not_folder");
}

TEST(FailureCode, ATextWithoutEitherIsFailed) {
  for (const std::string_view text :
       {"request: Could not resolve host: vocanto.example", "open: x-scheme-handler",
        "read: No such file or directory (os error 2) and more", "read: (os error two)",
        "read: (os error -2)", "read: (os error 0)", "the disk is full, they said", ""}) {
    EXPECT_EQ(failure_code_of(text), "failed") << text;
  }
}

}  // namespace
}  // namespace vocanto
