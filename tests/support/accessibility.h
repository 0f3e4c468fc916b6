#pragma once
// The real program's windows as a screen reader sees them, read over the
// accessibility bus (AT-SPI): each control's role, name, text, state and
// place on the screen. Window tests use it to act on what the page shows
// (a field holds what was typed, a button is there and enabled) rather
// than on time.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tallowen::testing {

struct ScreenBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
    [[nodiscard]] int center_x() const { return x + width / 2; }
    [[nodiscard]] int center_y() const { return y + height / 2; }
};

// One node of the tree, as it was when the tree was read.
struct Accessible {
    std::string role;  // the bus's role name: "push button", "entry", "page tab", "menu item"...
    std::string name;
    std::string text;  // what its text holds: a field's value, a paragraph's words
    bool showing = false;
    bool enabled = false;
    bool focused = false;
    bool selected = false;
    ScreenBox box;  // in screen coordinates
    int depth = 0;
    int parent = -1;  // its parent's index in the tree, -1 for the application
};

// The whole tree of the running program with process id `program`, every
// window of it, parents before their children; empty while the program has
// not reached the bus.
[[nodiscard]] std::vector<Accessible> accessible_tree(pid_t program);

// The tree in a few lines a failure message can show: the showing nodes
// that have a name or a text.
[[nodiscard]] std::string describe(const std::vector<Accessible>& tree);

}  // namespace tallowen::testing
