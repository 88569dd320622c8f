// What every sign-in operation is given: built for one operation, then dropped.
#pragma once

#include <chrono>
#include <filesystem>

#include "shared-signin/src/net/http_client.h"
#include "shared-signin/src/net/vault.h"

namespace lumora::shared_signin {

struct SigninContext {
  SharedVault vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout{3000};
  SigninHttpClient client;

  // The vault of the build settings, dir, 3 s and the sign-in client.
  static SigninContext create(std::filesystem::path dir);
};

}  // namespace lumora::shared_signin
