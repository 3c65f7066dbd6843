#include "platform/gtk/idle_tasks.hpp"

namespace nth::gtk {

struct IdleTasks::Task {
    IdleTasks* owner;
    guint source = 0;
    std::function<void()> work;
};

IdleTasks::~IdleTasks() {
    for (guint source : waiting_)
        g_source_remove(source); // frees its task through drop()
}

void IdleTasks::post(std::function<void()> work) {
    auto* task = new Task{this, 0, std::move(work)};
    task->source =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &IdleTasks::run, task, &IdleTasks::drop);
    waiting_.insert(task->source);
}

gboolean IdleTasks::run(gpointer data) {
    auto* task = static_cast<Task*>(data);
    task->owner->waiting_.erase(task->source);
    try {
        task->work();
    } catch (...) {
        // Nothing may unwind into GLib; a task that fails has already said so to its caller
        // or has nobody to tell.
    }
    return G_SOURCE_REMOVE;
}

void IdleTasks::drop(gpointer data) {
    delete static_cast<Task*>(data);
}

} // namespace nth::gtk
