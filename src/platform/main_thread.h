#pragma once
// GTK and WebKit may only be touched from the thread that runs the main
// loop. Work from other threads (command bodies, the scheduler) hops there
// through these.

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace tallowen {

// True on the thread that started the process, which runs the main loop.
[[nodiscard]] bool on_main_thread();

// Runs `work` on the main thread: at once when called there, else as soon as
// the main loop gets to it.
void run_on_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result. Never call it from
// the main thread's own work while holding something the main loop needs.
template <class Work>
auto call_on_main(Work work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (on_main_thread()) return work();
    std::promise<Result> promise;
    auto future = promise.get_future();
    run_on_main([&] {
        if constexpr (std::is_void_v<Result>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    return future.get();
}

}  // namespace tallowen
