// The floor under a bridge call's extra time: the round trip UI thread -> core loop -> UI thread
// that every call makes, with the shell's own posting (the core loop's queue and the GLib main
// context), the same with the UI thread waiting for the reply instead of sleeping, and the main
// loop's own dispatch with no thread to wake. Prints the median and p99 of each in microseconds;
// run it under the CPU lock on a quiet machine.
// Usage: thread_hop [round trips] (default 20000)
#include <glib.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/ReplyHandoff.h"
#include "core/Runtime.h"
#include "platform/gtk/MainThread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Series {
  const char* name;
  std::vector<double> us;
};

void print(Series& s) {
  std::sort(s.us.begin(), s.us.end());
  const auto at = [&](double q) { return s.us[std::min(s.us.size() - 1, static_cast<size_t>(s.us.size() * q))]; };
  std::printf("%-44s median %7.2f us  p99 %7.2f us  (%zu round trips)\n", s.name, at(0.5), at(0.99), s.us.size());
}

// Runs `count` round trips one after the other, each started by `once` with the callback that
// ends it; returns when all are done.
template <class Once>
void run(Series& s, int count, Once once) {
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  s.us.reserve(count);
  struct State {
    Series* s;
    int left;
    Clock::time_point t0;
    GMainLoop* loop;
    Once once;
    void next() {
      t0 = Clock::now();
      once([this] {
        s->us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (--left == 0) {
          g_main_loop_quit(loop);
        } else {
          // The next one starts from the main loop, not from inside this one.
          g_idle_add_once([](gpointer self) { static_cast<State*>(self)->next(); }, this);
        }
      });
    }
  } state{&s, count, {}, loop, once};
  g_idle_add_once([](gpointer self) { static_cast<State*>(self)->next(); }, &state);
  g_main_loop_run(loop);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  auto& rt = kv::Runtime::instance();
  rt.setUiPoster([](std::function<void()> fn) { kv::gtk::invokeOnMainThread(std::move(fn)); });
  // A pending timer makes the core loop sleep in its reactor, as it does in the shell (which
  // always has sockets and timers), rather than on a condition variable.
  boost::asio::steady_timer idle(rt.loop(), std::chrono::hours(1));
  idle.async_wait([](const boost::system::error_code&) {});
  rt.startCoreThread();

  // What a call adds: the UI thread hands it to the core loop, which hands the reply back.
  Series hop{"UI -> core loop -> UI (both asleep between)", {}};
  run(hop, count, [&rt](auto done) { rt.postToCore([&rt, done] { rt.postToUi(done); }); });
  // The same, the UI thread waiting a while for the reply instead of sleeping in its main loop.
  Series wait{"UI -> core loop -> UI (UI waits up to 100 us)", {}};
  run(wait, count, [&rt](auto done) {
    auto handoff = std::make_shared<kv::ReplyHandoff>();
    rt.postToCore([&rt, handoff, done] {
      if (!handoff->offer({true, {}})) rt.postToUi(done);
    });
    if (handoff->await(std::chrono::microseconds(100))) done();
  });
  // A post to the UI thread from itself: the main loop's own dispatch, with no thread to wake.
  Series self{"UI -> UI (main loop dispatch only)", {}};
  run(self, count, [](auto done) {
    auto* job = new decltype(done)(std::move(done));
    g_idle_add_once(
        [](gpointer p) {
          std::unique_ptr<decltype(done)> d(static_cast<decltype(done)*>(p));
          (*d)();
        },
        job);
  });

  std::printf("load: ");
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  print(hop);
  print(wait);
  print(self);
  boost::asio::post(rt.loop(), [&idle] { idle.cancel(); });
  rt.stopCoreThread();
  return 0;
}
