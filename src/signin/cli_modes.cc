#include "src/signin/cli_modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/signin_context.h"
#include "shared-signin/src/net/signin_folder.h"

namespace lumora::signin {

namespace {

namespace ss = lumora::shared_signin;

[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  std::exit(code);
}

}  // namespace

void run_signin_cli_modes(const std::vector<std::string>& args) {
  const auto has = [&](const char* flag) { return std::ranges::find(args, flag) != args.end(); };
  const bool sign_out = has("--pelko-signout");
  const bool state = has("--pelko-signin-state");
  if (!state && !sign_out) return;

  const ss::SigninContext context = ss::SigninContext::create(ss::signin_dir());
  if (state) {
    // A store that fails is reported as signed out, like no record.
    const auto record = context.vault.load();
    const bool signed_in = record.has_value() && record->has_value();
    finish(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"), 0);
  }
  const auto outcome = ss::sign_out_everywhere(context);
  if (!outcome) finish(stderr, "shared sign-in: sign-out failed (" + outcome.error().word() + ")", 2);
  finish(stdout,
         std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")", 0);
}

}  // namespace lumora::signin
