/*
 * Looks up an interface language in a constant table and returns its menu texts with the product's
 * name filled in.
 */
#include "menu_texts.hpp"

namespace vocanto {
namespace {

// "{name}" in the About entry is the product's name.
struct Words {
  std::string_view language;
  MenuTexts texts;
};

// The texts are matched to the MenuTexts fields by position alone. All are strings, so two swapped
// entries would still compile and mislabel the menu.
const Words kWords[] = {
    {"en",
     {"About {name}", "Flashcards for European Portuguese", "Quit", "Edit", "Undo", "Redo", "Cut", "Copy",
      "Paste", "Select All", "View", "Full Screen", "Window", "Close Window"}},
    {"de",
     {"Über {name}", "Karteikarten für europäisches Portugiesisch", "Beenden", "Bearbeiten", "Rückgängig",
      "Wiederholen", "Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen", "Ansicht", "Vollbild",
      "Fenster", "Fenster schließen"}},
    {"fr",
     {"À propos de {name}", "Cartes mémoire pour le portugais européen", "Quitter", "Édition", "Annuler",
      "Rétablir", "Couper", "Copier", "Coller", "Tout sélectionner", "Affichage", "Plein écran", "Fenêtre",
      "Fermer la fenêtre"}},
    {"it",
     {"Informazioni su {name}", "Flashcard per il portoghese europeo", "Esci", "Modifica", "Annulla",
      "Ripeti", "Taglia", "Copia", "Incolla", "Seleziona tutto", "Visualizza", "Schermo intero", "Finestra",
      "Chiudi finestra"}},
};

}  // namespace

// The code must match exactly: "en-US" finds nothing.
std::optional<MenuTexts> menu_texts(std::string_view language, std::string_view product_name) {
  for (const Words& words : kWords) {
    if (words.language != language) continue;
    // A copy, so the table keeps its placeholder for the next call.
    MenuTexts texts = words.texts;
    const auto at = texts.about.find("{name}");
    // 6 is the length of "{name}": "About {name}" becomes "About Vocanto". Every row's about text
    // must hold the placeholder, or replace throws std::out_of_range.
    texts.about.replace(at, 6, product_name);
    return texts;
  }
  return std::nullopt;
}

}  // namespace vocanto
