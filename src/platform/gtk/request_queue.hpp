#pragma once

#include <glib.h>

#include <deque>
#include <functional>

namespace nth::gtk {

// Requests from outside GDK's own event handling (the page's bridge messages), run one at a time
// from the main loop in the order they came, and held back while the window's frame clock has
// paused the window system's events for a frame. A request run in that pause that shows the
// window with a new size would wait for an event GDK does not read until the paint, and the
// paint waits for the request: the window stays unmapped for good.
class RequestQueue {
  public:
    RequestQueue() = default;
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;
    ~RequestQueue(); // requests still waiting are dropped, never run

    void post(std::function<void()> request);

    // From the frame clock: events paused, and resumed.
    void hold();
    void release();

  private:
    static gboolean runNext(gpointer self);
    void schedule();

    std::deque<std::function<void()>> waiting_;
    guint source_ = 0;
    bool held_ = false;
};

} // namespace nth::gtk
