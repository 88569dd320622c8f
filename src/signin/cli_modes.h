#pragma once

#include <string>
#include <vector>

namespace lumora::signin {

// "--pelko-signin-state" and "--pelko-signout": print the answer and end the
// process. Returns only when neither switch is in args.
void run_signin_cli_modes(const std::vector<std::string>& args);

}  // namespace lumora::signin
