/*
 * Drives the GLib default main context from the test thread. pump_until iterates it without
 * blocking until a predicate holds or a deadline passes. run_js starts a page script whose
 * callback fills a local Outcome, then pumps until its flag is set.
 */
#include "support/web_page.h"

#include <thread>

namespace tallowen::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // FALSE returns at once when nothing is pending, so the deadline keeps being checked; the
        // 1 ms sleep keeps the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    // The extra second lets the predicate, true after `time`, end the loop before the guard does.
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, time + std::chrono::seconds(1));
}

Json run_js(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool done = false;
        Json value;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                out->value = Json{{"exception", error ? error->message : "no value"}};
                if (error) g_error_free(error);
            } else {
                // An undefined result becomes a null Json without being passed to
                // jsc_value_to_json; g_free accepts the nullptr that leaves.
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                out->value = json ? Json::parse(json) : Json();
                g_free(json);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; }, timeout)) return Json{{"exception", "timed out"}};
    return outcome.value;
}

}  // namespace tallowen::testing
