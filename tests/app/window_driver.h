#pragma once
// Driving the real window as a user does, with xdotool: clicks at window
// coordinates, typed text and keys, each followed by time for the page to
// catch up (WebKit hands keys and mouse events to the page in queues of
// their own), and pictures of the window for the documentation.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/fixtures.h"
#include "support/x_display.h"

namespace tallowen::testing {

struct WindowDriver {
    XWindowId window = 0;
    std::chrono::milliseconds settle{1500};

    void click(int x, int y) const {
        (void)command_output("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                             std::to_string(y) + " click 1");
        std::this_thread::sleep_for(settle);
    }

    // Into whatever holds the keyboard focus.
    void type(std::string_view text) const {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        (void)command_output("xdotool type --delay 15 " + quoted + "'");
        std::this_thread::sleep_for(settle);
    }

    void press(std::string_view keys, std::chrono::milliseconds after = std::chrono::milliseconds(500)) const {
        (void)command_output("xdotool key " + std::string(keys));
        std::this_thread::sleep_for(after);
    }

    // With the pointer out of the way of tooltips and past a button's
    // success mark; answers the file.
    std::filesystem::path picture(const std::string& name) const {
        (void)command_output("xdotool mousemove --window " + std::to_string(window) + " 890 670");
        std::this_thread::sleep_for(settle);
        std::filesystem::create_directories(TALLOWEN_SCREENSHOT_DIR);
        const auto file = std::filesystem::path(TALLOWEN_SCREENSHOT_DIR) / name;
        if (!save_window_picture(window, file)) ADD_FAILURE() << "no picture of the window for " << name;
        return file;
    }
};

}  // namespace tallowen::testing
