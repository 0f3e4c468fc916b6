// config.json as the reader takes it: whatever loads is written back, and
// what is written reads back as the same record, written the same way. A
// file the program wrote never stops the next start.
#include "core/config.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const auto config = config_from_json(data);
    if (!config) {
        // The reader's description never repeats the file (it may hold a key).
        FUZZ_CHECK(data.size() < 8 || config.error().find(data) == std::string::npos);
        return;
    }
    const std::string written = config_to_json(*config);
    FUZZ_CHECK(is_valid_utf8(written));
    const auto again = config_from_json(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(config_to_json(*again) == written);
    FUZZ_CHECK(again->first_run == config->first_run);
    FUZZ_CHECK(again->model == config->model && again->vault_dir == config->vault_dir);
    FUZZ_CHECK(again->last_models == config->last_models && again->ai_consent == config->ai_consent);
}

}  // namespace tallowen::fuzz
