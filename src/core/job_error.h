#pragma once
// The error of a step that may be worth retrying (a caption fetch, a distill
// request): its text and whether a later attempt can help. The job queue
// reads the flag to decide between waiting for the next attempt and failing
// at once.

#include <string>
#include <string_view>

#include "core/http.h"

namespace tallowen {

struct JobError {
    std::string message;  // as a rule a keyed text's string form
    bool permanent = false;

    bool operator==(const JobError&) const = default;
};

// Busy or briefly failing servers (408, 425, 429, 5xx) are worth another try;
// every other status is not.
[[nodiscard]] bool is_retryable_status(long status);

// An answer with an error status: err.status {context, status, detail}, the
// status reading like "503 Service Unavailable".
[[nodiscard]] JobError status_error(std::string_view context, long status, std::string_view detail);

// What went wrong with a request that got no usable answer: for a trouble
// of the network (no connection, site not reached, refused, timed out,
// broken off) an err.net keyed text that says so in the reader's language,
// with the client's one-line description as its detail; otherwise that
// description alone.
[[nodiscard]] std::string network_failure_text(const HttpFailure& failure);

// A request that got no usable answer: err.transport {context, error}. For a
// trouble of the network (no connection, site not reached, refused, timed
// out, broken off) the error is an err.net keyed text that says so, with the
// client's one-line description as its detail; otherwise it is that
// description alone.
[[nodiscard]] JobError transport_error(std::string_view context, const HttpFailure& failure);

}  // namespace tallowen
