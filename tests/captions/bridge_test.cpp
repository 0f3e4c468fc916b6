/*
 * Tests the Bridge that passes caption fetches to a browser extension through long polls.
 * fetch_via_extension queues a job and blocks. wait_for_job hands a queued job to a poll that is
 * being held, and accept_job_result carries the extension's answer back to the waiting fetch. The
 * tests drive both sides from separate threads: fetches run on std::async, and polls run on the
 * test thread or on further async tasks. They check that job ids count up from j1 on each bridge,
 * that presence follows the time since the last poll, that held polls are capped and end when the
 * server stops, and that answers are cleaned, cut or refused.
 */
#include "captions/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "core/keyed_text.h"
#include "support/fake_extension.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Every fetch asks for this id. The HandOff tests check that the returned transcript carries it,
// not the id the extension sent.
constexpr std::string_view VIDEO_ID = "dQw4w9WgXcQ";
const std::string LINK = "https://youtu.be/dQw4w9WgXcQ";

// Renders a message key the way the bridge renders its errors, so an error string can be compared
// with an expected key.
std::string keyed(const char* key) { return KeyedText(key).to_string(); }

// The defaults hold a poll for 2 s, count the extension as connected for 5 s after its last poll,
// and let a fetch wait 5 s for an answer. Tests shorten the one they exercise.
BridgeTimings timings(std::chrono::milliseconds hold = 2s, std::chrono::milliseconds window = 5s,
                      std::chrono::milliseconds answer = 5s) {
    return {.poll_hold = hold, .connected_window = window, .answer_timeout = answer};
}

// The video_id differs from VIDEO_ID, so a test can see which id the fetch returns.
Transcript one_line(std::string text) {
    Transcript transcript;
    transcript.video_id = "sent by the extension";
    transcript.title = "T";
    transcript.segments = {{0, std::move(text)}};
    return transcript;
}

using Fetch = std::future<std::expected<Transcript, std::string>>;

// The lambda holds the bridge by reference. The destructor of a std::async future waits for its
// thread, so a fetch declared after its bridge is always finished before the bridge is destroyed.
Fetch fetch_async(Bridge& bridge) {
    return std::async(std::launch::async, [&bridge] { return bridge.fetch_via_extension(VIDEO_ID, LINK); });
}

// Polls until the fetch's job shows up.
BridgeJob take_job(Bridge& bridge) {
    // wait_for_job returns nullopt when its hold ends with no job, so this loops until the fetch
    // thread has queued one. It never returns if no job ever arrives.
    while (true)
        if (auto job = bridge.wait_for_job()) return *job;
}

// A fresh code is 24 lowercase hex digits, and two bridges draw different codes.
// restore_pairing_code returns the code in force and adopts a saved code only when that code has
// exactly this form.
TEST(PairingCode, IsTwelveRandomBytesAndTakesOnlyAWellFormedSavedCode) {
    Bridge first(47800), second(47800);
    const std::regex form("[0-9a-f]{24}");
    EXPECT_TRUE(std::regex_match(first.pairing_code(), form)) << first.pairing_code();
    EXPECT_NE(first.pairing_code(), second.pairing_code());

    const std::string drawn = first.pairing_code();
    // Each saved string breaks one rule: it is empty, has 23 digits, has 25 digits, is uppercase,
    // contains a 'g', or starts with a blank (a blank plus 23 digits).
    for (std::string saved : {"", "0123456789abcdef0123456", "0123456789abcdef012345678", "0123456789ABCDEF01234567",
                              "0123456789abcdeg01234567", " 0123456789abcdef0123456"}) {
        EXPECT_EQ(first.restore_pairing_code(saved), drawn) << saved;
        EXPECT_EQ(first.pairing_code(), drawn);
    }
    // A well-formed saved code replaces the drawn one, both in the return value and from then on.
    EXPECT_EQ(first.restore_pairing_code("0123456789abcdef01234567"), "0123456789abcdef01234567");
    EXPECT_EQ(first.pairing_code(), "0123456789abcdef01234567");
}

