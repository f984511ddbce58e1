// The desktop's file dialogs (GtkFileChooserNative, which goes through the desktop portals where
// there are any), shown without blocking: the answer arrives from the dialog's response signal.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "picked_files.hpp"

namespace vocanto::gtk {

class NativeFileDialogs final : public FileDialogPort {
 public:
  // parent: the window the dialogs belong to, looked up when one is shown (null: none).
  explicit NativeFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void choose_file_to_open(const FileDialogRequest& request, DialogAnswer answer) override;
  void choose_file_to_save(const FileDialogRequest& request, DialogAnswer answer) override;

 private:
  void show(GtkFileChooserAction action, const FileDialogRequest& request, DialogAnswer answer);
  std::function<GtkWindow*()> parent_;
};

#if VOCANTO_WITH_AUTOMATION
// The automation build only: the dialogs are answered by a test instead of a person. When a dialog would
// open, the request is written to "<file>.request" as JSON ({"action", "kind", "title",
// "suggested_name"}); the test then writes <file> holding the path to choose (empty: cancel), which
// is read and removed. Meanwhile the window goes on as it would with a real dialog open.
std::unique_ptr<FileDialogPort> scripted_file_dialogs(std::string answer_file);
#endif

}  // namespace vocanto::gtk
