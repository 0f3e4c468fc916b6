/*
 * Serves scripted model downloads. Each POST to /api/pull is logged under the lock, then answered
 * with the reply its arrival index picks, streamed piece by piece from a copy of that reply. A
 * gate holds its piece back until the test raises it, and the reply's end decides whether the
 * stream finishes, breaks off or hangs.
 */
#include "support/fake_ollama.h"

#include <algorithm>

namespace tallowen::testing {

FakeOllama::FakeOllama() = default;

void FakeOllama::start() {
    peer_.server().Post("/api/pull",
                        [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    peer_.start();
}

std::vector<SeenPull> FakeOllama::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeOllama::answer(const httplib::Request& req, httplib::Response& res) {
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = seen_.size();
        seen_.push_back({req.body, req.get_header_value("Content-Type"), req.has_header("Authorization")});
    }
    if (pulls.empty()) {
        res.status = 404;
        return;
    }
    // The index is clamped to the last reply: with two pulls scripted, the third request (index 2)
    // gets pulls[1].
    const PullReply reply = pulls[std::min(index, pulls.size() - 1)];
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_chunked_content_provider(reply.content_type, [this, reply](std::size_t, httplib::DataSink& sink) {
        for (const StreamPiece& piece : reply.pieces) {
            if (piece.gate && !piece.gate->wait_for(PATIENCE)) return false;
            if (!sink.write(piece.bytes.data(), piece.bytes.size())) return false;
        }
        if (reply.end == PullReply::End::stall) (void)peer_.wait_for_stop(PATIENCE);
        if (reply.end != PullReply::End::complete) return false;
        sink.done();
        return true;
    });
}

}  // namespace tallowen::testing
