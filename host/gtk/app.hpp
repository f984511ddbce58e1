// The start sequence and the main window.
#pragma once

namespace vocanto::gtk {

// Assembles the configuration and file table, opens the main window and runs the event loop.
// Returns the process's exit status (101 when the start fails).
int run(int argc, char** argv);

}  // namespace vocanto::gtk
