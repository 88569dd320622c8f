// The settings of the shared sign-in: where the service calls go and which
// credential entry holds the record. The process-wide value starts from the
// build settings; tests point it at a local service, its CA and an entry of
// their own.
#pragma once

#include <string>

namespace lumora::shared_signin {

struct SigninSettings {
  std::string service_origin;      // https origin without a trailing slash
  std::string ca_file;             // empty: the system's trust store
  std::string credential_service;  // the entry's "service" attribute
};

// The build settings' values.
SigninSettings default_signin_settings();
SigninSettings signin_settings();
void set_signin_settings(SigninSettings settings);

}  // namespace lumora::shared_signin
