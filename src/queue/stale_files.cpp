#include "queue/stale_files.h"

#include "core/config.h"
#include "core/files.h"
#include "core/rating.h"
#include "notes/note_file.h"
#include "notes/vault_path.h"
#include "queue/queue.h"

namespace tallowen {

std::size_t remove_stale_temporary_files() {
    std::size_t removed = 0;
    if (auto folder = config_dir()) {
        for (std::string_view file : {CONFIG_FILE, QUEUE_FILE, RATING_FILE})
            removed += remove_stale_temporaries(*folder / file);
    }
    // Read as it stands: nothing is created and no key is moved this early.
    if (auto config = peek_config())
        if (auto vault = check_vault_dir(config->vault_dir)) removed += remove_stale_note_temporaries(*vault);
    return removed;
}

}  // namespace tallowen