// With no poll yet, the extension is not connected and has no age. Otherwise it is connected while
// the time since the poll is below the window. The age is whole seconds rounded down: 1900 ms
// gives 1, 69999 ms gives 69, and exactly 70 s is already disconnected.
TEST(ExtensionPresence, FollowsTheTimeSinceTheLastPoll) {
    struct Case {
        std::optional<std::chrono::nanoseconds> since_poll;
        ExtensionPresence expected;
    } cases[] = {
        {std::nullopt, {false, std::nullopt}},
        {0ns, {true, 0}},
        {1900ms, {true, 1}},
        {69'999ms, {true, 69}},
        {70s, {false, 70}},
        {3600s, {false, 3600}},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_presence(c.since_poll, 70s), c.expected);
}

TEST(BridgeStatusSnapshot, ShowsPortCodeAndTheExtension) {
    // The fields are listening, port, pairing code, extension connected and seconds since the last
    // poll. Before any poll there is no age.
    Bridge bridge(47803, timings(10ms, 200ms));
    EXPECT_EQ(bridge.snapshot(), (BridgeStatus{true, 47803, bridge.pairing_code(), false, std::nullopt}));
    EXPECT_FALSE(bridge.is_extension_connected());

    // This poll holds for 10 ms and ends with no job, yet it still counts as a poll. That is
    // enough to mark the extension connected with an age of 0.
    EXPECT_FALSE(bridge.wait_for_job());
    EXPECT_TRUE(bridge.is_extension_connected());
    EXPECT_EQ(bridge.snapshot(), (BridgeStatus{true, 47803, bridge.pairing_code(), true, 0}));

    // 250 ms is past the 200 ms window, so the extension shows as disconnected. The age still
    // reads 0 because it counts whole seconds rounded down.
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(bridge.is_extension_connected());
    EXPECT_EQ(bridge.snapshot().seconds_since_poll, 0u);
    EXPECT_FALSE(bridge.snapshot().extension_connected);
}

// The answered transcript keeps its segments but has its whitespace and line breaks folded and
// trimmed, and its video_id is replaced by the fetch's own.
TEST(HandOff, APolledJobAnsweredReachesTheFetchCleanedWithTheJobsVideoId) {
    Bridge bridge(47800, timings());
    Fetch fetch = fetch_async(bridge);
    const BridgeJob job = take_job(bridge);
    EXPECT_EQ(job, (BridgeJob{"j1", std::string(VIDEO_ID), LINK}));

    // The fields are the job id, whether it succeeded, the transcript, and the error text.
    ASSERT_TRUE(bridge.accept_job_result({"j1", true, one_line("  spoken \n line "), std::nullopt}));
    auto transcript = fetch.get();
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->video_id, VIDEO_ID);
    EXPECT_EQ(transcript->segments, (std::vector<Segment>{{0, "spoken line"}}));

    // Collected: a late second answer finds no one waiting.
    EXPECT_EQ(bridge.accept_job_result({"j1", true, one_line("again"), std::nullopt}).error(),
              "no one is waiting for job j1 - it timed out or never existed");
}

// Jobs leave the queue oldest first, each job goes to exactly one poll, and the counter keeps
// rising across finished jobs, so the third job is j3.
TEST(HandOff, JobsGoOutInOrderEachToOnePollWithIdsThatKeepCounting) {
    Bridge bridge(47800, timings());
    // Both queued before any poll, the first before the second.
    Fetch first = fetch_async(bridge);
    // Waiting for the queue count fixes which fetch thread queues first. Without it, j1 could
    // belong to either fetch.
    ASSERT_TRUE(eventually([&] { return bridge.queued_jobs() == 1; }));
    Fetch second = fetch_async(bridge);
    ASSERT_TRUE(eventually([&] { return bridge.queued_jobs() == 2; }));

    EXPECT_EQ(take_job(bridge).job_id, "j1");
    EXPECT_EQ(take_job(bridge).job_id, "j2");
    // The answers come in reverse order, which shows that each one reaches its fetch by job id and
    // not by order of arrival.
    ASSERT_TRUE(bridge.accept_job_result({"j2", true, one_line("second"), std::nullopt}));
    ASSERT_TRUE(bridge.accept_job_result({"j1", true, one_line("first"), std::nullopt}));
    EXPECT_EQ(first.get()->segments.front().text, "first");
    EXPECT_EQ(second.get()->segments.front().text, "second");

    Fetch third = fetch_async(bridge);
    const BridgeJob job = take_job(bridge);
    EXPECT_EQ(job.job_id, "j3");
    // A failed answer ends the third fetch with an error, so its thread can be collected.
    ASSERT_TRUE(bridge.accept_job_result({"j3", false, std::nullopt, "x"}));
    (void)third.get();
}

