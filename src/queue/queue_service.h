#pragma once
// The queue's place in the running program: queue.json loaded at start-up,
// and the scheduler with the real job runner.

#include "captions/youtube_fetch.h"
#include "core/app.h"

namespace tallowen {

// Loads queue.json into a new shared queue whose filed notes reach the rating log.
void load_queue(App& app);

// Starts the scheduler thread for the life of the process. `direct` is for
// tests only (the loopback video site); the program passes nothing.
void start_scheduler(App& app, DirectFetchOptions direct = {});

}  // namespace tallowen
