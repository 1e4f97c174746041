// /auth/v1 of the published protocol: sign-up with a confirmation mail,
// password and refresh-token grants, the user object, logout and the
// confirmation link; with --test-hooks, GET /_test/outbox.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "pg_pool.h"

namespace tamlo::server {

class AuthService {
 public:
  AuthService(const Config& config, PgPool& pool, std::string anonKey, std::string serviceKey);

  // The address links in mails point at (e.g. http://127.0.0.1:54321).
  void setPublicUrl(std::string url) { publicUrl_ = std::move(url); }

  // path starts with /auth/v1/.
  void handle(SoupServerMessage* msg, const std::string& path);
  void handleTestOutbox(SoupServerMessage* msg);

 private:
  struct Call;
  // Returns true when it queued another query with the same call.
  using Next = std::function<bool(Call*, PgOutcome&)>;

  Call* begin(SoupServerMessage* msg);
  void end(Call* call);
  void query(Call* call, std::vector<PgStatement> statements, Next next);
  // Runs `work` on a worker thread (scrypt would stall every request on the
  // loop), then `next` on the loop with its result; same contract as query.
  void offLoop(Call* call, std::function<std::string()> work, std::function<bool(Call*, std::string)> next);

  void signUp(SoupServerMessage* msg);
  void passwordGrant(SoupServerMessage* msg);
  bool afterPasswordCheck(Call* call, const std::string& email, const std::string& userId, bool ok,
                          bool confirmed);
  bool finishSignUp(SoupServerMessage* msg, PgOutcome& outcome, const std::string& email,
                    const std::string& linkToken, const std::string& refresh, bool confirmed,
                    const std::string& redirect);
  void refreshGrant(SoupServerMessage* msg);
  void getUser(SoupServerMessage* msg);
  void logout(SoupServerMessage* msg);
  void verify(SoupServerMessage* msg);

  // Answers the session object from a row made by internal.auth_start_session/auth_refresh.
  void answerSession(SoupServerMessage* msg, const std::string& sessionJson, const std::string& refreshToken);
  std::string accessToken(const std::string& sessionJson, std::int64_t& expiresAt) const;
  bool writeMail(const std::string& to, const std::string& subject, const std::string& text);
  std::string outboxDir() const;

  const Config& config_;
  PgPool& pool_;
  std::string anonKey_;
  std::string serviceKey_;
  std::string publicUrl_;
};

}  // namespace tamlo::server
