#pragma once
// Where the program meets its bridge to the browser extension: the status
// the page shows, and the start-up step that restores the pairing and lets
// the links the extension sends into the queue.

#include "captions/bridge.h"
#include "captions/bridge_server.h"
#include "commands/app.h"
#include "core/json.h"

namespace tallowen {

// The bridge's status; without a bridge, not listening on port 0 with no code.
[[nodiscard]] OrderedJson bridge_status_answer(const BridgeState& state);

// Queues each link the extension sends (enqueue_sent_link) and tells the
// page with "link-sent" when one was taken.
[[nodiscard]] LinkHandler sent_link_callback(App& app);

// Start-up, once the queue is loaded: the saved pairing code goes into the
// bridge, or the drawn one into config.json when none valid was saved, so
// that the extension stays paired across restarts; then the link handler is
// installed. Nothing without a bridge.
void connect_bridge(App& app);

}  // namespace tallowen
