// The application menu: About, Quit, Close Window, Full Screen and the editing commands.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host_config.hpp"

namespace vocanto::gtk {

// Installs app.* actions, the menu bar model and the keyboard shortcuts.
void install_application_menu(GtkApplication* app, const HostConfig& config);

// Installs the win.* actions on the main window; they act on its web view.
void install_window_actions(GtkApplicationWindow* window, WebKitWebView* view);

}  // namespace vocanto::gtk
