#pragma once
// The back end's events as server-sent events: every emit() goes to each
// page connected to GET /__test/events, as one message whose data is
// {"event": name, "payload": value}.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app.h"

namespace tallowen::testhost {

class EventStream final : public EventSink {
public:
    struct Subscriber {
        std::deque<std::string> pending;  // whole messages, ready to send
    };

    void emit(std::string_view event, const Json& payload) override;

    [[nodiscard]] std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    // The next message for `subscriber`, waiting up to `wait`: an empty text
    // when nothing came in time, nothing once the stream is closed.
    [[nodiscard]] std::optional<std::string> next(Subscriber& subscriber, std::chrono::milliseconds wait);
    // Ends every subscription, now and later.
    void close();
    [[nodiscard]] std::size_t subscribers() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace tallowen::testhost
