#pragma once
// The one way to reach the GTK main thread from elsewhere.

#include <glib.h>

#include <functional>
#include <utility>

namespace kestrova::window {

// Runs `fn` on the GTK main thread: at once when called on the thread that runs the main loop, otherwise from
// the main loop soon after (never on the calling thread, even when the loop is not running). Callable from
// any thread; never blocks. The function, and what it holds, is destroyed on the main thread.
inline void on_main_thread(std::function<void()> fn) {
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) {
    fn();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main_context);
  g_source_unref(source);
}

}  // namespace kestrova::window
