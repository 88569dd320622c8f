/*
 * Runs the four calls to the sign-in service against a local test server and checks how answers
 * are sorted into success, Refused, Unavailable or BadReply. The usual path is that with_knob
 * writes the wanted answer into the server's state, the call is made through a client set up for
 * that server, and outcome turns the result into a word to compare. The logout is judged by what
 * it leaves at the server instead. Further tests look at the requests received and at late bodies,
 * unknown certificates and a server that is gone. Each test starts its own server, so state is
 * shared only within a test.
 */
#include "shared-signin/src/net/service_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/shared-signin/support.h"

namespace {

using namespace lumora::shared_signin;
using lumora::test::json;
using lumora::test::TestService;

// with_knob registers this token for user u_1, which is what makes the service's own handling
// accept it.
const std::string kAccess = "at_valid_access_token";

// The switch has no default, so a compiler can warn when NetError gains a value.
const char* name_of(NetError e) {
  switch (e) {
    case NetError::Refused:
      return "Refused";
    case NetError::Unavailable:
      return "Unavailable";
    case NetError::BadReply:
      return "BadReply";
  }
  return "?";
}

// Folds a result into one word so that a table can hold successes and errors in the same column.
// The value is dropped here and has to be checked separately.
template <class T>
std::string outcome(const std::expected<T, NetError>& r) {
  return r ? "ok" : name_of(r.error());
}

// One answer of the service, set through its state file, and what the call makes of it.
struct Knob {
  std::string name;
  json endpoint;  // the knobs of the call's path; null: the service's own handling
  std::string expected;
};

// Reads the state, changes it and writes it back, which keeps the tokens and tickets recorded so
// far. The endpoints object is replaced, not merged, so only one path is overridden at a time. A
// null endpoint removes every override and leaves the path unused, which is why some tests pass an
// empty path just to register the access token.
void with_knob(const TestService& service, const std::string& path, const json& endpoint) {
  json state = service.state();
  state["access_tokens"][kAccess] = "u_1";
  if (endpoint.is_null()) {
    state.erase("endpoints");
  } else {
    state["endpoints"] = json{{path, endpoint}};
  }
  service.set_state(state);
}

// The status is judged before the body: the 401 row carries a good ticket and still gives Refused.
// 401 and 403 are refusals, other failing statuses and a dropped connection are Unavailable, and
// BadReply is left for a success status without a usable ticket. A ticket needs 16 bytes, so 15
// fail.
TEST(ServiceCalls, MintTicketOutcomes) {
  TestService service;
  const Knob knobs[] = {
      {"the service's own ticket", nullptr, "ok"},
      {"401 with a body", {{"status", 401}, {"json", {{"ticket", std::string(20, 't')}}}}, "Refused"},
      {"403", {{"status", 403}}, "Refused"},
      {"500", {{"status", 500}}, "Unavailable"},
      {"404", {{"status", 404}}, "Unavailable"},
      {"400", {{"status", 400}}, "Unavailable"},
      {"302", {{"status", 302}}, "Unavailable"},
      {"ticket of 16 bytes", {{"json", {{"ticket", std::string(16, 't')}}}}, "ok"},
      {"ticket of 15 bytes", {{"json", {{"ticket", std::string(15, 't')}}}}, "BadReply"},
      {"ticket a number", {{"json", {{"ticket", 1234567890123456789}}}}, "BadReply"},
      {"no ticket", {{"json", {{"other", std::string(20, 't')}}}}, "BadReply"},
      {"an array", {{"json", json::array({std::string(20, 't')})}}, "BadReply"},
      {"empty 200 body", {{"body", ""}}, "BadReply"},
      {"an HTML page", {{"body", "<html><body>hi</body></html>"}, {"content_type", "text/html"}}, "BadReply"},
      {"cut-off JSON", {{"body", "{\"ticket\":\"tttttttttttttttttttt"}}, "BadReply"},
      {"two JSON values", {{"body", "{\"ticket\":\"tttttttttttttttttttt\"} {}"}}, "BadReply"},
      {"byte-order mark before the JSON", {{"body", "\xEF\xBB\xBF{\"ticket\":\"tttttttttttttttttttt\"}"}}, "BadReply"},
      {"white space around the JSON", {{"body", " \r\n{\"ticket\":\"tttttttttttttttttttt\"}\n\t"}}, "ok"},
      {"201 with a ticket", {{"status", 201}, {"json", {{"ticket", std::string(16, 't')}}}}, "ok"},
      {"connection dropped", {{"drop", true}}, "Unavailable"},
  };
  for (const auto& k : knobs) {
    SCOPED_TRACE(k.name);
    with_knob(service, "/api/sso/ticket", k.endpoint);
    const auto ticket = mint_ticket(service.client(), kAccess);
    EXPECT_EQ(outcome(ticket), k.expected);
    // Only a ticket the service issued itself can be found in its state; those from prepared
    // answers were never recorded there.
    if (ticket && k.endpoint.is_null()) EXPECT_TRUE(service.state()["tickets"].contains(*ticket));
  }
  with_knob(service, "/api/sso/ticket", nullptr);
  EXPECT_EQ(outcome(mint_ticket(service.client(), "at_unknown")), "Refused");
}

// A session needs a user object with a non-empty text id, and both tokens as text. The tokens
// themselves may be empty.
TEST(ServiceCalls, ClientSessionOutcomes) {
  TestService service;
  // A discarded argument leaves its key out of the body, while a null one is written as JSON null.
  // This keeps "no token" and "token null" apart as two different answers.
  const auto reply = [](json user, json token, json refresh) {
    json body = json::object();
    if (!user.is_discarded()) body["user"] = user;
    if (!token.is_discarded()) body["token"] = token;
    if (!refresh.is_discarded()) body["refreshToken"] = refresh;
    return json{{"json", body}};
  };
  const json none(json::value_t::discarded);
  const Knob knobs[] = {
      {"full session", reply({{"id", "u_7"}}, "at_x", "rt_x"), "ok"},
      {"empty tokens", reply({{"id", "u_7"}}, "", ""), "ok"},
      {"user a string", reply("u_7", "at_x", "rt_x"), "BadReply"},
      {"empty user id", reply({{"id", ""}}, "at_x", "rt_x"), "BadReply"},
      {"user id a number", reply({{"id", 7}}, "at_x", "rt_x"), "BadReply"},
      {"no user", reply(none, "at_x", "rt_x"), "BadReply"},
      {"no token", reply({{"id", "u_7"}}, none, "rt_x"), "BadReply"},
      {"token null", reply({{"id", "u_7"}}, nullptr, "rt_x"), "BadReply"},
      {"no refreshToken", reply({{"id", "u_7"}}, "at_x", none), "BadReply"},
      {"401", {{"status", 401}}, "Refused"},
      {"500", {{"status", 500}}, "Unavailable"},
  };
  for (const auto& k : knobs) {
    SCOPED_TRACE(k.name);
    with_knob(service, "/api/sso/client-session", k.endpoint);
    // Any ticket text will do, since the prepared answer replaces the service's own check.
    const auto session = client_session(service.client(), "tk_any_ticket_value");
    EXPECT_EQ(outcome(session), k.expected);
    if (session) {
      EXPECT_EQ(session->user_id, "u_7");
      // k.endpoint is const, and nlohmann's operator[] must not be given a missing key on a const
      // value. A row that expects "ok" therefore has to contain both tokens.
      EXPECT_EQ(session->token, k.endpoint["json"]["token"]);
      EXPECT_EQ(session->refresh_token, k.endpoint["json"]["refreshToken"]);
    }
  }

  // Through the service's own ticket: one use only.
  with_knob(service, "/api/sso/client-session", nullptr);
  // kAccess belongs to u_1, so the user has to survive the way from access token through ticket to
  // session.
  const auto ticket = mint_ticket(service.client(), kAccess);
  ASSERT_TRUE(ticket);
  const auto session = client_session(service.client(), *ticket);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u_1");
  EXPECT_EQ(service.state()["refresh_tokens"][session->refresh_token], "u_1");
  EXPECT_EQ(outcome(client_session(service.client(), *ticket)), "Refused");
}

TEST(ServiceCalls, RefreshOutcomes) {
  TestService service;
  const Knob knobs[] = {
      {"both tokens", {{"json", {{"token", "at_n"}, {"refreshToken", "rt_n"}}}}, "ok"},
      {"both empty", {{"json", {{"token", ""}, {"refreshToken", ""}}}}, "ok"},
      {"no refreshToken", {{"json", {{"token", "at_n"}}}}, "BadReply"},
      {"token a number", {{"json", {{"token", 5}, {"refreshToken", "rt_n"}}}}, "BadReply"},
      {"403", {{"status", 403}}, "Refused"},
      {"503", {{"status", 503}}, "Unavailable"},
  };
  for (const auto& k : knobs) {
    SCOPED_TRACE(k.name);
    with_knob(service, "/api/auth/refresh", k.endpoint);
    const auto refreshed = refresh_session(service.client(), "rt_old_refresh_token");
    EXPECT_EQ(outcome(refreshed), k.expected);
    if (refreshed) EXPECT_EQ(refreshed->refresh_token, k.endpoint["json"]["refreshToken"]);
  }
  with_knob(service, "/api/auth/refresh", nullptr);
  // The rows above got prepared answers, so this token was never registered, and the service's own
  // handling refuses it.
  EXPECT_EQ(outcome(refresh_session(service.client(), "rt_old_refresh_token")), "Refused");
  lumora::test::add_refresh_token(service, "u_1", "rt_known_refresh_token");
  const auto refreshed = refresh_session(service.client(), "rt_known_refresh_token");
  ASSERT_TRUE(refreshed);
  // The new token must be on record at the service for the same user as the old one.
  EXPECT_EQ(service.state()["refresh_tokens"][refreshed->refresh_token], "u_1");
}

// Bodies are compared as exact text, so key order and escaping count. Only the ticket request has
// an Authorization header; the other three carry their ticket or refresh token in the body.
TEST(ServiceCalls, RequestsOnTheWire) {
  TestService service;
  with_knob(service, "", nullptr);
  lumora::test::add_refresh_token(service, "u_1", "rt_known_refresh_token");
  (void)mint_ticket(service.client(), " " + kAccess);  // blanks go into the header unchanged
  (void)client_session(service.client(), "tk_\"quoted\"");
  (void)refresh_session(service.client(), "rt_known_refresh_token");
  post_logout(service.client(), "rt_known_refresh_token");

  const auto requests = service.requests();
  // Stops the test before the loop below could index past the end of a shorter list.
  ASSERT_EQ(requests.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"/api/sso/ticket", R"({"panel":"vesk-desktop"})"},
      {"/api/sso/client-session", R"({"ticket":"tk_\"quoted\""})"},
      {"/api/auth/refresh", R"({"refreshToken":"rt_known_refresh_token"})"},
      {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"rt_known_refresh_token"})"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], expected[i].first);
    EXPECT_EQ(requests[i]["body"], expected[i].second);
    EXPECT_EQ(requests[i]["content_type"], "application/json");
    EXPECT_EQ(requests[i]["user_agent"], "PelkoDesktop-Signin/0.1.0");
    if (i == 0) {
      // The blank after "Bearer" and the token's own leading blank make two; a trimmed token would
      // leave one.
      EXPECT_EQ(requests[i]["authorization"], "Bearer  " + kAccess);
    } else {
      EXPECT_TRUE(requests[i]["authorization"].is_null());
    }
  }
  // The logout really revoked the token at the service.
  EXPECT_FALSE(service.state()["refresh_tokens"].contains("rt_known_refresh_token"));
}

