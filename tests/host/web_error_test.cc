/*
 * Checks, against tables of fixed values, how load errors from GLib and WebKitGTK become the
 * status numbers of the shell. One function takes an error's domain and code, the other a set of
 * certificate flags; neither check needs a window or a network.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "host/host.h"

namespace {

TEST(WebErrorStatus, LoadErrorsMapToTheShellsNumbers) {
  // Codes are numbered anew in each domain, so the domain and code pick the status together.
  // Status 0 is the answer for the codes without a number of their own and for a domain that is
  // not known.
  const struct {
    GQuark domain;
    int code;
    int status;
  } cases[] = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, 0},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 0},
      // A download or a policy stop ends the load without failing it.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, 14},
      // mailto:, tel: and unknown schemes: the view does not show them, the page stays.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FAILED, 0},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 0},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, 0},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, 0},
      {g_quark_from_static_string("some-other-domain"), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
    EXPECT_EQ(lumora::host::web_error_status(c.domain, c.code), c.status);
  }
}

TEST(WebErrorStatus, CertificateFlagsPickTheFirstMatchingNumber) {
  // Both flags are set, but the identity flag is looked at before the expiry flag, so the answer
  // is 1 and not 2.
  EXPECT_EQ(lumora::host::tls_error_status(G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED), 1);
  EXPECT_EQ(lumora::host::tls_error_status(G_TLS_CERTIFICATE_EXPIRED), 2);
  EXPECT_EQ(lumora::host::tls_error_status(G_TLS_CERTIFICATE_REVOKED), 4);
  EXPECT_EQ(lumora::host::tls_error_status(G_TLS_CERTIFICATE_UNKNOWN_CA), 5);
}

}  // namespace
