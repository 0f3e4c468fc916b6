#pragma once
// Driving the real window as a user does: the pointer and the keyboard
// through xdotool, each step taken only once the page shows what it needs
// (the control is there and enabled, the field has the focus) and checked
// by what the page shows afterwards (the field holds what was typed, the
// option is chosen). What the page shows is read over the accessibility
// bus, as a screen reader reads it. Nothing here waits for time: every wait
// polls for a state up to a deadline, which only bounds a failure.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "launch.h"
#include "support/accessibility.h"
#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/x_display.h"

namespace tallowen::testing {

// How long the page may take to show what a step waits for, on a machine
// that is busy with other work.
inline constexpr std::chrono::seconds PAGE_TIMEOUT = STEP_TIMEOUT;

// A text of the page in `language`, from its catalog, with `values` in its
// placeholders.
[[nodiscard]] inline std::string catalog_text(std::string_view language, std::string_view key,
                                              const std::map<std::string, std::string>& values = {}) {
    const auto catalog = read_json(read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "src" / "i18n" /
                                             (std::string(language) + ".json")));
    if (!catalog || !catalog->contains(key)) {
        ADD_FAILURE() << "no " << key << " in the " << language << " catalog";
        return std::string(key);
    }
    std::string text = (*catalog)[std::string(key)].get<std::string>();
    for (const auto& [name, value] : values)
        for (auto at = text.find("{" + name + "}"); at != std::string::npos; at = text.find("{" + name + "}", at))
            text.replace(at, name.size() + 2, value);
    return text;
}

// The same in English, the language the window tests start in.
[[nodiscard]] inline std::string english(std::string_view key, const std::map<std::string, std::string>& values = {}) {
    return catalog_text("en", key, values);
}

// A control as a screen reader names it: its role and its accessible name
// (or the start of it, up to a space: a field's name goes on with its hint),
// and, where several share them (an "Add key" on each provider's row), the
// start of the name of a container around it.
struct Control {
    std::string role;
    std::string name;
    std::string within{};
};

// Where a step failed, with what the page showed at that moment.
[[nodiscard]] inline ::testing::AssertionResult page_failure(std::string_view what,
                                                             const std::vector<Accessible>& tree) {
    return ::testing::AssertionFailure() << what << "\nThe page showed:\n" << describe(tree);
}

// Text this test puts on the clipboard, as long as the offer lives.
class ClipboardOffer {
public:
    explicit ClipboardOffer(std::string text) : text_(std::move(text)) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(count), &ClipboardOffer::give,
                                    &ClipboardOffer::let_go, this);
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
        gdk_display_flush(gdk_display_get_default());
    }
    ClipboardOffer(const ClipboardOffer&) = delete;
    ClipboardOffer& operator=(const ClipboardOffer&) = delete;
    ~ClipboardOffer() {
        if (owned_) gtk_clipboard_clear(clipboard());
    }

    // Answers the clipboard's requests until the text was handed out.
    [[nodiscard]] bool wait_until_taken(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!taken_) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            if (taken_ || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return taken_;
    }

private:
    static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
    static void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
        auto* offer = static_cast<ClipboardOffer*>(self);
        gtk_selection_data_set_text(data, offer->text_.c_str(), static_cast<gint>(offer->text_.size()));
        offer->taken_ = true;
    }
    static void let_go(GtkClipboard*, gpointer self) { static_cast<ClipboardOffer*>(self)->owned_ = false; }

    std::string text_;
    bool taken_ = false;
    bool owned_ = true;
};

class WindowDriver {
public:
    // The program's one window, once it shows.
    [[nodiscard]] static std::optional<WindowDriver> of(const ChildProcess& program) {
        auto windows = visible_windows_titled("Tallowen", PAGE_TIMEOUT);
        if (windows.size() != 1) return std::nullopt;
        return WindowDriver(windows.front(), program.pid());
    }

    WindowDriver() = default;
    WindowDriver(XWindowId window, pid_t program) : window_(window), program_(program) {}

    [[nodiscard]] XWindowId window() const { return window_; }
    [[nodiscard]] std::vector<Accessible> tree() const { return accessible_tree(program_); }

    // The control, once it is on the screen and enabled.
    [[nodiscard]] std::optional<Accessible> wait_for(const Control& control,
                                                     std::chrono::milliseconds timeout = PAGE_TIMEOUT) const {
        std::optional<Accessible> found;
        (void)poll_until(timeout, [&](const std::vector<Accessible>& tree) {
            found = usable(tree, control);
            return found.has_value();
        });
        return found;
    }

    // A left click on the control's middle, once it can take one.
    [[nodiscard]] ::testing::AssertionResult click(const Control& control) const {
        auto found = wait_for(control);
        if (!found) return page_failure("no enabled " + label(control) + " on the screen", tree());
        pointer_to(found->box.center_x(), found->box.center_y(), " click 1");
        return ::testing::AssertionSuccess();
    }

