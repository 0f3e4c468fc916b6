#pragma once
// What every fuzz target provides, and the check that turns a broken promise
// into a crash AFL records.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "captions/transcript.h"
#include "core/text.h"

namespace tallowen::fuzz {

// Runs the code under test on one input. Must not keep state between calls.
void run_one(std::string_view data);

#define FUZZ_CHECK(condition)                                                               \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// What every producer promises about its segments' texts.
inline void check_segment_texts(const std::vector<Segment>& segments) {
    for (const auto& segment : segments) {
        FUZZ_CHECK(!segment.text.empty());
        FUZZ_CHECK(is_valid_utf8(segment.text));
        // Trimmed, single-spaced, on one line (no line feed, no carriage return).
        FUZZ_CHECK(fold_whitespace(segment.text) == segment.text);
    }
}

}  // namespace tallowen::fuzz
