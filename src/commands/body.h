// What every command body is and how it answers. A body either returns its
// answer, which the caller hands to the page, or gets a responder to answer
// with later. Either way the page hears exactly one answer per call, by the
// body's type rather than by care.
#pragma once

#include <memory>

#include "host/host.h"

namespace lumora::commands {

using Answer = host::Result<Json>;

// The one answer of a call that is answered later, from any thread. Move-only;
// only its first use answers. One dropped unanswered lets go of the call's
// reply, and the host then answers the page with its error for a call that
// ended without an answer.
class Responder {
 public:
  explicit Responder(std::shared_ptr<host::detail::ReplySlot> reply);
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void operator()(Answer answer);

 private:
  host::Invoke reply_;  // holds only the reply of the call
};

// A body that answers when it returns.
using AnswerNow = Answer (*)(const host::Invoke& call);
// A body that answers later through its responder. It gets the call itself
// (its reply is in the responder), so arguments it hands to another thread
// move instead of being copied.
using AnswerLater = void (*)(host::Invoke call, Responder respond);

// A body of either kind, called as the dispatcher calls it.
class Body {
 public:
  constexpr Body(AnswerNow body) : now_(body) {}
  constexpr Body(AnswerLater body) : later_(body) {}

  // Runs the body on this thread; the call is answered exactly once.
  void operator()(host::Invoke call) const;

 private:
  AnswerNow now_ = nullptr;
  AnswerLater later_ = nullptr;
};

}  // namespace lumora::commands
