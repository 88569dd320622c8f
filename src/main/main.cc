// Lumora Studio: to understand the shell, start reading main().
//
// main builds the application context on a thread with a large stack, hands
// the command-line sign-in switches to their modes, chooses the panel address
// and the display name, and gives the webview host the context, the
// page-command dispatcher and the setup hook. The host's event loop then owns
// the main thread until the process ends.
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "host/host.h"
#include "host/platform.h"
#include "src/main/dispatch.h"
#include "src/main/fatal.h"
#include "src/main/launch.h"
#include "src/main/setup_hook.h"
#include "src/signin/cli_modes.h"
#include "src/signin/startup_signin.h"

namespace {

using lumora::context::AppContext;
using lumora::context::EmbeddedAssetTable;

struct ContextJob {
  EmbeddedAssetTable assets;
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context.emplace(lumora::context::build_app_context(std::move(job->assets)));
  return nullptr;
}

AppContext build_context_on_large_stack() {
  ContextJob job{EmbeddedAssetTable::build(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    lumora::shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// A write past a file size limit (ulimit -f) would end the whole process by
// SIGXFSZ, the device lock and every window with it. Caught by a handler that
// does nothing, each such write fails with EFBIG and is answered like any
// other write error. A handler, not SIG_IGN: programs we start get the
// default back when they begin.
void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  namespace shell = lumora::shell;
  namespace host = lumora::host;

  AppContext context = build_context_on_large_stack();

  const std::string& id = context.settings.identifier;
  (void)host::set_app_identity(std::u16string(id.begin(), id.end()));

  std::vector<std::string> args(argv, argv + argc);
  lumora::signin::run_signin_cli_modes(args);

  shell::set_webview_env_defaults();
  shell::LaunchSettings settings{shell::product_display_name(), shell::choose_panel_url(args)};

  // The start-up sign-in needs no window: it runs while the host opens the
  // web context, and the setup hook takes its address.
  auto start_url = std::make_shared<std::string>();
  std::string signin_panel_url = settings.panel_url;
  host::AppConfig config{
      std::move(context),
      shell::dispatch_page_command_once,
      [settings = std::move(settings), start_url](host::App& app) mutable {
        return shell::setup_hook(app, std::move(settings), std::move(*start_url));
      }};
  config.base64_args = shell::base64_command_args();
  config.prepare = [start_url, panel_url = std::move(signin_panel_url)] {
    *start_url = lumora::signin::resolve_start_url(panel_url);
  };
  host::Status status = host::run_app(std::move(config));
  shell::fatal("error while running pelko desktop shell: " + status.error());
}
