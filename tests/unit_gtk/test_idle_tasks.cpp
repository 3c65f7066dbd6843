/*
 * Tests IdleTasks, which runs posted callables from the default GLib main context.
 * runPendingSources iterates that context without blocking until no source is ready, so every task
 * posted before it has run. addIdle adds a plain idle source at a chosen priority that logs a
 * name, so a task's turn can be compared with GDK's event and redraw priorities. The tests cover
 * that ordering, posting order, single execution, dropping of tasks that are still waiting, and
 * survival of a throwing task.
 */
#include "platform/gtk/idle_tasks.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nth::gtk {
namespace {

// FALSE means never block; the loop ends on the first iteration that dispatched nothing.
void runPendingSources() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The Entry is freed by the destroy notify when the source is removed, which happens after its
// single run because the callback returns G_SOURCE_REMOVE.
guint addIdle(int priority, std::vector<std::string>& log, std::string name) {
    struct Entry {
        std::vector<std::string>* log;
        std::string name;
    };
    return g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            auto* entry = static_cast<Entry*>(data);
            entry->log->push_back(entry->name);
            return G_SOURCE_REMOVE;
        },
        new Entry{&log, std::move(name)}, [](gpointer data) { delete static_cast<Entry*>(data); });
}

// GDK pauses the window system's events when a frame starts and resumes them in the frame's
// paint, which runs at redraw priority; a task must never run in between.
TEST(IdleTasks, RunAfterAFramesPaintThatIsAlreadyWaiting) {
    // The task is posted before both sources yet runs after the redraw-priority paint, so tasks
    // wait behind redraw-priority work.
    std::vector<std::string> log;
    IdleTasks tasks;
    tasks.post([&] { log.push_back("request"); });
    addIdle(GDK_PRIORITY_REDRAW, log, "paint");
    addIdle(GDK_PRIORITY_EVENTS, log, "event");
    runPendingSources();
    EXPECT_EQ(log, (std::vector<std::string>{"event", "paint", "request"}));
}

TEST(IdleTasks, RunInTheOrderPostedAndOnlyOnce) {
    std::vector<std::string> log;
    IdleTasks tasks;
    for (const char* name : {"hide", "setSize", "setAlwaysOnTop", "show"})
        tasks.post([&log, name] { log.push_back(name); });
    runPendingSources();
    // A second drain shows that no task runs twice.
    runPendingSources();
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "setSize", "setAlwaysOnTop", "show"}));
}

TEST(IdleTasks, TasksStillWaitingWhenTheOwnerGoesAreDroppedAndFreed) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    {
        IdleTasks tasks;
        tasks.post([&ran, captured] { ran = true; });
        // A count of 2 means the IdleTasks holds a copy of the callable; 1 after the scope proves
        // the callable was freed without running.
        EXPECT_EQ(captured.use_count(), 2);
    }
    EXPECT_EQ(captured.use_count(), 1);
    runPendingSources();
    EXPECT_FALSE(ran);
}

TEST(IdleTasks, ATaskThatThrowsStopsNeitherTheLoopNorTheNextTask) {
    bool nextRan = false;
    IdleTasks tasks;
    tasks.post([] { throw std::runtime_error("lost"); });
    tasks.post([&] { nextRan = true; });
    runPendingSources();
    // The throw is contained, and the next task still runs in the same drain.
    EXPECT_TRUE(nextRan);
}

} // namespace
} // namespace nth::gtk
