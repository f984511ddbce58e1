// The words of the application menu in each interface language. The menus, their order and their
// shortcuts are the same in every language; only these texts change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocanto {

struct MenuTexts {
  std::string about;    // the About entry, naming the product
  std::string tagline;  // the one line the About dialog shows under the name
  std::string quit;
  std::string edit;  // menu titles and their entries, in menu order
  std::string undo;
  std::string redo;
  std::string cut;
  std::string copy;
  std::string paste;
  std::string select_all;
  std::string view;
  std::string full_screen;
  std::string window;
  std::string close_window;
};

// The interface languages the page offers, in its menu's order.
inline constexpr std::string_view kInterfaceLanguages[] = {"en", "de", "fr", "it"};

// The language the page starts in before the learner has chosen one.
inline constexpr std::string_view kDefaultInterfaceLanguage = "de";

// The menu's texts in one interface language; none for a code the page does not offer.
std::optional<MenuTexts> menu_texts(std::string_view language, std::string_view product_name);

// The port through which the core relabels the desktop's menu bar.
class MenuPort {
 public:
  virtual ~MenuPort() = default;
  virtual void show_menu_texts(const MenuTexts& texts) = 0;
};

}  // namespace vocanto
