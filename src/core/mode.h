#pragma once
// The two kinds of job and of note: the video's own captions, or captions
// distilled by an AI provider. The queue keeps it on each row; the browser
// extension names it with each link it sends.

#include <string_view>

namespace tallowen {

enum class Mode { distill, captions };

// "distill" or "captions", the only form a mode takes outside memory.
[[nodiscard]] constexpr std::string_view mode_name(Mode mode) {
    return mode == Mode::captions ? "captions" : "distill";
}

}  // namespace tallowen
