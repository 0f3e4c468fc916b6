#pragma once
// Links the user sends from the browser through the extension: checked
// against the settings and queued like a link pasted into the window, or
// refused with a reason the bridge answers the extension with.

#include <optional>
#include <string_view>

#include "captions/bridge_records.h"
#include "core/mode.h"
#include "queue/queue.h"

namespace tallowen {

// `link` comes trimmed and as a web link from the bridge. A captions link
// needs nothing but a video id; a distill link takes the configured provider
// and model as they stand now (later changes of the settings do not touch
// the row), and needs a model and, for an online provider, the user's
// consent. A row that cannot be saved is not queued: its error is the
// refusal.
[[nodiscard]] std::optional<LinkRefusal> enqueue_sent_link(Queue& queue, std::string_view link, Mode mode);

}  // namespace tallowen
