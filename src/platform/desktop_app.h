#pragma once
// The program on the desktop: one instance per user (GtkApplication on the
// session bus, and a lock file where there is no bus), its window with the
// page, the tray, start-up and an orderly end.

namespace tallowen {

inline constexpr const char* LOCK_FILE_NAME = "tallowen.lock";
// Start-up could not make its window (no display).
inline constexpr int EXIT_NO_WINDOW = 101;

// Runs the program; answers the exit status of a start that hands over to
// the running copy or cannot start. A running program ends inside, through
// its tray, a close without a tray, or SIGTERM, all with status 0.
int run_desktop(int argc, char** argv);

}  // namespace tallowen
