/*
 * Takes a raw message from a service-role caller, parses it and looks up the receiving task from
 * its to and cc addresses, sender and subject. When the lookup finds no address, a blocked sender
 * or a deleted task, it answers 200 with stored false. Otherwise the HTML body (with remote
 * content blocked), the raw message and each attachment are written through the VersionWriter
 * under user/task/id. A second database call records the mail only after those writes. The two
 * pool.run calls are nested, so the record never comes before its files.
 */
#include "mail_intake.h"

#include <glib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "function_replies.h"
#include "log.h"
#include "mail_html_text.h"
#include "request_context.h"

namespace tamlo::server {
namespace {

// A storage segment from an outside file name: only [A-Za-z0-9_.-], no leading dot.
std::string safeSegment(const std::string& name) {
  // Example: "../a b" becomes ".._a_b", then gets a leading underscore, "_.._a_b"; any result is
  // cut to 120 bytes.
  std::string out;
  for (unsigned char c : name)
    out += (g_ascii_isalnum(c) || c == '_' || c == '.' || c == '-') ? static_cast<char>(c) : '_';
  if (out.empty() || out[0] == '.') out = "_" + out;
  return out.substr(0, 120);
}

// Said in the mail itself, so the reader of the task knows what is missing
// (the raw message keeps everything).
std::string leftOutNote(const std::vector<LeftOutPart>& leftOut) {
  if (leftOut.empty()) return {};
  std::string note = "[Not kept, past the size a received mail may store (see the original message):";
  for (const auto& p : leftOut) note += " " + p.fileName + " (" + std::to_string(p.size) + " bytes);";
  // Swaps the last part's trailing ";" for the closing bracket; the empty check above guarantees
  // there is a last character to swap.
  note.back() = ']';
  return note;
}

// One mail's storage results: files lists each stored version and attachments each attachment row.
// A single failed write sets ok to false but does not stop later writes.
struct Stored {
  nlohmann::json files = nlohmann::json::array();
  nlohmann::json attachments = nlohmann::json::array();
  bool ok = true;
};

void storeFile(const VersionWriter& write, Stored& s, const std::string& bucket, const std::string& name,
               const std::string& bytes, const std::string& mime) {
  // An empty result means the write failed; nothing is added to files then.
  const auto version = write(bucket, bytes);
  if (!version) {
    s.ok = false;
    return;
  }
  s.files.push_back(
      {{"bucket", bucket}, {"name", name}, {"version", *version}, {"size", bytes.size()}, {"mime", mime}});
}

void receive(PgPool& pool, const VersionWriter& write, const FunctionCall& call,
             std::shared_ptr<FunctionReply> reply) {
  // Only service-role callers are served, since the hook is registered without a required user.
  if (call.caller.role != "service_role") {
    reply->error(403, "service role only");
    return;
  }
  const auto raw = textField(call.body, "eml");
  if (!raw) {
    reply->error(422, "eml is required");
    return;
  }
  auto mail = std::make_shared<ParsedMail>(parseMail(*raw));
  // To and cc go into one JSON array, which the query expands into a text array.
  nlohmann::json to = nlohmann::json::array();
  for (const auto& a : mail->to) to.push_back(a);
  for (const auto& a : mail->cc) to.push_back(a);
  PgStatement target{
      "select user_id, task_id, blocked from "
      "internal.inbound_target(array(select jsonb_array_elements_text($1::jsonb)), $2, $3)",
      {to.dump(), mail->fromAddress, mail->subject}};
  // Copied into a shared pointer so the raw text outlives this call and reaches the nested
  // callbacks.
  auto rawText = std::make_shared<std::string>(*raw);
  pool.run(
      "", writeStatements(call.caller, std::move(target)),
      [&pool, write, reply, mail, rawText](PgOutcome outcome) {
        if (outcome.error) {
          answerDatabaseError(*reply, *outcome.error, "mail intake");
          return;
        }
        const PGresult* r = outcome.results[1].get();
        if (PQntuples(r) != 1) {
          reply->send(200, {{"stored", false}, {"reason", "no such address"}});
          return;
        }
        // libpq returns booleans as text, so "t" is true.
        if (cell(r, 0, 2) == "t") {
          reply->send(200, {{"stored", false}, {"reason", "blocked sender"}});
          return;
        }
        // The address belonged to a task or list that is deleted now: the
        // sender learns it, rather than the mail landing where nobody looks.
        if (PQgetisnull(r, 0, 1)) {
          reply->send(200,
                      {{"stored", false}, {"bounced", true}, {"reason", "the address no longer exists"}});
          return;
        }
        const std::string user = cell(r, 0, 0), task = cell(r, 0, 1);
        const std::string id = randomHex(16);
        // The fresh random id keeps every mail from the same task in its own folder.
        const std::string folder = user + "/" + task + "/" + id;
        Stored s;
        const std::string note = leftOutNote(mail->leftOut);
        // A mail with no HTML shows its plain text escaped inside pre; the left-out note is
        // appended before blocking, so it is escaped too.
        const std::string html =
            (mail->html.empty() ? "<pre>" + escapeHtml(mail->text) + "</pre>" : mail->html) +
            (note.empty() ? "" : "<p>" + escapeHtml(note) + "</p>");
        storeFile(write, s, "mail-files", folder + "/body.html", blockRemoteContent(html), "text/html");
        storeFile(write, s, "mail-files", folder + "/message.eml", *rawText, "message/rfc822");
        for (std::size_t i = 0; i < mail->files.size(); ++i) {
          const auto& f = mail->files[i];
          // The index prefix keeps equal names apart: two "a.txt" files become "0_a.txt" and
          // "1_a.txt".
          const std::string path = folder + "/" + std::to_string(i) + "_" + safeSegment(f.fileName);
          storeFile(write, s, "attachments", path, f.bytes, f.mime);
          s.attachments.push_back({{"storage_path", path},
                                   {"file_name", f.fileName},
                                   {"file_size", f.bytes.size()},
                                   {"mime_type", f.mime},
                                   {"content_id", f.contentId},
                                   {"is_inline", f.inlineDisposition}});
        }
        // Checked only after every write was tried; if any failed, the mail is not recorded in the
        // database.
        if (!s.ok) {
          reply->error(500, "a file could not be stored");
          return;
        }
        // body_text falls back to text taken from the HTML, so replies and previews have text even
        // for HTML-only mails.
        const nlohmann::json row = {{"from_address", mail->fromAddress},
                                    {"from_name", mail->fromName},
                                    {"to", mail->to},
                                    {"cc", mail->cc},
                                    {"subject", mail->subject},
                                    {"message_id", mail->messageId},
                                    {"in_reply_to", mail->inReplyTo},
                                    {"body_text", (mail->text.empty() ? htmlToText(mail->html) : mail->text) +
                                                      (note.empty() ? "" : "\n\n" + note)},
                                    {"size", rawText->size()},
                                    {"html_path", folder + "/body.html"},
                                    {"raw_path", folder + "/message.eml"}};
        PgStatement store{"select internal.store_received_mail($1, $2, $3, $4::jsonb, $5::jsonb, $6::jsonb)",
                          {id, user, task, row.dump(), s.files.dump(), s.attachments.dump()}};
        // The nested call builds its own service-role caller rather than reusing the request's.
        Caller service;
        service.role = "service_role";
        service.claimsText = nlohmann::json({{"role", "service_role"}}).dump();
        nlohmann::json leftOut = nlohmann::json::array();
        for (const auto& p : mail->leftOut) leftOut.push_back({{"file_name", p.fileName}, {"size", p.size}});
        // The reply lists the left-out parts by name and size, so the sender side learns what was
        // not kept.
        pool.run(
            "", writeStatements(service, std::move(store)), [reply, id, task, leftOut](PgOutcome stored) {
              if (stored.error) {
                answerDatabaseError(*reply, *stored.error, "mail intake");
                return;
              }
              reply->send(200, {{"stored", true}, {"mail_id", id}, {"task_id", task}, {"left_out", leftOut}});
            });
      });
}

}  // namespace

void addMailIntakeHook(FunctionsRegistry& registry, PgPool& pool, VersionWriter writeVersion) {
  FunctionsRegistry::Options options;
  // No user is required; receive does its own role check.
  options.userRequired = false;
  registry.add(
      "test-inbound-mail",
      [&pool, write = std::move(writeVersion)](const FunctionCall& call,
                                               std::shared_ptr<FunctionReply> reply) {
        receive(pool, write, call, std::move(reply));
      },
      options);
}

}  // namespace tamlo::server
