#include "core/job_error.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/keyed_text.h"

namespace tallowen {
namespace {

constexpr std::array<long, 3> RETRYABLE_CLIENT_STATUSES = {408, 425, 429};

// What the user reads first, in their language, when a connection could not
// be made; the client's description follows as the technical detail.
struct ConnectKey {
    HttpConnectFailure connect;
    std::string_view key;
};
constexpr ConnectKey CONNECT_KEYS[] = {
    {HttpConnectFailure::unreachable, "err.net.unreachable"},
    {HttpConnectFailure::offline, "err.net.offline"},
    {HttpConnectFailure::refused, "err.net.refused"},
    {HttpConnectFailure::insecure, "err.net.insecure"},
};

// Failures that are no trouble of the network (a refused URL, a body that
// made no sense) have no key: their description is all there is to say.
std::optional<std::string_view> network_key(const HttpFailure& failure) {
    if (failure.timed_out) return "err.net.timed_out";
    switch (failure.kind) {
    case HttpFailureKind::connect: {
        const auto row = std::ranges::find(CONNECT_KEYS, failure.connect, &ConnectKey::connect);
        return row != std::end(CONNECT_KEYS) ? row->key : CONNECT_KEYS[0].key;
    }
    case HttpFailureKind::send:
    case HttpFailureKind::body:
        return "err.net.broken";
    default:
        return std::nullopt;
    }
}

}  // namespace

bool is_retryable_status(long status) {
    return std::ranges::find(RETRYABLE_CLIENT_STATUSES, status) != RETRYABLE_CLIENT_STATUSES.end() ||
           (status >= 500 && status <= 599);
}

JobError status_error(std::string_view context, long status, std::string_view detail) {
    return {KeyedText("err.status")
                .with_arg("context", std::string(context))
                .with_arg("status", HttpStatus{status})
                .with_arg("detail", std::string(detail))
                .to_string(),
            !is_retryable_status(status)};
}

std::string network_failure_text(const HttpFailure& failure) {
    const auto key = network_key(failure);
    return key ? KeyedText(std::string(*key)).with_arg("detail", failure.description).to_string() : failure.description;
}

JobError transport_error(std::string_view context, const HttpFailure& failure) {
    return {KeyedText("err.transport")
                .with_arg("context", std::string(context))
                .with_arg("error", network_failure_text(failure))
                .to_string(),
            is_permanent(failure)};
}

}  // namespace tallowen
