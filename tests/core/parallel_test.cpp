#include "core/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tallowen {
namespace {

TEST(ScanThreads, OnePerShareUpToTheMachine) {
    const std::size_t machine = usable_cpus();
    EXPECT_LE(machine, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(scan_threads(0, 16), 1u);
    EXPECT_EQ(scan_threads(16, 16), 1u);
    EXPECT_EQ(scan_threads(17, 16), std::min<std::size_t>(2, machine));
    EXPECT_EQ(scan_threads(1000000, 16), machine);
    EXPECT_EQ(scan_threads(3, 0), machine);
}

// A scan pinned to one processor runs on one thread, not on as many as
// the machine has.
TEST(ScanThreads, NoMoreThanTheProcessorsAllowed) {
    std::thread([] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        CPU_ZERO(&allowed);
        CPU_SET(first, &allowed);
        ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
        EXPECT_EQ(usable_cpus(), 1u);
        EXPECT_EQ(scan_threads(1000000, 16), 1u);
    }).join();
}

// Every item is visited once, whatever the chunk and the number of threads,
// and taken in order, one at a time, only once every item before it was visited.
TEST(VisitInOrder, EachItemOnceAndTakenInOrder) {
    for (std::size_t count : {0u, 1u, 7u, 64u, 1000u, 4099u})
        for (std::size_t chunk : {0u, 1u, 3u, 64u, 5000u}) {
            std::vector<std::atomic<int>> visits(count);
            std::vector<std::size_t> taken;
            std::atomic<int> taking{0};
            bool overlapped = false, early = false;
            std::atomic<int> visitors{0};
            visit_in_order(
                count, chunk, 1,
                [&] {
                    ++visitors;
                    return [&](std::size_t i) { ++visits[i]; };
                },
                [&](std::size_t i) {
                    overlapped = overlapped || taking.fetch_add(1) != 0;
                    for (std::size_t before = 0; before <= i; ++before) early = early || visits[before] != 1;
                    taken.push_back(i);
                    --taking;
                    return true;
                });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i], 1) << count << " " << chunk << " " << i;
            std::vector<std::size_t> in_order(count);
            for (std::size_t i = 0; i < count; ++i) in_order[i] = i;
            EXPECT_EQ(taken, in_order) << count << " " << chunk;
            EXPECT_FALSE(overlapped);
            EXPECT_FALSE(early);
            EXPECT_LE(static_cast<std::size_t>(visitors), scan_threads(count, 1));
        }
}

// Once take says no, nothing after it is taken, and the hand-out stops: a
// run that stops at item 10 of a million visits about a chunk per thread.
TEST(VisitInOrder, StopsWhereTakeSaysNo) {
    const std::size_t count = 1000000;
    std::atomic<std::size_t> visited{0};
    std::vector<std::size_t> taken;
    visit_in_order(
        count, 4, 1, [&] { return [&](std::size_t) { ++visited; }; },
        [&](std::size_t i) {
            taken.push_back(i);
            return i < 10;
        });
    ASSERT_EQ(taken.size(), 11u);
    EXPECT_EQ(taken.back(), 10u);
    EXPECT_LT(visited.load(), 10000u);
}

TEST(VisitInOrder, AFailureStopsTheScanAndIsThrownToTheCaller) {
    std::atomic<std::size_t> visited{0};
    EXPECT_THROW(visit_in_order(
                     100000, 8, 1,
                     [&] {
                         return [&](std::size_t i) {
                             ++visited;
                             if (i == 500) throw std::runtime_error("disk on fire");
                         };
                     },
                     [](std::size_t) { return true; }),
                 std::runtime_error);
    EXPECT_LT(visited.load(), 100000u);
    EXPECT_THROW(visit_in_order(
                     10, 1, 1, [] { return [](std::size_t) {}; },
                     [](std::size_t i) -> bool { throw std::out_of_range(std::to_string(i)); }),
                 std::out_of_range);
}

}  // namespace
}  // namespace tallowen
