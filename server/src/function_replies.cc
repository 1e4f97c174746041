/*
 * Helpers shared by the database-backed server functions: reading body fields and result cells,
 * mapping database failures to replies, cleaning outside text for mails, and sending invitation
 * mails. sendInvitationMail ties these together: it checks memberId, runs the caller's query with
 * the mail limits, then cleans the returned texts and writes the mail to the outbox.
 */
#include "function_replies.h"

#include <glib.h>

#include "log.h"
#include "mail_outbox.h"
#include "request_context.h"

namespace tamlo::server {

std::optional<std::string> textField(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  // A JSON null, a number or an empty string all count as missing.
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string cell(const PGresult* r, int row, int col) {
  return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col));
}

void answerDatabaseError(FunctionReply& reply, const PgError& e, const std::string& what) {
  // SQLSTATE 42501 (insufficient privilege) is answered as 403 without being logged; everything
  // else is logged.
  if (e.sqlstate == "42501") {
    reply.error(403, "not allowed");
    return;
  }
  log::line("functions", what + ": database error " + e.sqlstate + ": " + e.message);
  reply.error(e.sqlstate.rfind("08", 0) == 0 ? 503 : 500, "the database failed");
}

std::string mailSafeText(const std::string& text, std::size_t maxChars) {
  // Invalid UTF-8 sequences are replaced first, so stepping by characters below stays within the
  // text.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out;
  std::size_t count = 0;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const bool direction = (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                           (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
    // Control and direction characters are dropped and do not count toward maxChars.
    if (g_unichar_iscntrl(c) || direction) continue;
    // The cut happens only when a further character remains: with maxChars 3, "abcdef" gives
    // "abc…" while "abc" stays "abc".
    if (count == maxChars) {
      out += "\u2026";
      break;
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    ++count;
  }
  g_free(valid);
  return out;
}

void sendInvitationMail(const Config& config, PgPool& pool, const FunctionCall& call,
                        std::shared_ptr<FunctionReply> reply, InvitationMail mail) {
  const auto memberId = textField(call.body, "memberId");
  if (!memberId) {
    reply->error(400, "memberId is required");
    return;
  }
  PgStatement main{
      mail.query,
      {*memberId, std::to_string(config.invitationMailWindowSeconds),
       std::to_string(config.invitationMailsPerSender), std::to_string(config.invitationMailsPerRecipient)}};
  // A query that writes goes through writeStatements; otherwise only the caller setup runs ahead
  // of it.
  std::vector<PgStatement> statements =
      mail.writes ? writeStatements(call.caller, std::move(main))
                  : std::vector<PgStatement>{callerSetup(call.caller), std::move(main)};
  pool.run(call.caller.uid, std::move(statements),
           [&config, reply, mail = std::move(mail)](PgOutcome outcome) {
             // The query signals an exceeded limit with the custom SQLSTATE TM429.
             if (outcome.error && outcome.error->sqlstate == "TM429") {
               reply->error(429, "too many invitation mails; try again later");
               return;
             }
             if (outcome.error) {
               answerDatabaseError(*reply, *outcome.error, mail.what);
               return;
             }
             const PGresult* r = outcome.results[1].get();
             // No row means either that the member is unknown or that the caller may not send;
             // both get the same 404.
             if (PQntuples(r) != 1) {
               reply->error(404, mail.notFound);
               return;
             }
             // Column 0 is the recipient address, while columns 1 and 2 (what, inviter) are
             // cleaned before being put into the text.
             const std::string text = mail.text(mailSafeText(cell(r, 0, 1)), mailSafeText(cell(r, 0, 2)));
             if (!writeOutboxMail(config, cell(r, 0, 0), mail.subject, text)) {
               reply->error(502, "the invitation mail could not be sent");
               return;
             }
             reply->send(200, {{"sent", true}});
           });
}

// Works byte by byte, so multi-byte UTF-8 passes through unchanged; only the four ASCII characters
// are replaced.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tamlo::server
