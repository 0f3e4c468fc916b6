#pragma once
// The one window, "main": titled "Tallowen", 900 by 680 when it opens, never
// smaller than 640 by 480, showing the page. Files and links dropped on it
// go to the page, which handles drops itself. A close request goes to
// `on_close`, which decides whether the window hides or the program ends.

#include <functional>

#include <gtk/gtk.h>

namespace tallowen {

inline constexpr const char* WINDOW_TITLE = "Tallowen";
inline constexpr int WINDOW_WIDTH = 900;
inline constexpr int WINDOW_HEIGHT = 680;
inline constexpr int WINDOW_MIN_WIDTH = 640;
inline constexpr int WINDOW_MIN_HEIGHT = 480;

class MainWindow {
public:
    // Main thread.
    MainWindow(GtkApplication* application, GtkWidget* page, std::function<void()> on_close);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows, un-minimises and focuses the window.
    void show();
    void hide();
    [[nodiscard]] GtkWindow* window() const { return window_; }

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

    GtkWindow* window_;
    std::function<void()> on_close_;
};

}  // namespace tallowen