    // Clicks into the field, and once it has the focus replaces what it
    // holds with `text`, typed key by key. Typed keys can be lost or land
    // elsewhere on a busy machine: the field is read back, and typed again
    // until it holds exactly `text` (a password field: as many characters).
    [[nodiscard]] ::testing::AssertionResult type_into(const Control& field, std::string_view text) const {
        std::string last_seen;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto clicked = click(field); !clicked) return clicked;
            const bool focused = poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& tree) {
                auto found = usable(tree, field);
                return found && found->focused;
            });
            if (!focused) continue;
            (void)command_output("xdotool key --clearmodifiers ctrl+a");
            (void)command_output("xdotool type --clearmodifiers --delay 15 " + shell_quoted(text));
            if (poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& tree) {
                    auto found = usable(tree, field);
                    if (!found) return false;
                    last_seen = found->text;
                    return holds(*found, text);
                }))
                return ::testing::AssertionSuccess();
        }
        return page_failure(label(field) + " does not hold \"" + std::string(text) + "\" but \"" + last_seen + "\"",
                            tree());
    }

    // Clicks into the field, and once it has the focus pastes `text` over
    // what it holds from the clipboard, as copying a link in a browser and
    // pressing Ctrl+V does, until the field holds it. The clipboard is this
    // test's: the program is handed the text before the field is read back,
    // since the program waits for it meanwhile.
    [[nodiscard]] ::testing::AssertionResult paste_into(const Control& field, const std::string& text) const {
        if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr))
            return ::testing::AssertionFailure() << "no display for the clipboard";
        std::string last_seen;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto clicked = click(field); !clicked) return clicked;
            if (auto focused = wait_for_focus(field); !focused) return focused;
            ClipboardOffer offer(text);
            (void)command_output("xdotool key --clearmodifiers ctrl+a ctrl+v");
            if (!offer.wait_until_taken(PAGE_TIMEOUT)) continue;
            if (poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& tree) {
                    auto found = usable(tree, field);
                    if (found) last_seen = found->text;
                    return found && holds(*found, text);
                }))
                return ::testing::AssertionSuccess();
        }
        return page_failure(label(field) + " does not hold the pasted \"" + text + "\" but \"" + last_seen + "\"",
                            tree());
    }

    // Picks `option` in a drop-down list with the keyboard, as a user who
    // opened it with a click does, and waits until it is the one chosen.
    [[nodiscard]] ::testing::AssertionResult choose(const Control& list, std::string_view option) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto tree_now = tree();
            const auto options = options_of(tree_now, list);
            const auto wanted = std::find(options.names.begin(), options.names.end(), option);
            if (wanted == options.names.end()) {
                if (poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& seen) {
                        auto names = options_of(seen, list).names;
                        return std::find(names.begin(), names.end(), option) != names.end();
                    }))
                    continue;
                return page_failure(label(list) + " offers no \"" + std::string(option) + "\"", tree_now);
            }
            const int steps = static_cast<int>(wanted - options.names.begin()) - options.chosen;
            if (steps == 0) return ::testing::AssertionSuccess();
            // The keys go to the list's pop-up only once it is open.
            if (auto clicked = click(list); !clicked) return clicked;
            if (!poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& seen) { return popup_open(seen); }))
                continue;
            std::string keys;
            for (int step = 0; step < std::abs(steps); ++step) keys += steps > 0 ? " Down" : " Up";
            (void)command_output("xdotool key --clearmodifiers" + keys + " Return");
            if (poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& seen) {
                    const auto now = options_of(seen, list);
                    return !popup_open(seen) && now.chosen >= 0 &&
                           now.names[static_cast<std::size_t>(now.chosen)] == option;
                }))
                return ::testing::AssertionSuccess();
        }
        return page_failure(label(list) + " would not take \"" + std::string(option) + "\"", tree());
    }

    // Keys, into whatever holds the keyboard focus.
    void press(std::string_view keys) const {
        (void)command_output("xdotool key --clearmodifiers " + std::string(keys));
    }

    // Waits until something on the screen reads `words` (in its name or
    // text, whatever marks keep the direction of the values in it).
    [[nodiscard]] ::testing::AssertionResult wait_for_words(std::string_view words,
                                                            std::chrono::milliseconds timeout = PAGE_TIMEOUT) const {
        std::vector<Accessible> last;
        if (poll_until(timeout, [&](const std::vector<Accessible>& tree) {
                last = tree;
                return reads(tree, words);
            }))
            return ::testing::AssertionSuccess();
        return page_failure("nothing on the screen reads \"" + std::string(words) + "\"", last);
    }

    // Waits until nothing on the screen reads `words` any more.
    [[nodiscard]] ::testing::AssertionResult wait_until_gone(std::string_view words,
                                                             std::chrono::milliseconds timeout = PAGE_TIMEOUT) const {
        std::vector<Accessible> last;
        if (poll_until(timeout, [&](const std::vector<Accessible>& tree) {
                last = tree;
                return !reads(tree, words);
            }))
            return ::testing::AssertionSuccess();
        return page_failure("the screen still reads \"" + std::string(words) + "\"", last);
    }

    // Waits until the control has the keyboard focus.
    [[nodiscard]] ::testing::AssertionResult wait_for_focus(const Control& control) const {
        std::vector<Accessible> last;
        if (poll_until(PAGE_TIMEOUT, [&](const std::vector<Accessible>& tree) {
                last = tree;
                auto found = usable(tree, control);
                return found && found->focused;
            }))
            return ::testing::AssertionSuccess();
        return page_failure(label(control) + " never has the focus", last);
    }

    // A picture of the window for the documentation, with the pointer out
    // of the way of tooltips, taken once the window has stopped changing.
    std::filesystem::path picture(const std::string& name) const {
        (void)command_output("xdotool mousemove --window " + std::to_string(window_) + " 890 670");
        std::filesystem::create_directories(TALLOWEN_SCREENSHOT_DIR);
        const auto file = std::filesystem::path(TALLOWEN_SCREENSHOT_DIR) / name;
        if (!save_steady_window_picture(window_, file)) ADD_FAILURE() << "no picture of the window for " << name;
        return file;
    }

