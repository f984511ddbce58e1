// The menu bar's words per interface language.
#include "menu_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vocanto {
namespace {

// Checks the words menu_texts gives per interface language: none empty, none used twice within a
// language, none equal to the English one for the same entry, and no texts for other codes. The
// comparison with English goes by position, so this list must keep one fixed order. A field added
// to MenuTexts must be added here too, or the checks pass over it.
std::vector<std::string> all_words(const MenuTexts& t) {
  return {t.about, t.tagline, t.quit,       t.edit, t.undo,        t.redo,   t.cut,
          t.copy,  t.paste,   t.select_all, t.view, t.full_screen, t.window, t.close_window};
}

TEST(MenuTexts, EveryInterfaceLanguageNamesEveryEntry) {
  const struct {
    std::string_view language;
    const char* about;
    const char* quit;
    const char* edit;
    const char* close_window;
  } cases[] = {
      {"en", "About Vocanto", "Quit", "Edit", "Close Window"},
      {"de", "Über Vocanto", "Beenden", "Bearbeiten", "Fenster schließen"},
      {"fr", "À propos de Vocanto", "Quitter", "Édition", "Fermer la fenêtre"},
      {"it", "Informazioni su Vocanto", "Esci", "Modifica", "Chiudi finestra"},
  };
  for (const auto& c : cases) {
    const auto texts = menu_texts(c.language, "Vocanto");
    // Must stop the test here, since the lines below dereference the result.
    ASSERT_TRUE(texts) << c.language;
    EXPECT_EQ(texts->about, c.about);
    EXPECT_EQ(texts->quit, c.quit);
    EXPECT_EQ(texts->edit, c.edit);
    EXPECT_EQ(texts->close_window, c.close_window);
    const auto words = all_words(*texts);
    for (const auto& word : words) EXPECT_FALSE(word.empty()) << c.language;
    // Two entries with one name could not be told apart by ear or by eye.
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size()) << c.language;
  }
}

TEST(MenuTexts, NoLanguageBorrowsAnotherOnesWords) {
  const auto english = all_words(*menu_texts("en", "Vocanto"));
  for (const std::string_view language : {"de", "fr", "it"}) {
    const auto words = all_words(*menu_texts(language, "Vocanto"));
    // The same index is the same entry in both lists, so a word left in English is caught.
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_NE(words[i], english[i]) << language;
  }
}

TEST(MenuTexts, OnlyTheOfferedCodesHaveTexts) {
  // Codes must match exactly: other case, a region suffix, a shortened code or a trailing line
  // break all give no texts.
  for (const std::string_view code : {"", "pt", "EN", "de-DE", "d", "en\n", "__proto__"}) {
    EXPECT_FALSE(menu_texts(code, "Vocanto")) << code;
  }
  // A code added to the offered list without texts of its own fails here.
  for (const std::string_view code : kInterfaceLanguages) EXPECT_TRUE(menu_texts(code, "Vocanto")) << code;
}

}  // namespace
}  // namespace vocanto
