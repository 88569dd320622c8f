// A body's kind decides how its call is answered: one answer per call,
// whether the body returns it, answers later from another thread, tries to
// answer twice, or drops its responder.
#include "src/commands/body.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/testing.h"

namespace lumora::commands {
namespace {

Answer returns_value(const host::Invoke&) { return Json("now"); }
Answer returns_error(const host::Invoke&) { return host::fail("refused"); }

void answers_from_a_thread(host::Invoke, Responder respond) {
  std::thread([respond = std::move(respond)]() mutable { respond(Json("later")); }).detach();
}

void answers_twice(host::Invoke, Responder respond) {
  respond(Json("first"));
  respond(host::fail("second"));
}

// Keeps the call: its arguments go with it to the thread, its reply does not.
void keeps_the_call(host::Invoke call, Responder respond) {
  std::thread([call = std::move(call), respond = std::move(respond)]() mutable {
    respond(call.reply ? host::fail("the call kept its reply") : Answer(call.args.value("x", Json())));
  }).detach();
}

void keeps_the_call_and_drops_its_responder(host::Invoke, Responder) {}

void drops_its_responder(host::Invoke, Responder) {}

void drops_it_on_a_thread(host::Invoke, Responder respond) {
  std::thread([respond = std::move(respond)] {}).detach();
}

std::string shown(const Answer& answer) {
  return answer ? "value " + answer->dump() : "error " + answer.error();
}

TEST(Body, EveryKindAnswersExactlyOnce) {
  const struct {
    const char* what;
    Body body;
    Answer expected;
  } cases[] = {
      {"returned value", returns_value, Json("now")},
      {"returned error", returns_error, host::fail("refused")},
      {"later, from a thread", answers_from_a_thread, Json("later")},
      {"twice", answers_twice, Json("first")},
      {"responder dropped", drops_its_responder, host::fail("command ended without an answer")},
      {"dropped on a thread", drops_it_on_a_thread, host::fail("command ended without an answer")},
      {"keeping the call, from a thread", keeps_the_call, Json("arg")},
      {"keeping the call, responder dropped", keeps_the_call_and_drops_its_responder,
       host::fail("command ended without an answer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answers = host::answers_when_done(c.body, "cmd", Json{{"x", "arg"}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(shown(answers.front()), shown(c.expected));
  }
}

}  // namespace
}  // namespace lumora::commands
