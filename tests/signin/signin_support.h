// Fixtures of the shell-side sign-in tests: the test service and a
// credential entry of the test's own, the sign-in folder in a temporary
// folder, and standard error captured so a test can read the sign-in log.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shared-signin/src/net/record.h"
#include "shared-signin/src/net/vault.h"
#include "tests/shared-signin/support.h"

namespace lumora::test {

// Everything written to file descriptor 2 while it lives goes to a file.
class StderrCapture {
 public:
  StderrCapture() : m_saved(::dup(2)) {
    std::fflush(stderr);
    const int fd = ::open((m_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const { return read_file(m_dir / "stderr"); }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }
  TempDir m_dir;
  int m_saved;
};

// Every token, ticket and user id that the service knows of or was sent.
inline std::set<std::string> service_secrets(const TestService& service) {
  std::set<std::string> found;
  const json state = service.state();
  for (const char* key : {"access_tokens", "refresh_tokens", "tickets", "sessions"}) {
    if (!state.contains(key)) continue;
    for (const auto& [name, user] : state[key].items()) {
      found.insert(name);
      if (user.is_string()) found.insert(user.get<std::string>());
    }
  }
  for (const char* key : {"tickets_issued", "tickets_used", "revoked"}) {
    if (!state.contains(key)) continue;
    for (const auto& value : state[key]) found.insert(value.get<std::string>());
  }
  for (const auto& request : service.requests()) {
    const json body = json::parse(request["body"].get<std::string>(), nullptr, false);
    if (!body.is_object()) continue;
    for (const char* key : {"ticket", "refreshToken"}) {
      if (body.contains(key) && body[key].is_string()) found.insert(body[key].get<std::string>());
    }
  }
  return found;
}

inline void expect_no_secret_in(const std::string& log, const std::set<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < 6) continue;
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret: " << secret;
  }
}

// The service, an entry of this test alone and PELKO_SIGNIN_DIR in a
// temporary folder, with the shared sign-in on.
class SigninTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMORA_REQUIRE_KEYRING();
    use_test_settings(&service, credential_service);
    ::setenv("PELKO_SIGNIN_DIR", dir.path().c_str(), 1);
    ::unsetenv("PELKO_SHARED_SIGNIN");
  }
  void TearDown() override {
    if (have_session_bus()) (void)vault().clear();
  }

  shared_signin::SharedVault vault() const { return shared_signin::SharedVault::create(); }

  std::optional<shared_signin::SharedRecord> stored() const {
    auto loaded = vault().load();
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }

  void store_record(const std::string& user, const std::string& refresh_token) const {
    ASSERT_TRUE(vault().store(shared_signin::SharedRecord{1, user, refresh_token, 1}.to_json()));
  }

  // Changes the service's state through a function of the current one.
  template <class F>
  void change_state(F change) const {
    json state = service.state();
    change(state);
    service.set_state(state);
  }

  fs::path lock_file() const { return dir / "device.lock"; }

  TestService service;
  TempDir dir;
  std::string credential_service = unique_credential_service();
};

}  // namespace lumora::test
