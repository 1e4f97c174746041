// /auth/v1 of the published protocol: sign-up with a confirmation mail,
// password and refresh-token grants, the user object and its update, logout,
// resent confirmation and recovery links, the TOTP second factor and the OAuth
// grants of connected apps; with --test-hooks, GET /_test/outbox and
// POST /_test/oauth-grants.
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
  // path starts with /_test/ (only routed here with --test-hooks).
  void handleTest(SoupServerMessage* msg, const std::string& path);

 private:
  // A request waiting for the database or a worker; keeps its message alive.
  struct Call {
    SoupServerMessage* msg;
    bool gone = false;
    gulong handler = 0;
  };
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
  void handleTestOutbox(SoupServerMessage* msg);

  // auth_account.cc: links by mail, the user update and connected apps.
  void resend(SoupServerMessage* msg);
  void recover(SoupServerMessage* msg);
  // A fresh link of `kind` for the address and its mail; answers {} whether or
  // not the address has an account.
  void issueLink(SoupServerMessage* msg, const std::string& email, const std::string& kind, int validSeconds,
                 const std::string& redirect);
  std::string linkUrl(const std::string& token, const std::string& kind, const std::string& redirect) const;
  bool sendLinkMail(const std::string& email, const std::string& kind, const std::string& link);
  void updateUser(SoupServerMessage* msg);
  void listGrants(SoupServerMessage* msg);
  void revokeGrant(SoupServerMessage* msg);
  void seedGrants(SoupServerMessage* msg);

  // auth_factors.cc: the TOTP second factor.
  void enrollFactor(SoupServerMessage* msg);
  void routeFactor(SoupServerMessage* msg, const std::string& method, const std::string& rest);
  void challengeFactor(SoupServerMessage* msg, const std::string& factorId);
  void verifyFactor(SoupServerMessage* msg, const std::string& factorId);
  void unenrollFactor(SoupServerMessage* msg, const std::string& factorId);

  // Answers the session object from a row made by internal.auth_start_session/auth_refresh.
  void answerSession(SoupServerMessage* msg, const std::string& sessionJson, const std::string& refreshToken);
  std::string accessToken(const std::string& sessionJson, std::int64_t& expiresAt) const;
  bool writeMail(const std::string& to, const std::string& subject, const std::string& text);

  const Config& config_;
  PgPool& pool_;
  std::string anonKey_;
  std::string serviceKey_;
  std::string publicUrl_;
};

}  // namespace tamlo::server