// An answer may arrive while its job is still queued. It completes the fetch and takes the job off
// the queue, so the next 100 ms poll ends empty.
TEST(HandOff, AnAnswerBeforeAnyPollTookTheJobLeavesNothingForLaterPolls) {
    Bridge bridge(47800, timings(100ms));
    Fetch fetch = fetch_async(bridge);
    ASSERT_TRUE(eventually([&] { return bridge.queued_jobs() == 1; }));
    ASSERT_TRUE(bridge.accept_job_result({"j1", true, one_line("early"), std::nullopt}));
    ASSERT_TRUE(fetch.get());
    EXPECT_FALSE(bridge.wait_for_job());
}

// With an answer timeout of 300 ms, both answers are stored before the fetch wakes, and the fetch
// wakes only after its deadline. It returns the second answer, not a timeout.
TEST(HandOff, TheLaterOfTwoAnswersWinsAndAnAnswerWinsOverTheDeadline) {
    Bridge bridge(47800, timings(2s, 5s, 300ms));
    // The fetch looks at its job again only once both answers are in and
    // its deadline has passed.
    bridge.hold_fetches(true);
    // The fetch is launched while fetches are held. The guard declared next is destroyed before
    // `fetch`, so an early ASSERT lifts the hold before the future's destructor waits on a thread
    // that would otherwise never end.
    Fetch fetch = fetch_async(bridge);
    // Released before the fetch is waited for, also when an assertion ends the test early.
    const std::unique_ptr<Bridge, void (*)(Bridge*)> release(&bridge, [](Bridge* held) { held->hold_fetches(false); });
    (void)take_job(bridge);
    const auto taken = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge.accept_job_result({"j1", true, one_line("earlier"), std::nullopt}));
    ASSERT_TRUE(bridge.accept_job_result({"j1", true, one_line("later"), std::nullopt}));
    // 400 ms after the job was taken is past the 300 ms answer timeout.
    std::this_thread::sleep_until(taken + 400ms);
    bridge.hold_fetches(false);
    auto transcript = fetch.get();
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments.front().text, "later");
}

// On success the transcript is used and any error is ignored. A transcript that cleans to nothing
// gives no_segments, and success with no transcript gives no_transcript. On failure the error text
// is returned, even when empty, with line breaks folded to a space and cut to 1024 bytes. Failure
// with no error gives failed_silently.
TEST(HandOff, EachKindOfAnswerGivesItsOutcome) {
    Transcript blank = one_line(" \n ");
    std::string long_error(3000, 'e');
    struct Case {
        JobResult result;  // job_id filled in
        std::expected<std::string, std::string> outcome;  // the first segment's text, or the error
    } cases[] = {
        {{"", true, one_line("words"), "ignored"}, "words"},
        {{"", true, blank, std::nullopt}, std::unexpected(keyed("err.bridge.no_segments"))},
        {{"", true, std::nullopt, "ignored"}, std::unexpected(keyed("err.bridge.no_transcript"))},
        {{"", false, one_line("ignored"), "the site said no"}, std::unexpected("the site said no")},
        {{"", false, std::nullopt, ""}, std::unexpected("")},
        {{"", false, std::nullopt, "two\nlines"}, std::unexpected("two lines")},
        {{"", false, std::nullopt, long_error}, std::unexpected(long_error.substr(0, 1024))},
        {{"", false, std::nullopt, std::nullopt}, std::unexpected(keyed("err.bridge.failed_silently"))},
    };
    Bridge bridge(47800, timings());
    // All cases share one bridge whose ids keep counting, so each case takes its job id from the
    // poll instead of assuming it.
    for (auto& c : cases) {
        Fetch fetch = fetch_async(bridge);
        c.result.job_id = take_job(bridge).job_id;
        ASSERT_TRUE(bridge.accept_job_result(c.result));
        auto transcript = fetch.get();
        if (c.outcome) {
            ASSERT_TRUE(transcript) << transcript.error();
            EXPECT_EQ(transcript->segments.front().text, *c.outcome);
        } else {
            ASSERT_FALSE(transcript) << "expected " << c.outcome.error();
            EXPECT_EQ(transcript.error(), c.outcome.error());
        }
    }
}

