// The credential entry that holds the shared record: one Secret Service item
// in the default collection, matched on service and username only.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shared-signin/src/net/record.h"

namespace lumora::shared_signin {

struct SharedVault {
  std::string service;  // signin_credential_service (from the sign-in settings)
  std::string account;  // "shared"

  // The pair every shell of the maker uses.
  static SharedVault create();

  // A valid record, none (no entry, or stored text that is not a valid
  // record), or the store's error text. A locked or unreachable store is an
  // error, never none.
  std::expected<std::optional<SharedRecord>, std::string> load() const;
  // Replaces the entry's secret with text (the record's stored text).
  std::expected<void, std::string> store(const std::string& text) const;
  // Deletes the entry; success when it was missing. On success no matching
  // item is left.
  std::expected<void, std::string> clear() const;

  // The raw secret text: none for a missing entry. Used by load.
  std::expected<std::optional<std::string>, std::string> read_secret() const;
};

}  // namespace lumora::shared_signin
