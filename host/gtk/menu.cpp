/*
 * Builds the menu bar as a GMenu model and carries out its commands. Entries, shortcuts and
 * handlers meet through action names: an entry for win.undo reaches the action undo that
 * install_window_actions puts on the window, and an app.* entry reaches one on the application.
 * The constructor adds the application's actions, fills the bar and sets the shortcuts;
 * show_menu_texts later refills the same model with other labels.
 */
#include "menu.hpp"

#include <memory>

namespace vocanto::gtk {
namespace {

// Quitting closes the windows rather than stopping the loop, so that each page first writes what
// waits in its journal; the application ends with its last window.
void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  // The list belongs to GTK and changes as windows go, so the loop walks a copy. With no window
  // open the copy is null and nothing happens.
  const std::unique_ptr<GList, decltype(&g_list_free)> windows(
      g_list_copy(gtk_application_get_windows(GTK_APPLICATION(data))), &g_list_free);
  for (GList* window = windows.get(); window; window = window->next)
    gtk_window_close(GTK_WINDOW(window->data));
}

void on_close(GSimpleAction*, GVariant*, gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer window) {
  // The GdkWindow is null until the window is realized, which counts as not full screen. Asking
  // GDK for the state, rather than keeping a flag, also covers changes made by the window manager.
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
// The names must match the win.* names in show_menu_texts and in the shortcuts, so a new command
// needs an entry in all three places.
constexpr EditCommand kEditCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

void on_edit(GSimpleAction* action, GVariant*, gpointer view) {
  // One handler serves the whole table, so the action's name selects the command.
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

ApplicationMenu::ApplicationMenu(GtkApplication* app, const HostConfig& config)
    : bar_(adopt(g_menu_new())),
      product_name_(config.product_name),
      version_(config.version),
      texts_(*menu_texts(kDefaultInterfaceLanguage, config.product_name)) {
  const GActionEntry about_action[] = {{"about", on_about, nullptr, nullptr, nullptr, {}}};
  // on_about gets this object as its data, so the object has to outlive the action.
  g_action_map_add_action_entries(G_ACTION_MAP(app), about_action, 1, this);
  const GActionEntry quit_action[] = {{"quit", on_quit, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(app), quit_action, 1, app);

  // Passes texts_ to a method that assigns to texts_, so the texts stay as they are and the bar
  // gets its first entries.
  show_menu_texts(texts_);
  gtk_application_set_menubar(app, G_MENU_MODEL(bar_.get()));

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

void ApplicationMenu::on_about(GSimpleAction*, GVariant*, gpointer self) {
  const auto* menu = static_cast<const ApplicationMenu*>(self);
  GtkApplication* app = GTK_APPLICATION(g_application_get_default());
  // Without an active window the dialog has no parent and no logo. The last null ends the property
  // list.
  GtkWindow* parent = app ? gtk_application_get_active_window(app) : nullptr;
  GdkPixbuf* logo = parent ? gtk_window_get_icon(parent) : nullptr;
  gtk_show_about_dialog(parent, "program-name", menu->product_name_.c_str(), "version",
                        menu->version_.c_str(), "comments", menu->texts_.tagline.c_str(), "logo", logo,
                        nullptr);
}

void ApplicationMenu::show_menu_texts(const MenuTexts& texts) {
  texts_ = texts;
  // The menu bar follows its model, so the menus are rebuilt in place with the same actions.
  GMenu* bar = bar_.get();
  // Without this a second call would append another set of menus behind the first.
  g_menu_remove_all(bar);

  // Appending a section or submenu makes the model take its own reference, so the local pointers
  // can release theirs on return.
  auto app_menu = adopt(g_menu_new());
  append(app_menu.get(), texts.about.c_str(), "app.about");
  auto quit_section = adopt(g_menu_new());
  append(quit_section.get(), texts.quit.c_str(), "app.quit");
  g_menu_append_section(app_menu.get(), nullptr, G_MENU_MODEL(quit_section.get()));
  g_menu_append_submenu(bar, product_name_.c_str(), G_MENU_MODEL(app_menu.get()));

  auto edit_menu = adopt(g_menu_new());
  auto history = adopt(g_menu_new());
  append(history.get(), texts.undo.c_str(), "win.undo");
  append(history.get(), texts.redo.c_str(), "win.redo");
  auto clipboard = adopt(g_menu_new());
  append(clipboard.get(), texts.cut.c_str(), "win.cut");
  append(clipboard.get(), texts.copy.c_str(), "win.copy");
  append(clipboard.get(), texts.paste.c_str(), "win.paste");
  append(clipboard.get(), texts.select_all.c_str(), "win.select-all");
  g_menu_append_section(edit_menu.get(), nullptr, G_MENU_MODEL(history.get()));
  g_menu_append_section(edit_menu.get(), nullptr, G_MENU_MODEL(clipboard.get()));
  g_menu_append_submenu(bar, texts.edit.c_str(), G_MENU_MODEL(edit_menu.get()));

  auto view_menu = adopt(g_menu_new());
  append(view_menu.get(), texts.full_screen.c_str(), "win.fullscreen");
  g_menu_append_submenu(bar, texts.view.c_str(), G_MENU_MODEL(view_menu.get()));

  auto window_menu = adopt(g_menu_new());
  append(window_menu.get(), texts.close_window.c_str(), "win.close");
  g_menu_append_submenu(bar, texts.window.c_str(), G_MENU_MODEL(window_menu.get()));
}

// The view is stored as plain data without a reference, so it must live as long as these actions
// can be used. The entry arrays may be local, since GLib makes an action from each entry during
// the call.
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
