// The desktop's file and folder dialogs (GtkFileChooserNative, which goes through the desktop
// portals where there are any), shown without blocking: the answer arrives from the dialog's
// response signal.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "picked_files.hpp"
#include "sync_folder.hpp"

namespace vocanto::gtk {

// Both kinds of dialog from one place, so that one of them is open at a time.
class DesktopDialogs : public FileDialogPort, public FolderDialogPort {};

class NativeFileDialogs final : public DesktopDialogs {
 public:
  // parent: the window the dialogs belong to, looked up when one is shown (null: none).
  explicit NativeFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) override;
  void choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) override;
  void choose_folder(const std::string& title, FolderDialogPort::Answer answer) override;

 private:
  void show(GtkFileChooserAction action, const FileDialogRequest* request, const std::string& title,
            DialogAnswer answer);
  std::function<GtkWindow*()> parent_;
};

#if VOCANTO_WITH_AUTOMATION
// The automation build only: the dialogs are answered by a test instead of a person. When a dialog would
// open, the request is written to "<file>.request" as JSON ({"action", "kind", "title",
// "suggested_name"}; action "open", "save" or "folder"); the test then writes <file> holding the path
// to choose (empty: cancel), which is read and removed. Meanwhile the window goes on as it would with
// a real dialog open.
std::unique_ptr<DesktopDialogs> scripted_file_dialogs(std::string answer_file);
#endif

}  // namespace vocanto::gtk
