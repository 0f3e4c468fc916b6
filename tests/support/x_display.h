#pragma once
// The X display of a test run under with-display: windows found and driven
// with xdotool, what xdotool cannot do (a polite close request, the size
// hints) through Xlib, and a picture of the whole screen.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowen::testing {

using XWindowId = unsigned long;

// Visible windows whose title is exactly `title`, waiting up to `timeout`
// for at least one (xdotool search).
[[nodiscard]] std::vector<XWindowId> visible_windows_titled(const std::string& title, std::chrono::milliseconds timeout);
// Waits until no visible window has that title.
[[nodiscard]] bool no_visible_window_titled(const std::string& title, std::chrono::milliseconds timeout);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// Inner size, by xdotool getwindowgeometry.
[[nodiscard]] std::optional<WindowSize> window_size(XWindowId window);
// The smallest size the window asks the window manager for (WM_NORMAL_HINTS).
[[nodiscard]] std::optional<WindowSize> minimum_size(XWindowId window);
// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
void request_close(XWindowId window);
// The window's area of the screen, as a PNG.
[[nodiscard]] bool save_window_picture(XWindowId window, const std::filesystem::path& file);
// The same, once two pictures of it taken in a row are alike (the page has
// drawn what it was busy with), or as it is after half a minute.
[[nodiscard]] bool save_steady_window_picture(XWindowId window, const std::filesystem::path& file);

}  // namespace tallowen::testing
