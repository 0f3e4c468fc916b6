#pragma once
// Opens the desktop's software centre on its list of installed apps, where
// the user can remove one of two copies of the program. GNOME Software is
// asked over D-Bus (the bus starts it when it is not running); else KDE
// Discover is started with its installed page named. No shell is involved.

#include <expected>
#include <string>
#include <string_view>

namespace tallowen {

inline constexpr std::string_view NO_SOFTWARE_CENTRE = "this system has no software centre to show installed apps";

// The error is the system's message, or NO_SOFTWARE_CENTRE when neither
// software centre is there. Blocks until the software centre has answered:
// call it from a worker thread.
[[nodiscard]] std::expected<void, std::string> open_installed_apps();

}  // namespace tallowen
