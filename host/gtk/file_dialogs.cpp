/*
 * Shows file and folder dialogs and hands the chosen path, or nothing on a cancel, to a callback.
 * The native dialogs go through show, which returns while the dialog is open and leaves the
 * callback in a heap-allocated Pending for on_response to run and free. The automation build adds
 * a second implementation, which writes the request to a file and polls from a GLib timer for
 * another file holding the answer. In both, the callback runs later from the event loop.
 */
#include "file_dialogs.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "gobject_ptr.hpp"

#if VOCANTO_WITH_AUTOMATION
#include <nlohmann/json.hpp>
#endif

namespace vocanto::gtk {
namespace {

void add_filter(GtkFileChooser* chooser, const char* name, std::initializer_list<const char*> patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char* pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

// GTK matches patterns by case, so both spellings are listed: words.csv and WORDS.CSV fit the
// table filter, while Words.Csv does not and shows up under the last filter, which takes any name.
// Kinds other than table and anki_package get the JSON filter.
void add_filters(GtkFileChooser* chooser, PickedFileKind kind) {
  if (kind == PickedFileKind::table) {
    add_filter(chooser, "CSV, TSV", {"*.csv", "*.CSV", "*.tsv", "*.TSV", "*.txt", "*.TXT"});
  } else if (kind == PickedFileKind::anki_package) {
    add_filter(chooser, "Anki (.apkg, .colpkg)", {"*.apkg", "*.APKG", "*.colpkg", "*.COLPKG"});
  } else {
    add_filter(chooser, "JSON", {"*.json", "*.JSON"});
  }
  add_filter(chooser, "*", {"*"});
}

// Keeps the callback alive between show, which allocates this, and on_response, which frees it.
struct Pending {
  GtkFileChooserNative* dialog;
  DialogAnswer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Read while the dialog still exists. The name may be null even after an accept, which then
    // counts as a cancel.
    const GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) chosen = std::filesystem::path(file.get());
  }
  // data is freed when this function returns, so the handler must not stay connected to it.
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  pending->answer(std::move(chosen));
}

}  // namespace

void NativeFileDialogs::choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) {
  show(GTK_FILE_CHOOSER_ACTION_OPEN, &request, request.title, std::move(answer));
}

void NativeFileDialogs::choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) {
  show(GTK_FILE_CHOOSER_ACTION_SAVE, &request, request.title, std::move(answer));
}

void NativeFileDialogs::choose_folder(const std::string& title, FolderDialogPort::Answer answer) {
  // A folder has no kind and no suggested name; show skips both for a null request.
  show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, title, std::move(answer));
}

// request: the file's kind and suggested name; none for a folder.
void NativeFileDialogs::show(GtkFileChooserAction action, const FileDialogRequest* request,
                             const std::string& title, DialogAnswer answer) {
  // Null labels give GTK's own button texts. An empty parent_ is not called and leaves the dialog
  // without a parent.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent_ ? parent_() : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // on_response asks for a filename, which a file without a local path does not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request) add_filters(chooser, request->kind);
  if (request && action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request->suggested_name.c_str());
  }
  // Modal to its window so that it stays in front, but shown, not run: the event loop, the page and
  // the window's drawing carry on while it is open.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // No window owns a native dialog, so the reference from gtk_file_chooser_native_new is kept
  // until on_response drops it.
  auto* pending = new Pending{dialog, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

#if VOCANTO_WITH_AUTOMATION
namespace {

class ScriptedFileDialogs final : public DesktopDialogs {
 public:
  explicit ScriptedFileDialogs(std::string answer_file) : answer_file_(std::move(answer_file)) {}
  void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) override {
    ask("open", request, std::move(answer));
  }
  void choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) override {
    ask("save", request, std::move(answer));
  }
  void choose_folder(const std::string& title, FolderDialogPort::Answer answer) override {
    write_request({{"action", "folder"}, {"kind", "folder"}, {"title", title}, {"suggested_name", ""}},
                  std::move(answer));
  }

 private:
  // Has its own copy of the path, so polling does not depend on the ScriptedFileDialogs object.
  // The timer's destroy function deletes it.
  struct Waiting {
    std::string answer_file;
    DialogAnswer answer;
  };

  void ask(const char* action, const FileDialogRequest& request, DialogAnswer answer) {
    const char* kind = request.kind == PickedFileKind::table          ? "table"
                       : request.kind == PickedFileKind::anki_package ? "anki_package"
                                                                      : "backup";
    write_request({{"action", action},
                   {"kind", kind},
                   {"title", request.title},
                   {"suggested_name", request.suggested_name}},
                  std::move(answer));
  }

  void write_request(const nlohmann::json& described, DialogAnswer answer) {
    // The temporary stream closes at the end of this statement, so the request is written out
    // before the first poll, 20 ms later at the earliest.
    std::ofstream(answer_file_ + ".request") << described.dump() << '\n';
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, &ScriptedFileDialogs::poll,
                       new Waiting{answer_file_, std::move(answer)},
                       [](gpointer data) { delete static_cast<Waiting*>(data); });
  }

  // Runs on the UI thread like a dialog's response would, until the test has answered.
  static gboolean poll(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    std::ifstream in(waiting->answer_file);
    if (!in) return G_SOURCE_CONTINUE;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::error_code ignored;
    // Both files go before the answer runs: a callback that opens another dialog writes a new
    // request, which a later removal would delete. The error_code keeps a failed removal from
    // throwing through GLib.
    std::filesystem::remove(waiting->answer_file, ignored);
    std::filesystem::remove(waiting->answer_file + ".request", ignored);
    // Line ends are cut off, so a file holding just a newline is a cancel, like an empty one.
    std::string path = text.str();
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    waiting->answer(path.empty() ? std::nullopt : std::optional(std::filesystem::path(path)));
    return G_SOURCE_REMOVE;
  }

  std::string answer_file_;
};

}  // namespace

std::unique_ptr<DesktopDialogs> scripted_file_dialogs(std::string answer_file) {
  return std::make_unique<ScriptedFileDialogs>(std::move(answer_file));
}
#endif

}  // namespace vocanto::gtk
