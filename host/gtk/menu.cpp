#include "menu.hpp"

#include <string>

#include "gobject_ptr.hpp"

namespace vocanto::gtk {
namespace {

struct AboutInfo {
  std::string name;
  std::string version;
};

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  const auto* info = static_cast<const AboutInfo*>(data);
  GtkApplication* app = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = app ? gtk_application_get_active_window(app) : nullptr;
  GdkPixbuf* logo = parent ? gtk_window_get_icon(parent) : nullptr;
  gtk_show_about_dialog(parent, "program-name", info->name.c_str(), "version", info->version.c_str(),
                        "comments", "Flashcards for European Portuguese", "logo", logo, nullptr);
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  g_application_quit(G_APPLICATION(data));
}

void on_close(GSimpleAction*, GVariant*, gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
}

struct EditCommand {
  const char* action;
  const char* command;  // WEBKIT_EDITING_COMMAND_*
};
constexpr EditCommand kEditCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

void on_edit(GSimpleAction* action, GVariant*, gpointer view) {
  const char* name = g_action_get_name(G_ACTION(action));
  for (const auto& edit : kEditCommands) {
    if (g_strcmp0(edit.action, name) == 0)
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), edit.command);
  }
}

void append(GMenu* menu, const char* label, const char* action) {
  g_menu_append(menu, label, action);
}

}  // namespace

void install_application_menu(GtkApplication* app, const HostConfig& config) {
  auto* about = new AboutInfo{config.product_name, config.version};
  const GActionEntry app_actions[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), about);
  g_object_set_data_full(G_OBJECT(app), "vocanto-about", about,
                         [](gpointer data) { delete static_cast<AboutInfo*>(data); });
  const GActionEntry quit_action[] = {{"quit", on_quit, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(app), quit_action, 1, app);

  auto bar = adopt(g_menu_new());

  auto app_menu = adopt(g_menu_new());
  append(app_menu.get(), ("About " + config.product_name).c_str(), "app.about");
  auto quit_section = adopt(g_menu_new());
  append(quit_section.get(), "Quit", "app.quit");
  g_menu_append_section(app_menu.get(), nullptr, G_MENU_MODEL(quit_section.get()));
  g_menu_append_submenu(bar.get(), config.product_name.c_str(), G_MENU_MODEL(app_menu.get()));

  auto edit_menu = adopt(g_menu_new());
  auto history = adopt(g_menu_new());
  append(history.get(), "Undo", "win.undo");
  append(history.get(), "Redo", "win.redo");
  auto clipboard = adopt(g_menu_new());
  append(clipboard.get(), "Cut", "win.cut");
  append(clipboard.get(), "Copy", "win.copy");
  append(clipboard.get(), "Paste", "win.paste");
  append(clipboard.get(), "Select All", "win.select-all");
  g_menu_append_section(edit_menu.get(), nullptr, G_MENU_MODEL(history.get()));
  g_menu_append_section(edit_menu.get(), nullptr, G_MENU_MODEL(clipboard.get()));
  g_menu_append_submenu(bar.get(), "Edit", G_MENU_MODEL(edit_menu.get()));

  auto view_menu = adopt(g_menu_new());
  append(view_menu.get(), "Full Screen", "win.fullscreen");
  g_menu_append_submenu(bar.get(), "View", G_MENU_MODEL(view_menu.get()));

  auto window_menu = adopt(g_menu_new());
  append(window_menu.get(), "Close Window", "win.close");
  g_menu_append_submenu(bar.get(), "Window", G_MENU_MODEL(window_menu.get()));

  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));

  const struct {
    const char* action;
    const char* accel;
  } shortcuts[] = {
      {"app.quit", "<Primary>q"}, {"win.close", "<Primary>w"},       {"win.fullscreen", "F11"},
      {"win.undo", "<Primary>z"}, {"win.redo", "<Primary><Shift>z"}, {"win.cut", "<Primary>x"},
      {"win.copy", "<Primary>c"}, {"win.paste", "<Primary>v"},       {"win.select-all", "<Primary>a"},
  };
  for (const auto& shortcut : shortcuts) {
    const char* accels[] = {shortcut.accel, nullptr};
    gtk_application_set_accels_for_action(app, shortcut.action, accels);
  }
}

void install_window_actions(GtkApplicationWindow* window, WebKitWebView* view) {
  const GActionEntry window_actions[] = {
      {"close", on_close, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions, G_N_ELEMENTS(window_actions), window);
  for (const auto& edit : kEditCommands) {
    const GActionEntry entry[] = {{edit.action, on_edit, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(window), entry, 1, view);
  }
}

}  // namespace vocanto::gtk
