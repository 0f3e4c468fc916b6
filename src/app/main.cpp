// Tallowen's entry point.

#include "platform/desktop_app.h"
#include "queue/queue_service.h"

int main(int argc, char** argv) {
    // Before anything of this start writes; a write of a running copy is
    // younger than the minute a leftover must have.
    tallowen::remove_stale_temporary_files();
    return tallowen::run_desktop(argc, argv);
}
