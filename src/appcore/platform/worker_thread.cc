/*
 * Runs a closure on GIO's thread pool through a GTask that owns a heap copy of it and deletes it
 * with the task; returning TRUE makes GIO call done on the caller's main context.
 */
#include "platform/worker_thread.h"

#include <gio/gio.h>

namespace tamlo::platform::detail {

void runInThread(std::function<void()> work, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(nullptr, nullptr, done, data);
  g_task_set_task_data(task, new std::function<void()>(std::move(work)),
                       [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer taskData, GCancellable*) {
    (*static_cast<std::function<void()>*>(taskData))();
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace tamlo::platform::detail
