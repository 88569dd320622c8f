#include "src/main/splash_watchdog.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "src/gate/gate_commands.h"

namespace lumora::shell {

void splash_watchdog(host::Window main, host::App* app) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  // No check before the first wait: a page that is ready at once still gets
  // its splash for 1.5 s.
  std::this_thread::sleep_for(milliseconds(1500));
  // A main closed while hidden (its page closed it) ends the wait too: the
  // splash alone would keep the shell running with nothing to show.
  auto main_closed = [&main] { return main.valid() && !host::is_window_visible(main); };
  bool closed = false;
  while (!gate::page_ready() && duration_cast<seconds>(steady_clock::now() - t0).count() < 30) {
    if ((closed = main_closed())) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  // Read again: the page may have become ready after the last check.
  const char* reason = gate::page_ready() ? "page ready" : closed ? "main closed" : "timeout";
  std::string line = "splash: closed after " + std::to_string(elapsed) + " ms (" + reason + ")\n";
  std::fputs(line.c_str(), stderr);

  (void)host::show_window(main);
  (void)host::focus_window(main);
  if (app != nullptr) {
    if (auto splash = host::find_window(*app, "splash")) (void)host::close_window(*splash);
  }
}

}  // namespace lumora::shell
