#include "core/parallel.h"

namespace tallowen {

std::size_t scan_threads(std::size_t items, std::size_t per_thread) {
    const std::size_t machine = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = per_thread == 0 ? machine : (items + per_thread - 1) / per_thread;
    return std::clamp<std::size_t>(wanted, 1, machine);
}

}  // namespace tallowen
