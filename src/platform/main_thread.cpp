#include "platform/main_thread.h"

#include <thread>

#include <glib.h>

namespace tallowen {
namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id main_thread_id = std::this_thread::get_id();

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    // An idle source of the default context, never g_main_context_invoke():
    // that runs the work on the calling thread whenever the main loop is
    // not running at that moment.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy_work);
}

}  // namespace tallowen
