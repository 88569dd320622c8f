// Why a sign-in operation failed, as the one word that the page, the log and
// the command line all show.
#pragma once

#include <cstdint>
#include <string>

#include "shared-signin/src/net/service_calls.h"

namespace lumora::shared_signin {

struct SigninError {
  enum class Kind : std::uint8_t { Busy = 0, Refused = 1, NoVault = 2, Text = 3 };
  Kind kind = Kind::Busy;
  std::string text;  // the word itself for Text: "bad-token", "bad-ticket", "unavailable", "bad-reply"

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError word_of(std::string word) { return {Kind::Text, std::move(word)}; }
  // Refused -> Refused, Unavailable -> "unavailable", BadReply -> "bad-reply".
  static SigninError from(NetError error);

  // "busy", "refused", "no-vault" or the text.
  std::string word() const;

  bool operator==(const SigninError&) const = default;
};

}  // namespace lumora::shared_signin
