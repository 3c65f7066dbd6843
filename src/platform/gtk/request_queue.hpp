#pragma once

#include <glib.h>

#include <deque>
#include <functional>

namespace nth::gtk {

// Requests from outside GDK's own event handling (the page's bridge messages), run one at a time
// from the main loop in the order they came, and held back while the window's frame clock has
// paused the window system's events for a frame. Showing the window with a new size in that
// pause makes GTK freeze the frame clock until an event confirms the size; GDK reads no event
// until the frame's paint, and the paint waits for the clock: the window stays unmapped for good.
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