// An unknown id is refused with a message. It queues nothing and does not use up an id, so the
// first real job is still j1.
TEST(HandOff, AnAnswerForAJobNeverIssuedIsRefusedAndChangesNothing) {
    Bridge bridge(47800, timings(50ms));
    EXPECT_EQ(bridge.accept_job_result({"j99", true, one_line("x"), std::nullopt}).error(),
              "no one is waiting for job j99 - it timed out or never existed");
    EXPECT_FALSE(bridge.wait_for_job());
    Fetch fetch = fetch_async(bridge);
    EXPECT_EQ(take_job(bridge).job_id, "j1");
    ASSERT_TRUE(bridge.accept_job_result({"j1", false, std::nullopt, "done"}));
    (void)fetch.get();
}

// There are three ways the extension can fail a fetch, each with its own error key. Each case uses
// a fresh bridge so the ids restart.
TEST(HandOff, TheFetchGivesUpWhenTheExtensionLeavesOrNeverAnswers) {
    // The last poll began a while ago and no poll follows: the job is never taken.
    {
        Bridge bridge(47800, timings(10ms, 2s));
        EXPECT_FALSE(bridge.wait_for_job());
        // This uses 1200 ms of the 2 s window. The fetch gives up when the window since the last
        // poll runs out, about 800 ms later, which is inside the 1600 ms bound.
        std::this_thread::sleep_for(1200ms);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(bridge.fetch_via_extension(VIDEO_ID, LINK).error(), keyed("err.bridge.left_before_job"));
        // Measured from the poll, not from the job: well before a whole window.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1600ms);
        // The job left the table with the fetch.
        EXPECT_FALSE(bridge.wait_for_job());
    }
    // It took the job, then stopped polling.
    {
        // The window is 300 ms and no poll follows take_job, so the fetch fails. The late answer
        // is then refused because the fetch removed its job.
        Bridge bridge(47800, timings(2s, 300ms));
        Fetch fetch = fetch_async(bridge);
        EXPECT_EQ(take_job(bridge).job_id, "j1");
        EXPECT_EQ(fetch.get().error(), keyed("err.bridge.took_job_then_left"));
        EXPECT_EQ(bridge.accept_job_result({"j1", true, one_line("late"), std::nullopt}).error(),
                  "no one is waiting for job j1 - it timed out or never existed");
    }
    // It keeps polling but never answers.
    {
        // The polling thread keeps the extension connected and discards the job it takes. The
        // fetch can therefore only end through the 300 ms answer timeout.
        Bridge bridge(47800, timings(50ms, 5s, 300ms));
        std::atomic<bool> polling = true;
        std::thread extension([&] {
            while (polling) (void)bridge.wait_for_job();
        });
        EXPECT_EQ(bridge.fetch_via_extension(VIDEO_ID, LINK).error(), keyed("err.bridge.no_answer"));
        // The flag is cleared before the join. The thread leaves once its current 50 ms hold ends.
        polling = false;
        extension.join();
    }
}

// A held poll wakes as soon as a job is queued instead of sitting out its 5 s hold. The 2 s bound
// shows it did not wait the full hold.
TEST(LongPoll, AJobQueuedDuringTheHoldIsHandedOutAtOnce) {
    Bridge bridge(47800, timings(5s));
    auto poll = std::async(std::launch::async, [&] { return bridge.wait_for_job(); });
    ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; }));
    const auto queued = std::chrono::steady_clock::now();
    Fetch fetch = fetch_async(bridge);
    auto job = poll.get();
    EXPECT_LT(std::chrono::steady_clock::now() - queued, 2s);
    ASSERT_TRUE(job);
    ASSERT_TRUE(bridge.accept_job_result({job->job_id, false, std::nullopt, "x"}));
    (void)fetch.get();
}

