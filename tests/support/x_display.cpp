/*
 * Finds and inspects X windows for tests by running xdotool and parsing its text output, and uses
 * Xlib for the size hints and the close request. Searches poll every 100 ms until a deadline,
 * keeping only ids whose name matches exactly. One xdotool geometry parse feeds both window_size
 * and the screen capture, which GDK takes from the root window over the window's area.
 */
#include "support/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "support/child_process.h"

namespace tallowen::testing {
namespace {

// Escapes a title for xdotool's regular expression, anchored at both ends.
std::string exact_title(const std::string& title) {
    // The pattern sits in shell single quotes, so a quote is written as '\'' and regex
    // metacharacters get a backslash; the title a.b' becomes '^a\.b'\''$'.
    std::string pattern = "'^";
    for (char c : title) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) pattern += '\\';
        if (c == '\'') pattern += "'\\''";
        else pattern += c;
    }
    return pattern + "$'";
}

std::vector<XWindowId> search(const std::string& title) {
    std::istringstream lines(command_output("xdotool search --onlyvisible --name " + exact_title(title) + " 2>/dev/null"));
    std::vector<XWindowId> windows;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        XWindowId id = std::stoul(line);
        // xdotool matches titles without regard to case; compare exactly.
        if (command_output("xdotool getwindowname " + std::to_string(id)) == title) windows.push_back(id);
    }
    return windows;
}

struct DisplayConnection {
    // Opened on construction and closed by the destructor, so each Xlib call gets its own
    // short-lived connection; a null display makes callers return early.
    Display* display = XOpenDisplay(nullptr);
    ~DisplayConnection() {
        if (display) XCloseDisplay(display);
    }
};

}  // namespace

std::vector<XWindowId> visible_windows_titled(const std::string& title, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto windows = search(title);
        // The search runs at least once even with a zero timeout, returning as soon as any window
        // appears.
        if (!windows.empty() || std::chrono::steady_clock::now() >= deadline) return windows;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool no_visible_window_titled(const std::string& title, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (search(title).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// "X=0", "WIDTH=900"... among the lines of xdotool's --shell output.
Geometry geometry(XWindowId window) {
    std::istringstream lines(command_output("xdotool getwindowgeometry --shell " + std::to_string(window)));
    Geometry found;
    for (std::string line; std::getline(lines, line);) {
        // The number starts right after the prefix; fields whose line never appears stay 0.
        auto value = [&](std::string_view name) { return std::stoi(line.substr(name.size())); };
        if (line.starts_with("X=")) found.x = value("X=");
        if (line.starts_with("Y=")) found.y = value("Y=");
        if (line.starts_with("WIDTH=")) found.width = value("WIDTH=");
        if (line.starts_with("HEIGHT=")) found.height = value("HEIGHT=");
    }
    return found;
}

}  // namespace

std::optional<WindowSize> window_size(XWindowId window) {
    Geometry found = geometry(window);
    // A zero dimension, also what empty xdotool output gives, means no size.
    if (found.width == 0 || found.height == 0) return std::nullopt;
    return WindowSize{found.width, found.height};
}

std::optional<WindowSize> minimum_size(XWindowId window) {
    DisplayConnection connection;
    if (!connection.display) return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    // Without PMinSize the window set no minimum, so its min fields mean nothing.
    if (!XGetWMNormalHints(connection.display, window, &hints, &supplied) || !(hints.flags & PMinSize))
        return std::nullopt;
    return WindowSize{hints.min_width, hints.min_height};
}

void request_close(XWindowId window) {
    DisplayConnection connection;
    if (!connection.display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The message a window manager sends: WM_PROTOCOLS, with WM_DELETE_WINDOW as first long datum
    // in format 32.
    event.xclient.message_type = XInternAtom(connection.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(connection.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection.display, window, False, NoEventMask, &event);
    XFlush(connection.display);
}

namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* picture) const { g_object_unref(picture); }
};
using Picture = std::unique_ptr<GdkPixbuf, PixbufUnref>;

Picture take_window_picture(XWindowId window) {
    // GTK is initialized only when no GDK display exists yet; failing that, nothing is captured.
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) return nullptr;
    Geometry area = geometry(window);
    GdkWindow* root = gdk_get_default_root_window();
    if (!root || area.width == 0 || area.height == 0) return nullptr;
    return Picture(gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height));
}

bool same_pixels(GdkPixbuf* one, GdkPixbuf* other) {
    guint one_size = 0, other_size = 0;
    const guint8* one_bytes = gdk_pixbuf_get_pixels_with_length(one, &one_size);
    const guint8* other_bytes = gdk_pixbuf_get_pixels_with_length(other, &other_size);
    // Equal byte length and row stride are required first, which also keeps memcmp within both
    // buffers.
    return one_size == other_size && gdk_pixbuf_get_rowstride(one) == gdk_pixbuf_get_rowstride(other) &&
           std::memcmp(one_bytes, other_bytes, one_size) == 0;
}

}  // namespace

bool save_window_picture(XWindowId window, const std::filesystem::path& file) {
    Picture picture = take_window_picture(window);
    return picture && gdk_pixbuf_save(picture.get(), file.c_str(), "png", nullptr, nullptr);
}

bool save_steady_window_picture(XWindowId window, const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Picture last = take_window_picture(window);
    // A failed first capture skips the loop and answers false; each round waits 100 ms and
    // captures again.
    while (last) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Picture now = take_window_picture(window);
        if (!now) return false;
        const bool steady = same_pixels(last.get(), now.get());
        // The newer picture is kept either way, so after two equal captures the second one is
        // saved.
        last = std::move(now);
        // A window that never settles (a moving countdown) is taken as it is at the deadline.
        if (steady || std::chrono::steady_clock::now() >= deadline) break;
    }
    return last && gdk_pixbuf_save(last.get(), file.c_str(), "png", nullptr, nullptr);
}

}  // namespace tallowen::testing