// The logout's reply is dropped unread: the call ends at the status, so a
// body that never comes cannot keep the device lock held. The client's own
// time-out is an hour here, so only stopping at the status ends the call.
TEST(ServiceCalls, LogoutEndsAtTheStatusWithoutWaitingForTheBody) {
  TestService service;
  lumora::test::add_refresh_token(service, "u_1", "rt_known_refresh_token");
  with_knob(service, "/api/auth/logout", {{"body_delay", 3600}});
  SigninHttpClient client = service.client();
  client.timeout = std::chrono::hours(1);
  // The flag is shared and the client is captured by value because the detached thread can outlive
  // this test when the call hangs. References to locals would then dangle.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([client, done] {
    post_logout(client, "rt_known_refresh_token");
    *done = true;
  }).detach();
  // A hang guard, not a timing check: without the fix the call waits an hour.
  for (int i = 0; i < 3000 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 3000 rounds of 10 ms, about 30 s, far below the hour that
  // waiting for the body would take.
  EXPECT_TRUE(*done) << "post_logout waited for the body of its reply";
  ASSERT_EQ(service.requests_to("/api/auth/logout").size(), 1u);
  EXPECT_FALSE(service.state()["refresh_tokens"].contains("rt_known_refresh_token"));
}

// A line break inside a header value would begin a new header, so the call has to give up before
// it sends anything. Tab is refused as well, although a blank is passed on.
TEST(ServiceCalls, TokenThatCannotBeAHeaderSendsNothing) {
  TestService service;
  with_knob(service, "", nullptr);
  for (const char bad : std::string("\n\r\t\x01\x1f\x7f", 6)) {
    SCOPED_TRACE(static_cast<int>(bad));
    EXPECT_EQ(outcome(mint_ticket(service.client(), kAccess + bad + "x")), "Unavailable");
  }
  // Without the length 4 the string would end after "at", and that token would be sent and merely
  // refused.
  EXPECT_EQ(outcome(mint_ticket(service.client(), std::string("at\0x", 4))), "Unavailable");
  EXPECT_TRUE(service.requests().empty());
}