// Up to MAX_HELD_POLLS polls are held at once. One more returns nullopt at once without being
// counted. Each held poll ends empty when its 2 s hold runs out, and the count falls back to 0.
TEST(LongPoll, AtMostFourAreHeldAndAnExtraOneEndsAtOnce) {
    Bridge bridge(47800, timings(2s));
    std::vector<std::future<std::optional<BridgeJob>>> held;
    for (std::size_t i = 0; i < MAX_HELD_POLLS; ++i)
        held.push_back(std::async(std::launch::async, [&] { return bridge.wait_for_job(); }));
    ASSERT_TRUE(eventually([&] { return bridge.held_polls() == MAX_HELD_POLLS; }));
    EXPECT_FALSE(bridge.wait_for_job());
    // It ended while the four were still held.
    EXPECT_EQ(bridge.held_polls(), MAX_HELD_POLLS);
    for (auto& poll : held) EXPECT_FALSE(poll.get());
    EXPECT_EQ(bridge.held_polls(), 0u);
    // Free again once they ended.
    Fetch fetch = fetch_async(bridge);
    EXPECT_EQ(take_job(bridge).job_id, "j1");
    ASSERT_TRUE(bridge.accept_job_result({"j1", false, std::nullopt, "x"}));
    (void)fetch.get();
}

// A poll whose ClientGone reports true must be passed over when a job is handed out, even though
// nothing has woken it. The job then reaches the newer, live poll. Running this 100 times varies
// how the threads interleave. The ids continue j1 to j100, and the long timings keep both polls
// held throughout.
TEST(LongPoll, AJobGoesToTheLivePollNeverToAnOlderOneWhoseClientLeft) {
    Bridge bridge(47800, timings(60s, 120s, 120s));
    for (int run = 1; run <= 100; ++run) {
        // Jobs go to the oldest held poll first: the one whose client leaves.
        std::atomic<bool> left = false;
        const ClientGone gone = [&left] { return left.load(); };
        const ClientGone stays = [] { return false; };
        auto older = std::async(std::launch::async, [&] { return bridge.wait_for_job(gone); });
        ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; })) << run;
        auto live = std::async(std::launch::async, [&] { return bridge.wait_for_job(stays); });
        ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 2; })) << run;
        // Its client hangs up, and nothing has told the bridge yet.
        left = true;
        Fetch fetch = fetch_async(bridge);
        auto job = live.get();
        ASSERT_TRUE(job) << run;
        EXPECT_EQ(job->job_id, "j" + std::to_string(run));
        EXPECT_EQ(older.get(), std::nullopt) << run;
        ASSERT_TRUE(bridge.accept_job_result({job->job_id, false, std::nullopt, "x"}));
        (void)fetch.get();
    }
}

// wake_held_polls makes a held poll check its ClientGone, and one whose client left then ends
// empty. A poll whose client is gone on entry returns at once and never takes a job, even one that
// is queued.
TEST(LongPoll, OneWhoseClientLeftEndsWhenTheBridgeIsWoken) {
    Bridge bridge(47800, timings(60s));
    std::atomic<bool> left = false;
    const ClientGone gone = [&left] { return left.load(); };
    auto poll = std::async(std::launch::async, [&] { return bridge.wait_for_job(gone); });
    ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; }));
    left = true;
    bridge.wake_held_polls();
    EXPECT_EQ(poll.get(), std::nullopt);
    EXPECT_EQ(bridge.held_polls(), 0u);
    // A poll whose client has already gone is not held at all.
    EXPECT_EQ(bridge.wait_for_job(gone), std::nullopt);
    // Nor handed a job queued meanwhile.
    Fetch fetch = fetch_async(bridge);
    ASSERT_TRUE(eventually([&] { return bridge.queued_jobs() == 1; }));
    EXPECT_EQ(bridge.wait_for_job(gone), std::nullopt);
    // The job is still queued, so the next live poll gets it as j1.
    EXPECT_EQ(bridge.queued_jobs(), 1u);
    EXPECT_EQ(take_job(bridge).job_id, "j1");
    ASSERT_TRUE(bridge.accept_job_result({"j1", false, std::nullopt, "x"}));
    (void)fetch.get();
}

