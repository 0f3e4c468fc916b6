/*
 * Fans events out to server-sent-event subscribers. emit() formats one message and appends it to
 * every current subscriber's queue under the mutex. next() waits on the condition variable until
 * that queue fills or the stream closes. A subscriber sees only what is emitted after subscribe(),
 * and close() wakes every waiter for good.
 */
#include "host/event_stream.h"

#include <algorithm>

#include "core/json.h"

namespace tallowen::testhost {

void EventStream::emit(std::string_view event, const Json& payload) {
    Json message = {{"event", std::string(event)}, {"payload", payload}};
    // The blank line after the data line ends one server-sent event.
    std::string text = "data: " + dump_compact(message) + "\n\n";
    {
        std::lock_guard lock(mutex_);
        for (auto& subscriber : subscribers_) subscriber->pending.push_back(text);
    }
    // Notified after the lock is released, so woken readers can take it at once.
    changed_.notify_all();
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
}

std::optional<std::string> EventStream::next(Subscriber& subscriber, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return closed_ || !subscriber.pending.empty(); });
    // Closing wins over a full queue: messages still pending are not handed out.
    if (closed_) return std::nullopt;
    if (subscriber.pending.empty()) return std::string();
    std::string message = std::move(subscriber.pending.front());
    subscriber.pending.pop_front();
    return message;
}

void EventStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t EventStream::subscribers() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

}  // namespace tallowen::testhost
