#pragma once
// The queue's place in the running program: queue.json loaded at start-up,
// and the scheduler with the real job runner.

#include <cstddef>

#include "captions/youtube_fetch.h"
#include "core/app.h"

namespace tallowen {

// Removes what writes cut short by a crash left behind: the temporary files
// beside config.json, queue.json and rating.json (or the files their links
// lead to), and at the top of the configured vault, the one folder notes are
// written to. Only names of the program's own patterns, only files older
// than a minute, so that a write in flight is never touched. The running
// copy calls it once, before anything of its own is written; answers how
// many went.
std::size_t remove_stale_temporary_files();

// Loads queue.json into a new shared queue whose filed notes reach the rating log.
void load_queue(App& app);

// Starts the scheduler thread for the life of the process. `direct` is for
// tests only (the loopback video site); the program passes nothing.
void start_scheduler(App& app, DirectFetchOptions direct = {});

}  // namespace tallowen
