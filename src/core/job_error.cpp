#include "core/job_error.h"

#include <algorithm>
#include <array>

#include "core/keyed_text.h"

namespace tallowen {
namespace {

constexpr std::array<long, 3> RETRYABLE_CLIENT_STATUSES = {408, 425, 429};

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

JobError transport_error(std::string_view context, const HttpFailure& failure) {
    return {KeyedText("err.transport")
                .with_arg("context", std::string(context))
                .with_arg("error", failure.description)
                .to_string(),
            is_permanent(failure)};
}

}  // namespace tallowen
