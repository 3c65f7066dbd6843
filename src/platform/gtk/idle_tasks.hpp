#pragma once

#include <functional>
#include <glib.h>
#include <unordered_set>

namespace nth::gtk {

// Work handed to the main loop to run once nothing of higher priority is waiting, in particular
// after GDK has finished a frame it has begun. Tasks still waiting when the owner goes are
// dropped, never run.
class IdleTasks {
  public:
    IdleTasks() = default;
    IdleTasks(const IdleTasks&) = delete;
    IdleTasks& operator=(const IdleTasks&) = delete;
    ~IdleTasks();

    void post(std::function<void()> work);

  private:
    struct Task;
    static gboolean run(gpointer task);
    static void drop(gpointer task);

    std::unordered_set<guint> waiting_;
};

} // namespace nth::gtk
