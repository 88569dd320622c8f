/*
 * Ties a watch to one document of a web view by remembering how many documents the view had
 * committed. The first watch on a view attaches a shared PageLife whose signal handlers keep it up
 * to date; later watches reuse it. A watch then compares its number with the live atomics, so
 * asking needs no trip to the main thread.
 */
#include "host/caller_watch.h"

#include <webkit2/webkit2.h>

#include <atomic>

namespace lumora::host {
namespace detail {

// Kept on the web view; counts the documents it has committed.
struct PageLife {
  std::atomic<std::uint64_t> document{0};
  std::atomic<bool> gone{false};
};

}  // namespace detail

namespace {

using detail::PageLife;

constexpr const char* kLifeKey = "lumora-page-life";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageLife*>(data)->document.fetch_add(1);
}

void on_view_destroy(GtkWidget*, gpointer data) { static_cast<PageLife*>(data)->gone.store(true); }

void drop_life(gpointer data) {
  auto* held = static_cast<std::shared_ptr<PageLife>*>(data);
  (*held)->gone.store(true);
  delete held;
}

// Main thread. Made on first use; its handlers go with the view.
std::shared_ptr<PageLife> life_of(WebKitWebView* view) {
  if (auto* held = static_cast<std::shared_ptr<PageLife>*>(g_object_get_data(G_OBJECT(view), kLifeKey))) {
    return *held;
  }
  auto life = std::make_shared<PageLife>();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), life.get());
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), life.get());
  // The view owns this reference until it is finalized, which keeps the raw pointer given to the
  // handlers alive; watches may hold the PageLife longer.
  g_object_set_data_full(G_OBJECT(view), kLifeKey, new std::shared_ptr<PageLife>(life), drop_life);
  return life;
}

}  // namespace

bool CallerWatch::waiting() const {
  if (!life_) return true;
  // A watch taken at count 3 ends when a reload commits and makes it 4.
  return !life_->gone.load() && life_->document.load() == document_;
}

CallerWatch watch_caller(const Invoke& call) {
  if (!call.window.valid()) return {};
  auto closed = std::make_shared<PageLife>();
  closed->gone.store(true);
  CallerWatch watch(std::move(closed), 0);  // not waiting unless the view is there
  (void)with_platform_webview(call.window, [&watch](GtkWindow*, WebKitWebView* view) {
    if (!view) return;
    auto life = life_of(view);
    const std::uint64_t document = life->document.load();
    watch = CallerWatch(std::move(life), document);
  });
  return watch;
}

}  // namespace lumora::host