// Neither a client without the test CA nor one speaking plain http may get a request through. The
// last call succeeds with the normal client, which shows that the service was up and the failures
// before it were no outage.
TEST(ServiceCalls, TlsIsAlwaysVerified) {
  TestService service;
  with_knob(service, "", nullptr);
  SigninHttpClient untrusting = service.client();
  untrusting.ca_file.clear();  // the system's store does not know the test CA
  EXPECT_EQ(outcome(mint_ticket(untrusting, kAccess)), "Unavailable");
  SigninHttpClient plain = service.client();
  plain.origin = "http://127.0.0.1:" + std::to_string(service.port());
  EXPECT_EQ(outcome(mint_ticket(plain, kAccess)), "Unavailable");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(outcome(mint_ticket(service.client(), kAccess)), "ok");
}

TEST(ServiceCalls, NoServiceListening) {
  SigninHttpClient client;
  {
    // The inner scope destroys the service before the first call, while client keeps the address
    // it had.
    TestService gone;
    client = gone.client();
  }
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
  EXPECT_EQ(outcome(refresh_session(client, "rt_some_refresh_token")), "Unavailable");
  post_logout(client, "rt_some_refresh_token");  // fails quietly
}

// The default client's 8 s bound, against a service that takes 12 s.
TEST(ServiceCalls, ServiceSlowerThanTheTimeOutBeforeAnswering) {
  TestService service;
  with_knob(service, "/api/sso/ticket", {{"delay", 12}});
  // Starts from the default client because its time-out is what is being tested; only the address
  // and the CA are set to the test server.
  SigninHttpClient client = signin_http_client();
  client.origin = service.origin();
  client.ca_file = service.ca_file().string();
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
}

// The status arrives in time here and the body does not, so the status picks the word: a success
// without its body is BadReply, a 500 stays Unavailable. When the status itself is late, as in the
// test above, there is nothing to judge and the word is Unavailable.
TEST(ServiceCalls, ServiceSlowerThanTheTimeOutInTheBody) {
  TestService service;
  with_knob(service, "/api/auth/refresh",
            {{"body_delay", 12}, {"json", {{"token", "at_n"}, {"refreshToken", "rt_n"}}}});
  SigninHttpClient client = signin_http_client();
  client.origin = service.origin();
  client.ca_file = service.ca_file().string();
  EXPECT_EQ(outcome(refresh_session(client, "rt_some_refresh_token")), "BadReply");
  with_knob(service, "/api/auth/refresh", {{"body_delay", 12}, {"status", 500}, {"body", "{}"}});
  EXPECT_EQ(outcome(refresh_session(client, "rt_some_refresh_token")), "Unavailable");
}

}  // namespace
