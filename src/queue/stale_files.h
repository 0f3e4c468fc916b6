#pragma once
// Clearing what a crash left behind before the running copy writes anything.

#include <cstddef>

namespace tallowen {

// Removes what writes cut short by a crash left behind: the temporary files
// beside config.json, queue.json and rating.json (or the files their links
// lead to), and at the top of the configured vault, the one folder notes are
// written to. Only names of the program's own patterns, only files older
// than a minute, so that a write in flight is never touched. The running
// copy calls it once, before anything of its own is written; answers how
// many went.
std::size_t remove_stale_temporary_files();

}  // namespace tallowen
