/*
 * Maps network failures to sign-in errors, and each error to the word that stands for it.
 */
#include "shared-signin/src/net/signin_error.h"

namespace lumora::shared_signin {

SigninError SigninError::from(NetError error) {
  switch (error) {
    case NetError::Refused:
      return refused();
    case NetError::Unavailable:
      return word_of("unavailable");
    case NetError::BadReply:
      break;
  }
  // BadReply arrives here, as would a value outside the enumeration.
  return word_of("bad-reply");
}

std::string SigninError::word() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::Refused:
      return "refused";
    case Kind::NoVault:
      return "no-vault";
    case Kind::Text:
      break;
  }
  return text;
}

}  // namespace lumora::shared_signin