private:
    struct Options {
        std::vector<std::string> names;
        int chosen = -1;
    };

    static std::string label(const Control& control) {
        std::string text = control.role + " \"" + control.name + "\"";
        if (!control.within.empty()) text += " in \"" + control.within + "...\"";
        return text;
    }

    // Names are compared as read, whatever marks isolate the values in them.
    static bool matches(const std::vector<Accessible>& tree, std::size_t index, const Control& control) {
        const Accessible& node = tree[index];
        if (node.role != control.role) return false;
        const std::string name = without_direction_marks(node.name);
        if (!name.starts_with(control.name)) return false;
        if (name.size() > control.name.size() && name[control.name.size()] != ' ') return false;
        if (control.within.empty()) return true;
        for (int up = node.parent; up >= 0; up = tree[static_cast<std::size_t>(up)].parent)
            if (without_direction_marks(tree[static_cast<std::size_t>(up)].name).starts_with(control.within)) return true;
        return false;
    }

    // The control when it is on the screen and enabled.
    static std::optional<Accessible> usable(const std::vector<Accessible>& tree, const Control& control) {
        for (std::size_t i = 0; i < tree.size(); ++i)
            if (matches(tree, i, control) && tree[i].showing && tree[i].enabled && !tree[i].box.empty())
                return tree[i];
        return std::nullopt;
    }

    // A drop-down list's options and the one chosen (-1: none).
    static Options options_of(const std::vector<Accessible>& tree, const Control& list) {
        Options options;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            if (!matches(tree, i, list)) continue;
            for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j) {
                if (tree[j].role != "menu item") continue;
                if (tree[j].selected) options.chosen = static_cast<int>(options.names.size());
                options.names.push_back(tree[j].name);
            }
            break;
        }
        return options;
    }

    // A drop-down list's pop-up is a window of its own beside the main one.
    static bool popup_open(const std::vector<Accessible>& tree) {
        return std::any_of(tree.begin(), tree.end(), [](const Accessible& node) {
            return node.depth == 1 && node.role == "window" && node.showing;
        });
    }

    // Whether something on the screen reads `words` (in its name or text,
    // whatever marks keep the direction of the values in it).
    static bool reads(const std::vector<Accessible>& tree, std::string_view words) {
        return std::any_of(tree.begin(), tree.end(), [&](const Accessible& node) {
            return node.showing && (without_direction_marks(node.name).find(words) != std::string::npos ||
                                    without_direction_marks(node.text).find(words) != std::string::npos);
        });
    }

    // Without the invisible marks that isolate or set the direction of a text.
    static std::string without_direction_marks(std::string_view text) {
        static constexpr std::string_view MARKS[] = {"\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d",
                                                     "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"};
        std::string plain(text);
        for (std::string_view mark : MARKS)
            for (auto at = plain.find(mark); at != std::string::npos; at = plain.find(mark, at))
                plain.erase(at, mark.size());
        return plain;
    }

    static bool holds(const Accessible& field, std::string_view text) {
        if (field.role != "password text") return field.text == text;
        // Shown as one bullet per character.
        const std::string_view bullet = "\u2022";
        std::size_t bullets = 0;
        for (std::size_t at = field.text.find(bullet); at != std::string::npos; at = field.text.find(bullet, at + 1))
            ++bullets;
        return bullets == text.size() && field.text.size() == bullets * bullet.size();
    }

    static std::string shell_quoted(std::string_view text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    // Moves the pointer to a point of the screen and does `then` there.
    static void pointer_to(int x, int y, std::string_view then) {
        (void)command_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + std::string(then));
    }

    // Reads the tree until `done` accepts it or `timeout` passes.
    bool poll_until(std::chrono::milliseconds timeout,
                    const std::function<bool(const std::vector<Accessible>&)>& done) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (done(tree())) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    XWindowId window_ = 0;
    pid_t program_ = -1;
};

}  // namespace tallowen::testing