// Each segment text is limited to 2000 bytes. A cut text reports the job id and the bytes removed
// on standard error, so 2500 bytes gives 500 cut. A text within the limit prints nothing. Jobs
// here are j1 and then j2.
TEST(HandOff, ATranscriptCutToFitSaysOnStandardErrorWhatWasCut) {
    Bridge bridge(47800, timings());
    struct Case {
        std::string name;
        std::string text;  // of the one segment sent
        std::string printed;
    } cases[] = {
        {"within the limits", std::string(2000, 'a'), ""},
        {"a segment too long", std::string(2500, 'a'),
         "tallowen: the extension's transcript for job j2 was cut to fit: 500 bytes cut from 1 segment text longer "
         "than 2000 bytes\n"},
    };
    for (const auto& c : cases) {
        Fetch fetch = fetch_async(bridge);
        const std::string id = take_job(bridge).job_id;
        ::testing::internal::CaptureStderr();
        const auto accepted = bridge.accept_job_result({id, true, one_line(c.text), std::nullopt});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.name;
        ASSERT_TRUE(accepted) << c.name;
        EXPECT_EQ(fetch.get()->segments.front().text.size(), 2000u) << c.name;
    }
    // An answer no fetch waits for prints nothing, not even its id.
    ::testing::internal::CaptureStderr();
    // The id is refused before any cutting is reported, so the text of an unmatched id never
    // reaches standard error.
    EXPECT_FALSE(bridge.accept_job_result({"\x1b[2J", true, one_line(std::string(2500, 'a')), std::nullopt}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// server_stopped ends a held 10 s poll within 2 s and marks the bridge not listening and the
// extension absent. After that a fetch fails at once with left_before_job, and a poll ends without
// being held.
TEST(ServerStopped, EndsHeldPollsAndWaitingFetchesAndTheStatusSaysSo) {
    Bridge bridge(47800, timings(10s, 10s, 10s));
    auto poll = std::async(std::launch::async, [&] { return bridge.wait_for_job(); });
    ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    bridge.server_stopped();
    EXPECT_FALSE(poll.get());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_FALSE(bridge.is_extension_connected());
    const BridgeStatus status = bridge.snapshot();
    EXPECT_FALSE(status.listening);
    EXPECT_FALSE(status.extension_connected);
    EXPECT_EQ(bridge.fetch_via_extension(VIDEO_ID, LINK).error(), keyed("err.bridge.left_before_job"));
    EXPECT_FALSE(bridge.wait_for_job());
}

// Until set_link_handler is called, hand_over_link refuses with status 503 and the key "starting".
// Afterwards it returns whatever the handler returns, and it passes each link and mode through in
// call order.
TEST(LinkHandler, IsRefusedAsStartingUntilInstalledThenAnswersAsItSays) {
    Bridge bridge(47800);
    EXPECT_EQ(bridge.hand_over_link(LINK, Mode::captions),
              (LinkRefusal{"Tallowen is still starting; try again", "starting", 503}));
    std::vector<std::pair<std::string, Mode>> seen;
    bridge.set_link_handler([&](const std::string& link, Mode mode) -> std::optional<LinkRefusal> {
        seen.emplace_back(link, mode);
        if (mode == Mode::distill) return LinkRefusal{"choose", "no_model", 409};
        return std::nullopt;
    });
    EXPECT_EQ(bridge.hand_over_link(LINK, Mode::captions), std::nullopt);
    EXPECT_EQ(bridge.hand_over_link(LINK, Mode::distill), (LinkRefusal{"choose", "no_model", 409}));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Mode>>{{LINK, Mode::captions}, {LINK, Mode::distill}}));
}

}  // namespace
}  // namespace tallowen
