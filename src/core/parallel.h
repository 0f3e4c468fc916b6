#pragma once
// A scan of many small files spends its time waiting on the kernel, one
// system call after another; spread over a few threads it takes a fraction
// of that. This is the least the vault scans need: no pool (the threads live
// for one scan), and results taken in the items' own order, so that a scan
// on several threads answers what the same scan one item at a time would.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tallowen {

// The processors the calling thread may run on (fewer than the machine has
// when it is pinned to some of them), at least one.
[[nodiscard]] std::size_t usable_cpus();

// How many threads a scan of `items` items uses: one per `per_thread` items,
// at most as many as the thread may run at once, at least one.
[[nodiscard]] std::size_t scan_threads(std::size_t items, std::size_t per_thread);

// Visits the items 0 .. count-1 on scan_threads(count, per_thread) threads,
// the calling one among them, handing them out `chunk` at a time in
// increasing order. Each thread visits through its own visitor, made by
// make_visitor() on that thread, so a visitor may keep buffers. Whenever
// the visited items form a longer unbroken run from item 0, take(i) is
// called for each newly joined item, in increasing order and never two at
// once. Once take answers false, nothing more is taken or handed out and the
// call returns when the visits under way end. No thread runs more than a few
// chunks per thread ahead of the first item not yet taken, so a scan that
// stops early has done little more than it needed, even when one thread is
// held up. An exception from a visitor or
// from take stops the scan and is thrown again here.
template <class MakeVisitor, class Take>
void visit_in_order(std::size_t count, std::size_t chunk, std::size_t per_thread, MakeVisitor&& make_visitor,
                    Take&& take) {
    if (count == 0) return;
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    const auto chunk_end = [&](std::size_t c) { return std::min(count, (c + 1) * chunk); };

    const std::size_t threads = std::min(scan_threads(count, per_thread), chunks);
    const std::size_t ahead = threads * 4;
    std::atomic<std::size_t> next_chunk{0};
    std::atomic<bool> stopped{false};
    std::mutex taking;
    std::condition_variable caught_up;
    std::vector<unsigned char> visited(chunks, 0);  // these three under `taking`
    std::size_t first_untaken = 0;
    std::exception_ptr failure;

    const auto work = [&] {
        try {
            auto visit = make_visitor();
            while (!stopped.load(std::memory_order_relaxed)) {
                const std::size_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) return;
                if (c >= ahead) {
                    std::unique_lock lock(taking);
                    caught_up.wait(lock, [&] { return stopped || c < first_untaken + ahead; });
                    if (stopped) return;
                }
                for (std::size_t i = c * chunk; i < chunk_end(c); ++i) {
                    if (stopped.load(std::memory_order_relaxed)) return;
                    visit(i);
                }
                const std::lock_guard lock(taking);
                visited[c] = 1;
                for (; first_untaken < chunks && visited[first_untaken] && !stopped; ++first_untaken)
                    for (std::size_t i = first_untaken * chunk; i < chunk_end(first_untaken); ++i)
                        if (!take(i)) {
                            stopped = true;
                            break;
                        }
                caught_up.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(taking);
            if (!failure) failure = std::current_exception();
            stopped = true;
            caught_up.notify_all();
        }
    };

    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running do the rest
        }
    }
    work();
    helpers.clear();  // joins
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tallowen
