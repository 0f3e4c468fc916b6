#pragma once
// The application handle: the services and shared states that command bodies,
// setup and background work reach. The window host and the test host each
// build one; nothing in here needs a display.

#include <string_view>

#include "core/credential_store.h"
#include "core/json.h"
#include "core/opened.h"

namespace tallowen {

// What the core asks of the desktop around it. Without a window (tests, a
// headless run) every request is simply not carried out.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Shows, un-minimises and focuses the main window.
    virtual void show_main_window() {}
    // Gives the tray a menu and tooltip in the current language.
    virtual void rebuild_tray_menu() {}
};

// Events from the back end to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

struct App {
    CredentialStore& credentials;
    Desktop& desktop;
    EventSink& events;
    Opened opened;
};

}  // namespace tallowen
