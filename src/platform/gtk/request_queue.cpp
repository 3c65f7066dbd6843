#include "platform/gtk/request_queue.hpp"

namespace nth::gtk {

RequestQueue::~RequestQueue() {
    if (source_)
        g_source_remove(source_);
}

void RequestQueue::post(std::function<void()> request) {
    waiting_.push_back(std::move(request));
    schedule();
}

void RequestQueue::hold() { held_ = true; }

void RequestQueue::release() {
    held_ = false;
    schedule();
}

void RequestQueue::schedule() {
    if (source_ || held_ || waiting_.empty())
        return;
    // Default priority, as the messages themselves: a page that animates all the time keeps
    // the redraw sources busy, and lower-priority work would wait behind them.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &RequestQueue::runNext, this, nullptr);
}

gboolean RequestQueue::runNext(gpointer data) {
    auto* self = static_cast<RequestQueue*>(data);
    self->source_ = 0;
    if (self->held_ || self->waiting_.empty())
        return G_SOURCE_REMOVE;
    auto request = std::move(self->waiting_.front());
    self->waiting_.pop_front();
    // One request per turn of the loop: what it starts (a frame, a pause) is seen before the next.
    self->schedule();
    try {
        request();
    } catch (...) {
        // Nothing may unwind into GLib; a request reports its own failure to the page.
    }
    return G_SOURCE_REMOVE;
}

} // namespace nth::gtk
