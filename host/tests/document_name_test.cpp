// The names the page may give a document: bare file names only, whatever the name looks like.
#include "document_name.hpp"

#include <gtest/gtest.h>

namespace vocanto {
namespace {

TEST(DocumentName, BareNamesPassAndPathsOrDirectoriesAreRefusedWithTheirReason) {
  const struct {
    std::string name;
    std::optional<std::string> refusal;
  } cases[] = {
      {"app_data.json", std::nullopt},
      {".store_transaction.json",
       std::nullopt},  // hidden, but bare: which ones the page may use is not this check's
      {"...", std::nullopt},
      {"palavra n.º 1.json", std::nullopt},
      {"", "file name is empty"},
      {".", "file name \".\" names a directory"},
      {"..", "file name \"..\" names a directory"},
      {"../app_data.json", "file name must not contain \"/\", \"\\\" or NUL"},
      {"/etc/passwd", "file name must not contain \"/\", \"\\\" or NUL"},
      {"sub/", "file name must not contain \"/\", \"\\\" or NUL"},
      {"a\\b.json", "file name must not contain \"/\", \"\\\" or NUL"},
      {std::string("app\0data.json", 13), "file name must not contain \"/\", \"\\\" or NUL"},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_document_name(c.name), c.refusal) << c.name;
}

}  // namespace
}  // namespace vocanto
