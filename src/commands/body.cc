#include "src/commands/body.h"

#include <utility>

namespace lumora::commands {

Responder::Responder(std::shared_ptr<host::detail::ReplySlot> reply) { reply_.reply = std::move(reply); }

void Responder::operator()(Answer answer) {
  host::reply_to_page(reply_, std::move(answer));
  reply_.reply.reset();
}

void Body::operator()(host::Invoke call) const {
  if (now_ != nullptr) {
    Answer answer = now_(call);
    host::reply_to_page(call, std::move(answer));
    return;
  }
  // The body keeps the call's reply only inside its responder.
  Responder respond(std::move(call.reply));
  later_(std::move(call), std::move(respond));
}

}  // namespace lumora::commands
