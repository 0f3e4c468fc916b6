#pragma once
// The program's state over a private per-user folder, for tests of commands:
// an in-memory keyring and a desktop that records what it is asked.

#include "commands/app.h"
#include "commands/commands.h"
#include "core/memory_credential_store.h"
#include "support/fixtures.h"

namespace tallowen::testing {

struct AppHome {
    TempDir home;
    ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore store;
    RecordingDesktop desktop;
    App app{store, desktop, desktop, {}};
    CommandContext context{app};
};

}  // namespace tallowen::testing
