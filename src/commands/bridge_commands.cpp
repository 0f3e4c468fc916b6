/*
 * Answers the bridge's status for the page and, once at start-up, hands the saved pairing code to
 * the bridge, saves any code the bridge keeps instead, and installs the handler that puts the
 * extension's links into the queue.
 */
#include "commands/bridge_commands.h"

#include "core/config.h"
#include "queue/sent_link.h"

namespace tallowen {

OrderedJson bridge_status_answer(const BridgeState& state) {
    const auto bridge = state.bridge();
    return status_value(bridge ? bridge->snapshot() : BridgeStatus{});
}

LinkHandler sent_link_callback(App& app) {
    return [&app](const std::string& link, Mode mode) {
        auto refusal = enqueue_sent_link(*app.queue, link, mode);
        if (!refusal) app.events.emit("link-sent", nullptr);
        return refusal;
    };
}

void connect_bridge(App& app) {
    const auto bridge = app.bridge.bridge();
    if (!bridge) return;
    // An unreadable config.json restores nothing; the link handler goes in regardless.
    if (auto config = load_config_keeping_key()) {
        const std::string code = bridge->restore_pairing_code(config->pairing_code);
        // A differing answer means the bridge kept a code of its own; only then is config.json
        // rewritten, and the rewrite's outcome is dropped.
        if (code != config->pairing_code)
            (void)rewrite_config([&code](AppConfig& saved) -> std::expected<void, KeyedText> {
                saved.pairing_code = code;
                return {};
            });
    }
    bridge->set_link_handler(sent_link_callback(app));
}

}  // namespace tallowen
