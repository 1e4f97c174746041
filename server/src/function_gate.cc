/*
 * Builds the gate closure that checks every signed-in caller of a server function: it sets up the
 * caller's claims, calls internal.function_gate, and answers nullopt to allow the call or a
 * GateRefusal to refuse it.
 */
#include "function_gate.h"

#include <libpq-fe.h>

#include "function_replies.h"
#include "log.h"
#include "request_context.h"

namespace tamlo::server {

GateRefusal gateRefusal(const std::string& code) {
  // Known codes get 401 or 403 with a message for the user; any other code gets 403 "not allowed"
  // but keeps its code.
  if (code == "user_not_found") return {401, code, "This account no longer exists."};
  if (code == "session_not_found") return {401, code, "This session has ended. Sign in again and retry."};
  if (code == "insufficient_aal") return {403, code, "Confirm the sign-in with your second factor first."};
  return {403, code, "not allowed"};
}

FunctionGate makeFunctionGate(PgPool& pool) {
  // The pool is captured by reference, so it must outlive every gate call.
  return [&pool](const Caller& caller, bool liveSession, GateAnswer answer) {
    std::vector<PgStatement> statements{
        callerSetup(caller),
        {"select internal.function_gate($1::boolean)", {liveSession ? "true" : "false"}}};
    pool.run(caller.uid, std::move(statements), [answer = std::move(answer)](PgOutcome outcome) {
      if (outcome.error) {
        log::line("functions",
                  "caller check failed: " + outcome.error->sqlstate + ": " + outcome.error->message);
        // SQLSTATE class 08 (connection exceptions) gives 503, and every other failure gives 500.
        answer(GateRefusal{outcome.error->sqlstate.rfind("08", 0) == 0 ? 503 : 500, "database_error",
                           "the database failed"});
        return;
      }
      // The second statement's single cell; empty or null means the caller may go on.
      const std::string code = cell(outcome.results[1].get(), 0, 0);
      if (code.empty()) {
        answer(std::nullopt);
        return;
      }
      answer(gateRefusal(code));
    });
  };
}

}  // namespace tamlo::server
