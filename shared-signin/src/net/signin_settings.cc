#include "shared-signin/src/net/signin_settings.h"

#include <mutex>

#include "build_settings.h"

namespace lumora::shared_signin {

namespace {

std::mutex g_mutex;

SigninSettings& slot() {
  static SigninSettings settings = default_signin_settings();
  return settings;
}

}  // namespace

SigninSettings default_signin_settings() {
  return SigninSettings{build::service_origin, {}, build::signin_credential_service};
}

SigninSettings signin_settings() {
  std::lock_guard guard(g_mutex);
  return slot();
}

void set_signin_settings(SigninSettings settings) {
  std::lock_guard guard(g_mutex);
  slot() = std::move(settings);
}

}  // namespace lumora::shared_signin
