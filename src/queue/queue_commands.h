#pragma once
// The commands through which the page hands in links and caption files and
// reads and changes the queue.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/keyed_text.h"
#include "queue/queue.h"

namespace tallowen {

// Loads config.json, changes and saves it, the way the command layer does
// (a legacy key is moved into the credential store first).
using ConfigUpdate = std::function<std::expected<AppConfig, KeyedText>(const ConfigChange& change)>;

// A link to distill with the chosen provider and model: checks the link and
// the model, then, with consent for an online provider, saves the choice as
// the configured provider and model and queues the row. A link longer than
// any video's (err.transcript.link_too_long), one holding a control
// character or a direction mark (err.transcript.link_control_chars), and a
// model check_model refuses are refused before anything is stored.
[[nodiscard]] std::expected<QueueItem, KeyedText> enqueue_link(Queue& queue, const ConfigUpdate& update_config,
                                                               std::string_view url, Provider provider,
                                                               std::string_view model);
// A link for a captions-only note; reads no configuration. A row that
// cannot be saved is not queued: the save's error is the answer.
[[nodiscard]] std::expected<QueueItem, KeyedText> enqueue_captions(Queue& queue, std::string_view url);
// Files a dropped caption file or a pasted transcript at once and adds its
// finished row; answers the note's file name. A name that is not a plain
// name (stored_text.h) is refused: err.capfile.name_control_chars. When the
// row cannot be saved, the note stays in the vault and the answer is
// err.lib.filed_not_listed {name, error}: the user learns the note is there
// but not listed.
[[nodiscard]] std::expected<std::string, KeyedText> file_transcript(Queue& queue, std::string_view name,
                                                                    std::string_view text);

}  // namespace tallowen
