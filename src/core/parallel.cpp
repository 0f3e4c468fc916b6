/*
 * Counts the processors the calling thread may use, and sizes scans from that count.
 */
#include "core/parallel.h"

#include <sched.h>

namespace tallowen {

std::size_t usable_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t scan_threads(std::size_t items, std::size_t per_thread) {
    const std::size_t machine = usable_cpus();
    // items 10, per_thread 4 gives ceil(10/4) = 3, which is then clamped to 1..machine. A
    // per_thread of 0 means one thread per usable processor.
    const std::size_t wanted = per_thread == 0 ? machine : (items + per_thread - 1) / per_thread;
    return std::clamp<std::size_t>(wanted, 1, machine);
}

}  // namespace tallowen
