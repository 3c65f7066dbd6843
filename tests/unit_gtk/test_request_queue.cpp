/*
 * Tests RequestQueue, which runs posted callables from the default GLib main context one per turn
 * of the loop and can be held and released. postNamed posts callables that append a name to a log
 * captured by reference, so the log must outlive any work still pending. The tests check that
 * nothing runs inside post, that requests run in posting order and once each, and that hold stops
 * even requests already queued until release. They also check that a redraw source that is always
 * ready does not starve requests, that destroying the queue frees pending and held requests
 * without running them, and that a throwing request does not stop the next one.
 */
#include "platform/gtk/request_queue.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nth::gtk {
namespace {

// Never blocks; the loop stops once an iteration dispatches nothing.
void runPendingSources() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

using Log = std::vector<std::string>;

void postNamed(RequestQueue& queue, Log& log, std::initializer_list<const char*> names) {
    for (const char* name : names)
        queue.post([&log, name] { log.push_back(name); });
}

TEST(RequestQueue, RunsRequestsOnTheLoopInTheOrderPostedOnceEach) {
    Log log;
    RequestQueue queue;
    postNamed(queue, log, {"hide", "setSize", "setAlwaysOnTop", "show"});
    EXPECT_TRUE(log.empty()) << "nothing runs inside post()";
    runPendingSources();
    runPendingSources();
    EXPECT_EQ(log, (Log{"hide", "setSize", "setAlwaysOnTop", "show"}));
}

TEST(RequestQueue, NothingRunsWhileHeldAndTheRestFollowsTheRelease) {
    Log log;
    RequestQueue queue;
    postNamed(queue, log, {"hide", "setSize"});
    g_main_context_iteration(nullptr, FALSE); // one request per turn of the loop
    EXPECT_EQ(log, (Log{"hide"}));

    queue.hold(); // a frame paused the window system's events
    postNamed(queue, log, {"show"});
    runPendingSources();
    // While held, neither the queued setSize nor the newly posted show runs.
    EXPECT_EQ(log, (Log{"hide"}));

    queue.release();
    runPendingSources();
    // After release, the remaining requests run in posting order.
    EXPECT_EQ(log, (Log{"hide", "setSize", "show"}));
}

// A page that animates keeps a redraw source ready all the time; requests still get their turn.
TEST(RequestQueue, ABusyRedrawSourceDoesNotStarveRequests) {
    Log log;
    RequestQueue queue;
    // Returning G_SOURCE_CONTINUE keeps this source ready forever, so a full drain would never
    // end; the test uses at most 10 turns and removes the source before checking.
    guint redraw = g_idle_add_full(
        GDK_PRIORITY_REDRAW, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
        nullptr);
    postNamed(queue, log, {"show"});
    for (int turn = 0; turn < 10 && log.empty(); ++turn)
        g_main_context_iteration(nullptr, FALSE);
    g_source_remove(redraw);
    EXPECT_EQ(log, (Log{"show"}));
}

TEST(RequestQueue, RequestsStillWaitingWhenTheQueueGoesAreDroppedAndFreed) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    {
        RequestQueue queue;
        queue.post([&ran, captured] { ran = true; });
        queue.hold();
        queue.post([&ran, captured] { ran = true; });
        // One reference is the test's; each posted request holds another, whether or not the queue
        // is held.
        EXPECT_EQ(captured.use_count(), 3);
    }
    EXPECT_EQ(captured.use_count(), 1);
    runPendingSources();
    // The requests were freed with the queue, so a later drain runs nothing.
    EXPECT_FALSE(ran);
}

TEST(RequestQueue, ARequestThatThrowsStopsNeitherTheLoopNorTheNextRequest) {
    Log log;
    RequestQueue queue;
    queue.post([] { throw std::runtime_error("lost"); });
    postNamed(queue, log, {"next"});
    runPendingSources();
    EXPECT_EQ(log, (Log{"next"}));
}

} // namespace
} // namespace nth::gtk
