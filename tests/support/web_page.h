#pragma once
// Driving the window's own main loop from a test in the same process: pumping
// it until something holds, and running script in a web view's page.

#include <chrono>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "core/json.h"

namespace tallowen::testing {

// Runs the default main context until `done` answers true; false when
// `timeout` passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
void pump_for(std::chrono::milliseconds time);

// Runs `body` as an async function in the page and answers its value as
// JSON; an exception it threw comes back as {"exception": its text}, and
// {"exception": "timed out"} when it has not ended within `timeout` (a
// guard against a hang, generous enough for a loaded machine).
[[nodiscard]] Json run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tallowen::testing
