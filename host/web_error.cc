// WebKitGTK load errors as the web error status numbers the shell speaks.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "host/host.h"

namespace lumora::host {
namespace {
constexpr int kUnknown = 0;
constexpr int kCertificateCommonNameIncorrect = 1;
constexpr int kCertificateExpired = 2;
constexpr int kCertificateRevoked = 4;
constexpr int kCertificateInvalid = 5;
constexpr int kTimeout = 7;
constexpr int kConnectionReset = 10;
constexpr int kCannotConnect = 12;
constexpr int kHostNameNotResolved = 13;
constexpr int kOperationCanceled = 14;
constexpr int kAuthenticationRequired = 17;
constexpr int kProxyAuthenticationRequired = 18;
}  // namespace

int web_error_status(std::uint32_t domain_quark, int code) {
  GQuark domain = static_cast<GQuark>(domain_quark);
  if (domain == WEBKIT_NETWORK_ERROR) {
    return code == WEBKIT_NETWORK_ERROR_CANCELLED ? kOperationCanceled : kUnknown;
  }
  // A download, a policy decision or an address the view does not show itself
  // (mailto:, tel:, any unknown scheme) stops the load; nothing failed, and
  // the page stays as it was.
  if (domain == WEBKIT_POLICY_ERROR) {
    return (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ||
            code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)
               ? kOperationCanceled
               : kUnknown;
  }
  if (domain == WEBKIT_PLUGIN_ERROR) {
    return code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD ? kOperationCanceled : kUnknown;
  }
  if (domain == G_RESOLVER_ERROR) {
    return (code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE)
               ? kHostNameNotResolved
               : kUnknown;
  }
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED: return kOperationCanceled;
      case G_IO_ERROR_CONNECTION_REFUSED: return kCannotConnect;
      case G_IO_ERROR_TIMED_OUT: return kTimeout;
      case G_IO_ERROR_CONNECTION_CLOSED: return kConnectionReset;
      default: return kUnknown;
    }
  }
  // Only a refused certificate is a certificate error; a failed handshake is not.
  if (domain == G_TLS_ERROR) return code == G_TLS_ERROR_BAD_CERTIFICATE ? kCertificateInvalid : kUnknown;
  return kUnknown;
}

int tls_error_status(std::uint32_t certificate_flags) {
  auto flags = static_cast<GTlsCertificateFlags>(certificate_flags);
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return kCertificateCommonNameIncorrect;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return kCertificateExpired;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return kCertificateRevoked;
  return kCertificateInvalid;
}

std::optional<int> http_error_status(unsigned http_status) {
  // Client and server errors; the engine follows redirects itself, and any
  // other answer is a page.
  if (http_status < 400 || http_status > 599) return std::nullopt;
  if (http_status == 401) return kAuthenticationRequired;
  if (http_status == 407) return kProxyAuthenticationRequired;
  return kUnknown;
}

}  // namespace lumora::host
