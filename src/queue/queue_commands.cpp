#include "queue/queue_commands.h"

#include "captions/caption_file.h"
#include "captions/video_id.h"
#include "core/config.h"
#include "core/opened.h"
#include "core/stored_text.h"
#include "core/text.h"
#include "distill/catalogue.h"
#include "distill/settings.h"
#include "notes/captions_note.h"

namespace tallowen {
namespace {

// Longer than any link to a video; a row keeps the link, so it stays small.
constexpr std::size_t MAX_LINK_BYTES = 2048;
// Longer than any file name a file system gives; the name is kept in the
// row and in the note's front matter.
constexpr std::size_t MAX_FILE_NAME_BYTES = 1024;

// The link as a row keeps it, or why it cannot be queued.
std::expected<std::string, KeyedText> checked_link(std::string_view url) {
    std::string_view trimmed = trim(url);
    if (trimmed.empty()) return std::unexpected(KeyedText("err.lib.nothing_to_queue"));
    if (trimmed.size() > MAX_LINK_BYTES) return std::unexpected(KeyedText("err.transcript.link_too_long"));
    if (!is_plain_name(trimmed)) return std::unexpected(KeyedText("err.transcript.link_control_chars"));
    if (!parse_video_id(trimmed)) return std::unexpected(KeyedText("err.transcript.not_a_link"));
    return std::string(trimmed);
}

}  // namespace

std::expected<QueueItem, KeyedText> enqueue_link(Queue& queue, const ConfigUpdate& update_config, std::string_view url,
                                                 Provider provider, std::string_view model) {
    auto link = checked_link(url);
    if (!link) return std::unexpected(link.error());
    const std::string_view chosen = trim(model);
    if (chosen.empty()) return std::unexpected(KeyedText("err.lib.choose_model"));
    if (auto checked = check_model(chosen); !checked) return std::unexpected(checked.error());
    // The choice is saved only with consent, and before the row exists.
    auto saved = update_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
        if (!is_local(provider) && !config.ai_consent.contains(std::string(provider_id(provider))))
            return std::unexpected(
                KeyedText("err.lib.consent_needed").with_arg("provider", std::string(provider_name(provider))));
        return select_provider(config, provider, chosen);
    });
    if (!saved) return std::unexpected(saved.error());
    return queue.push(new_queue_item(new_job_id(), *link, provider, std::string(chosen), now_ms()));
}

std::expected<QueueItem, KeyedText> enqueue_captions(Queue& queue, std::string_view url) {
    auto link = checked_link(url);
    if (!link) return std::unexpected(link.error());
    QueueItem row = new_queue_item(new_job_id(), *link, std::nullopt, std::nullopt, now_ms());
    row.mode = Mode::captions;
    return queue.push(std::move(row));
}

std::expected<std::string, KeyedText> file_transcript(Queue& queue, std::string_view name, std::string_view text) {
    if (name.size() > MAX_FILE_NAME_BYTES) return std::unexpected(KeyedText("err.capfile.name_too_long"));
    // The name is kept in the row and the note's front matter, and shown.
    if (!is_plain_name(name)) return std::unexpected(KeyedText("err.capfile.name_control_chars"));
    // The page refuses larger files too; the command does not trust it.
    if (text.size() > OPENED_FILE_LIMIT)
        return std::unexpected(KeyedText("err.capfile.too_large").with_arg("name", repair_utf8(name)));
    auto parsed = read_caption_file(name, repair_utf8(text));
    if (!parsed) return std::unexpected(parsed.error());
    auto config = load_config_keeping_key();
    if (!config) return std::unexpected(config.error());
    auto note = parsed->timed
                    ? write_caption_file_note(config->vault_dir, parsed->transcript, name, true)
                    : write_plain_text_note(config->vault_dir, parsed->transcript.title, name, parsed->plain_text);
    if (!note) return std::unexpected(note.error());
    std::string filed = repair_utf8(note->filename().string());
    // The note is whole in the vault and stays there; but a row that cannot be
    // saved would be gone after a restart, so the page is not told "done":
    // it is told the note was filed and the queue not saved.
    auto listed = queue.append(caption_file_row(new_job_id(), repair_utf8(name), parsed->transcript.title,
                                                repair_utf8(note->string()), now_ms()));
    if (!listed)
        return std::unexpected(KeyedText("err.lib.filed_not_listed")
                                   .with_arg("name", filed)
                                   .with_arg("error", listed.error().to_string()));
    return filed;
}

}  // namespace tallowen
