/*
 * Turns a link sent from the browser into a queued row, or into a LinkRefusal carrying a message,
 * a short reason code and a status number. enqueue_sent_link checks the link first, then builds
 * either a captions row with no provider or model, or a distill row from distill_row, fixed to the
 * provider and model configured now; finally it pushes the row, and a failed push becomes a
 * refusal.
 */
#include "queue/sent_link.h"

#include "captions/video_id.h"
#include "core/config.h"
#include "core/stored_text.h"
#include "core/text.h"
#include "distill/catalogue.h"

namespace tallowen {
namespace {

LinkRefusal refusal(const KeyedText& message, const char* reason, std::uint16_t status) {
    return {message.to_string(), reason, status};
}

// The distill row the settings allow, or why they do not.
std::expected<QueueItem, LinkRefusal> distill_row(std::string_view link) {
    // Read without moving a legacy key: the keyring may wait for the user,
    // and the extension waits for this answer.
    auto config = load_config_keeping_key();
    if (!config) return std::unexpected(refusal(config.error(), "starting", 500));
    // A blank or whitespace-only model is refused with 409, so no distill row is queued without a
    // model.
    const std::string_view model = trim(config->model);
    if (model.empty()) return std::unexpected(refusal(KeyedText("err.lib.choose_model"), "no_model", 409));
    const Provider provider = config->provider;
    // Consent is looked up by provider id; local providers need none.
    if (!is_local(provider) && !config->ai_consent.contains(std::string(provider_id(provider))))
        return std::unexpected(refusal(
            KeyedText("err.lib.consent_needed").with_arg("provider", std::string(provider_name(provider))), "consent",
            409));
    return new_queue_item(new_job_id(), link, provider, model, now_ms());
}

}  // namespace

std::optional<LinkRefusal> enqueue_sent_link(Queue& queue, std::string_view link, Mode mode) {
    // The video id check comes first, so a link that fails both checks is answered with
    // nothing_to_queue.
    if (!parse_video_id(link)) return refusal(KeyedText("err.lib.nothing_to_queue"), "bad_link", 400);
    if (!is_plain_name(link)) return refusal(KeyedText("err.transcript.link_control_chars"), "bad_link", 400);
    QueueItem row;
    if (mode == Mode::captions) {
        row = new_queue_item(new_job_id(), link, std::nullopt, std::nullopt, now_ms());
        row.mode = Mode::captions;
    } else {
        auto distill = distill_row(link);
        if (!distill) return distill.error();
        row = std::move(*distill);
    }
    // A push that fails is answered with 500, and the row is not queued.
    if (auto pushed = queue.push(std::move(row)); !pushed) return refusal(pushed.error(), "starting", 500);
    return std::nullopt;
}

}  // namespace tallowen
