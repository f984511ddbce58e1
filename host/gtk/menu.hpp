// The application menu: About, Quit, Edit, Full Screen and Close Window, in the page's language.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.hpp"
#include "host_config.hpp"
#include "menu_texts.hpp"

namespace vocanto::gtk {

class ApplicationMenu final : public MenuPort {
 public:
  // Installs the app.* actions, the keyboard shortcuts and the menu bar in the default language.
  ApplicationMenu(GtkApplication* app, const HostConfig& config);

  // Relabels the menu bar; the entries, their actions and shortcuts stay.
  void show_menu_texts(const MenuTexts& texts) override;

 private:
  static void on_about(GSimpleAction*, GVariant*, gpointer self);

  GObjectPtr<GMenu> bar_;
  std::string product_name_;
  std::string version_;
  MenuTexts texts_;
};

// Installs the win.* actions on the main window; they act on its web view.
void install_window_actions(GtkApplicationWindow* window, WebKitWebView* view);

}  // namespace vocanto::gtk
