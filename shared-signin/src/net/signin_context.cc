/*
 * Bundles a new vault, the given folder, the lock wait and an HTTP client into one value.
 */
#include "shared-signin/src/net/signin_context.h"

namespace lumora::shared_signin {

SigninContext SigninContext::create(std::filesystem::path dir) {
  return SigninContext{SharedVault::create(), std::move(dir), std::chrono::milliseconds(3000),
                       signin_http_client()};
}

}  // namespace lumora::shared_signin
