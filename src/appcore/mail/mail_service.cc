/*
 * Turns the mail tables, storage buckets and the "mail-send" function into the task-mail
 * operations that screens call. RestMailBackend maps each MailBackend call onto one or two REST,
 * storage or function requests and returns raw JSON rows. MailService turns those rows into
 * models, caches inbound addresses in the preference store under a per-user key, and reads the
 * signed-in user from userId_ on every call; most calls return an empty answer or do nothing when
 * it is none. Read marks and deletion run in two steps: the call whose failure propagates comes
 * first, and the follow-up is best effort and only logged.
 */
#include "mail/mail_service.h"

#include <algorithm>
#include <exception>
#include <set>

#include "attachments/attachment_names.h"
#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "mail/mail_text.h"
#include "models/iso_time.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/worker_thread.h"

namespace tamlo::mail {
namespace {

using platform::Task;

// A thread's rows, every column but body_text.
constexpr const char* kThreadColumns =
    "id,user_id,task_id,direction,from_address,from_name,to_addresses,cc_addresses,subject,message_id,"
    "in_reply_to,references_ids,preview,size_bytes,has_attachments,sent_at,html_path,raw_path,read_at,"
    "is_deleted,created_at";

// Cached addresses are kept per user: "<prefix><user>.<id>".
constexpr std::string_view kAddressPrefix = "velkanstrom-tamlo.mailaddr.";

void logLine(const std::string& message) {
  log::line("mail", message);
}

// Turns any caught exception, standard or not, into text for the log lines below.
std::string describe(const std::exception_ptr& e) {
  return tamlo::describeError(e);
}

// The user's words for a failed call: a lost connection named as such,
// anything else isolated inside our sentence.
std::string failureReasonOf(const std::exception_ptr& e) {
  // Rethrowing is the only way to reach the std::exception inside an exception_ptr; anything that
  // is not one gets the generic unknown-error text.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return l10n::failureReason(ui::texts(), error);
  } catch (...) {
    return ui::texts().unknownError();
  }
}

std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Converts each backend row into a plain nlohmann::json so callers see one type whatever the REST
// client returns.
std::vector<nlohmann::json> toJsonRows(const platform::backend::Rows& rows) {
  std::vector<nlohmann::json> out;
  for (const auto& r : rows) out.emplace_back(r);
  return out;
}

}  // namespace

// ---- backend over the REST, storage and functions clients ----

Task<nlohmann::json> RestMailBackend::mailAddress(std::string id) {
  // The argument name must match the parameter of the get_mail_address database function; its
  // return value is passed on unchanged, null included.
  nlohmann::ordered_json args = {{"p_id", id}};
  auto answer = co_await rest_.rpc("get_mail_address", std::move(args));
  co_return nlohmann::json(answer);
}

// Lists kThreadColumns rather than "*" so body_text stays out of the list query.
Task<std::vector<nlohmann::json>> RestMailBackend::mailsOfTask(std::string taskId) {
  auto rows = co_await rest_.from("task_mails")
                  .select(kThreadColumns)
                  .eq("task_id", taskId)
                  .isFalse("is_deleted")
                  .order("sent_at", platform::backend::Order::Descending, platform::backend::Nulls::Last)
                  .get();
  co_return toJsonRows(rows);
}

Task<nlohmann::json> RestMailBackend::mailBodyText(std::string mailId) {
  auto rows = co_await rest_.from("task_mails").select("body_text").eq("id", mailId).get();
  // A missing row is a failure here, unlike a row whose body_text is null, which comes back as a
  // null JSON value.
  if (rows.empty()) throw std::runtime_error("no such mail");
  co_return nlohmann::json(rows.front().value("body_text", platform::backend::Row()));
}

// The query is built in steps so the is_inline filter is added only when inline parts are not
// wanted.
Task<std::vector<nlohmann::json>> RestMailBackend::attachmentsOfMail(std::string mailId, bool withInline) {
  auto query = rest_.from("mail_attachments").select("*").eq("mail_id", mailId);
  if (!withInline) query.isFalse("is_inline");
  auto rows =
      co_await query.order("created_at", platform::backend::Order::Descending, platform::backend::Nulls::Last)
          .get();
  co_return toJsonRows(rows);
}

// At most one row: the user's newest inbound mail that is neither deleted nor read.
Task<std::vector<nlohmann::json>> RestMailBackend::newestUnread(std::string userId) {
  auto rows = co_await rest_.from("task_mails")
                  .select("*")
                  .eq("user_id", userId)
                  .eq("direction", "in")
                  .isFalse("is_deleted")
                  .isNull("read_at")
                  .order("sent_at", platform::backend::Order::Descending)
                  .limit(1)
                  .get();
  co_return toJsonRows(rows);
}

Task<void> RestMailBackend::putRead(std::string mailId, std::string userId, std::string readAt) {
  platform::backend::Rows rows{{{"mail_id", mailId}, {"user_id", userId}, {"read_at", readAt}}};
  // Upserting on (mail_id, user_id) with merge keeps one read row per mail and user; marking twice
  // only moves read_at.
  std::vector<std::string> conflict{"mail_id", "user_id"};
  co_await rest_.from("task_mail_reads")
      .upsert(std::move(rows), std::move(conflict), platform::backend::Duplicates::Merge,
              platform::backend::Returning::Minimal);
}

// Unread is the absence of a read row, so unmarking deletes it instead of writing a null.
Task<void> RestMailBackend::deleteRead(std::string mailId, std::string userId) {
  co_await rest_.from("task_mail_reads").eq("mail_id", mailId).eq("user_id", userId).remove();
}

Task<void> RestMailBackend::setLegacyReadAt(std::string mailId, std::string userId,
                                            std::optional<std::string> readAt) {
  // A missing readAt is written as SQL null, which clears the older read_at column on the mail
  // row.
  platform::backend::Row values = {
      {"read_at", readAt ? platform::backend::Row(*readAt) : platform::backend::Row()}};
  co_await rest_.from("task_mails")
      .eq("user_id", userId)
      .eq("id", mailId)
      .update(std::move(values), platform::backend::Returning::Minimal);
}

// Only sets is_deleted; the row stays, and every list query here filters it out with
// isFalse("is_deleted").
Task<void> RestMailBackend::softDelete(std::string mailId, std::string userId) {
  platform::backend::Row values = {{"is_deleted", true}};
  co_await rest_.from("task_mails")
      .eq("user_id", userId)
      .eq("id", mailId)
      .update(std::move(values), platform::backend::Returning::Minimal);
}

Task<std::vector<std::string>> RestMailBackend::blockedAddresses(std::string userId) {
  auto rows = co_await rest_.from("email_blocklist").select("address").eq("user_id", userId).get();
  std::vector<std::string> out;
  // Rows whose address is missing or not a string are skipped rather than failing the whole list.
  for (const auto& r : rows)
    if (r.contains("address") && r["address"].is_string()) out.push_back(r["address"].get<std::string>());
  co_return out;
}

Task<void> RestMailBackend::addBlocked(std::string userId, std::string address) {
  platform::backend::Rows rows{{{"user_id", userId}, {"address", address}}};
  // Duplicates are ignored, so blocking an address that is already blocked succeeds without a
  // change.
  std::vector<std::string> conflict{"user_id", "address"};
  co_await rest_.from("email_blocklist")
      .upsert(std::move(rows), std::move(conflict), platform::backend::Duplicates::Ignore,
              platform::backend::Returning::Minimal);
}

Task<void> RestMailBackend::removeBlocked(std::string userId, std::string address) {
  co_await rest_.from("email_blocklist").eq("user_id", userId).eq("address", address).remove();
}

Task<std::string> RestMailBackend::download(std::string bucket, std::string path) {
  co_return co_await storage_.download(std::move(bucket), std::move(path));
}

Task<void> RestMailBackend::upload(std::string bucket, std::string path, std::string bytes) {
  // The false and "3600" arguments are the no-overwrite flag and the cache-control value the
  // header promises for upload.
  co_await storage_.upload(std::move(bucket), std::move(path), std::move(bytes), "application/octet-stream",
                           false, "3600");
}

Task<std::vector<std::string>> RestMailBackend::pathsOfOtherMails(std::string mailId,
                                                                  std::vector<std::string> paths) {
  // First query: every attachment row from another mail that points at one of the given storage
  // paths, deleted mails included.
  auto uses = co_await rest_.from("mail_attachments")
                  .select("mail_id,storage_path")
                  .inFilter("storage_path", paths)
                  .neq("mail_id", mailId)
                  .get();
  std::vector<std::string> mailIds;
  for (const auto& row : uses) mailIds.push_back(row.value("mail_id", std::string()));
  // No other mail refers to the paths, so the second query is skipped and nothing counts as used.
  if (mailIds.empty()) co_return std::vector<std::string>{};
  // Second query keeps only those other mails that are not deleted, so a path shared just with
  // deleted mails is not reported as used.
  const auto live =
      co_await rest_.from("task_mails").select("id").inFilter("id", mailIds).isFalse("is_deleted").get();
  std::set<std::string> liveIds;
  for (const auto& row : live) liveIds.insert(row.value("id", std::string()));
  std::vector<std::string> used;
  // A path is reported once for each live row that uses it; callers only test membership.
  for (const auto& row : uses)
    if (liveIds.count(row.value("mail_id", std::string())))
      used.push_back(row.value("storage_path", std::string()));
  co_return used;
}

Task<void> RestMailBackend::removeObjects(std::string bucket, std::vector<std::string> paths) {
  co_await storage_.remove(std::move(bucket), std::move(paths));
}

// Only the status and the body are passed on; whether a status means failure is decided by
// sendMail.
Task<MailFunctionAnswer> RestMailBackend::invoke(std::string name, nlohmann::ordered_json body) {
  auto response = co_await functions_.invoke(std::move(name), std::move(body));
  co_return MailFunctionAnswer{response.status, response.body};
}

// ---- the service ----

MailService::MailService(MailBackend& backend, platform::PreferenceStore& prefs, const platform::Clock& clock,
                         std::function<std::optional<std::string>()> userId)
    : backend_(backend), prefs_(prefs), clock_(clock), userId_(std::move(userId)) {}

// None while signed out, so nothing is cached then; user "u1" and id "n7" give the key prefix
// followed by "u1.n7".
std::optional<std::string> MailService::cacheKey(const std::string& id) const {
  const auto user = userId_();
  if (!user) return std::nullopt;
  return std::string(kAddressPrefix) + *user + "." + id;
}

// Removes the cached addresses of every user in the store, not just the current one, by prefix
// match on all keys.
void MailService::clearAddressCache() {
  for (const auto& key : prefs_.keys())
    if (key.starts_with(kAddressPrefix)) prefs_.remove(key);
}

// The backend's address for an id: a text (empty when none) or a failure,
// which a result that is not a text counts as.
void MailService::clearDrafts() {
  // Same prefix sweep as clearAddressCache, over the draft keys.
  for (const auto& key : prefs_.keys())
    if (key.starts_with(kDraftKeyPrefix)) prefs_.remove(key);
}

// Turns the backend's answer into a text: null means the id has no address, while any other
// non-string answer is treated as a failure.
Task<std::string> MailService::askAddress(std::string id) {
  const nlohmann::json answer = co_await backend_.mailAddress(id);
  if (answer.is_null()) co_return std::string();
  if (!answer.is_string()) throw std::runtime_error("the answer is not a text");
  co_return answer.get<std::string>();
}

// Background follow-up to a cache hit: it updates or drops the cached value, and a failure only
// logs so the cached address stays.
Task<void> MailService::refreshAddress(std::string id, std::string key) {
  std::string address;
  try {
    address = co_await askAddress(id);
  } catch (...) {
    logLine("background refresh addressFor(" + id + ") failed: " + describe(std::current_exception()));
    co_return;
  }
  // The backend now reports no address, so the stale cached one is removed instead of being served
  // again.
  if (address.empty()) {
    prefs_.remove(key);
  } else {
    prefs_.setString(key, address);
  }
}

// Cache first, backend second; a failure or an empty answer both come back as none, and neither is
// cached.
Task<std::optional<std::string>> MailService::addressFor(std::string id) {
  const auto key = cacheKey(id);
  if (key) {
    if (auto cached = prefs_.getString(*key)) {
      // A hit is answered at once while a spawned task refreshes it, so a changed address shows up
      // on a later call.
      platform::spawn(refreshAddress(id, *key), "mail");
      co_return cached;
    }
  }
  std::string address;
  try {
    address = co_await askAddress(id);
  } catch (...) {
    logLine("addressFor(" + id + ") failed: " + describe(std::current_exception()));
    co_return std::nullopt;
  }
  // Empty means no address, which is returned as none and never stored, so the next call asks the
  // backend again.
  if (address.empty()) co_return std::nullopt;
  // Signed out, nothing is cached: it would outlive the session.
  if (key) prefs_.setString(*key, address);
  co_return address;
}

// Signed out gives an empty list without a request; a failed request or a row that fromMap cannot
// read also gives an empty list.
Task<std::vector<models::TaskMail>> MailService::fetchForTask(std::string taskId) {
  std::vector<models::TaskMail> out;
  if (!userId_()) co_return out;
  try {
    for (const auto& row : co_await backend_.mailsOfTask(taskId))
      out.push_back(models::TaskMail::fromMap(row));
  } catch (...) {
    logLine("fetchForTask(" + taskId + ") failed: " + describe(std::current_exception()));
    // Clearing drops rows converted before the failure, so a screen never sees half a thread.
    out.clear();
  }
  co_return out;
}

Task<std::vector<models::MailAttachment>> MailService::fetchAttachments(std::string mailId) {
  std::vector<models::MailAttachment> out;
  try {
    for (const auto& row : co_await backend_.attachmentsOfMail(mailId, false))
      out.push_back(models::MailAttachment::fromMap(row));
  } catch (...) {
    logLine("fetchAttachments(" + mailId + ") failed: " + describe(std::current_exception()));
    out.clear();
  }
  co_return out;
}

Task<std::vector<models::MailAttachment>> MailService::fetchInlineParts(std::string mailId) {
  std::vector<models::MailAttachment> out;
  try {
    for (const auto& row : co_await backend_.attachmentsOfMail(mailId, true)) {
      auto a = models::MailAttachment::fromMap(row);
      // A part is kept only if it is inline and has a non-empty Content-ID, since the body can
      // only refer to it by that ID.
      if (a.isInline && a.contentId && !a.contentId->empty()) out.push_back(std::move(a));
    }
  } catch (...) {
    logLine("fetchInlineParts(" + mailId + ") failed: " + describe(std::current_exception()));
    out.clear();
  }
  co_return out;
}

Task<std::optional<std::string>> MailService::loadText(models::TaskMail mail) {
  // A text the mail already carries is returned without a request; mailsOfTask rows never include
  // one.
  if (mail.bodyText) co_return mail.bodyText;
  try {
    const nlohmann::json text = co_await backend_.mailBodyText(mail.id);
    // A null body_text falls through to none, the same as a failed read.
    if (text.is_string()) co_return text.get<std::string>();
  } catch (...) {
    logLine("loadText(" + mail.id + ") failed: " + describe(std::current_exception()));
  }
  co_return std::nullopt;
}

// Gives at most one mail, because the backend query is limited to one row.
Task<std::vector<models::TaskMail>> MailService::newestUnread() {
  std::vector<models::TaskMail> out;
  const auto user = userId_();
  if (!user) co_return out;
  try {
    for (const auto& row : co_await backend_.newestUnread(*user))
      out.push_back(models::TaskMail::fromMap(row));
  } catch (...) {
    logLine("newestUnread failed: " + describe(std::current_exception()));
    out.clear();
  }
  co_return out;
}

Task<void> MailService::markRead(std::string mailId, bool read) {
  const auto user = userId_();
  if (!user) co_return;
  // One timestamp serves both the read row and the older read_at column, so the two agree.
  const std::string now = models::formatIsoTimeUtc(clock_.nowMs());
  if (read) {
    // Failures of the read-row write or delete propagate to the caller; only the legacy column
    // update below is allowed to fail quietly.
    co_await backend_.putRead(mailId, *user, now);
  } else {
    co_await backend_.deleteRead(mailId, *user);
  }
  try {
    // Named first: GCC 12 destroys a conditional's temporary twice inside co_await.
    std::optional<std::string> legacy;
    if (read) legacy = now;
    co_await backend_.setLegacyReadAt(mailId, *user, std::move(legacy));
  } catch (...) {
    logLine("legacy read_at not updated: " + describe(std::current_exception()));
  }
}

// The soft delete comes first and its failure propagates; the storage cleanup after it is best
// effort, and its failures are only logged.
Task<void> MailService::deleteMail(models::TaskMail mail) {
  const auto user = userId_();
  if (!user) co_return;
  co_await backend_.softDelete(mail.id, *user);
  try {
    std::vector<std::string> files;
    // Inline parts are included so pictures shown in the body are removed along with ordinary
    // attachments.
    for (const auto& row : co_await backend_.attachmentsOfMail(mail.id, true))
      if (row.contains("storage_path") && row["storage_path"].is_string())
        files.push_back(row["storage_path"]);
    // A forward sends its original's files from where they are stored: what
    // another mail still uses stays.
    if (!files.empty()) {
      const auto used = co_await backend_.pathsOfOtherMails(mail.id, files);
      std::erase_if(files, [&](const std::string& f) { return std::ranges::find(used, f) != used.end(); });
    }
    // Only files that no other live mail uses are removed from storage.
    if (!files.empty()) co_await backend_.removeObjects(kAttachmentsBucket, files);
    std::vector<std::string> bodies;
    // The HTML and raw bodies of the mail are collected when their paths are set and not empty.
    for (const auto& path : {mail.htmlPath, mail.rawPath})
      if (path && !path->empty()) bodies.push_back(*path);
    // downloadMailFile looks in both buckets, so the body files are removed from both.
    if (!bodies.empty()) {
      co_await backend_.removeObjects(kMailFilesBucket, bodies);
      co_await backend_.removeObjects(kAttachmentsBucket, bodies);
    }
  } catch (...) {
    logLine("deleteMail storage cleanup failed: " + describe(std::current_exception()));
  }
}

// Unlike the list reads above, a failure is rethrown after logging so the screen can report it;
// signed out gives an empty list.
Task<std::vector<std::string>> MailService::loadBlocklist() {
  const auto user = userId_();
  if (!user) co_return std::vector<std::string>{};
  try {
    co_return co_await backend_.blockedAddresses(*user);
  } catch (...) {
    logLine("loadBlocklist failed: " + describe(std::current_exception()));
    throw;
  }
}

Task<void> MailService::blockSender(std::string address) {
  co_await editBlocklist(std::move(address), true);
}

Task<void> MailService::unblockSender(std::string address) {
  co_await editBlocklist(std::move(address), false);
}

// Addresses are lower-cased before both adding and removing, so a block and its unblock match the
// same row whatever case the caller used.
Task<void> MailService::editBlocklist(std::string address, bool block) {
  const auto user = userId_();
  if (!user) co_return;
  try {
    if (block) {
      co_await backend_.addBlocked(*user, lowerAscii(address));
    } else {
      co_await backend_.removeBlocked(*user, lowerAscii(address));
    }
  } catch (...) {
    logLine(std::string(block ? "blockSender" : "unblockSender") +
            " failed: " + describe(std::current_exception()));
    throw;
  }
}

Task<std::string> MailService::downloadAttachment(std::string path) {
  co_return co_await backend_.download(kAttachmentsBucket, std::move(path));
}

// Tries the mail-files bucket first and then the attachments bucket; a failure of the second
// download propagates to the caller.
Task<std::string> MailService::downloadMailFile(std::string path) {
  std::exception_ptr first;
  try {
    co_return co_await backend_.download(kMailFilesBucket, path);
  } catch (...) {
    first = std::current_exception();
  }
  logLine(path + " not in " + kMailFilesBucket + " (" + describe(first) + "), trying attachments");
  // The first failure is only logged; the caller sees the outcome of the attachments bucket alone.
  co_return co_await backend_.download(kAttachmentsBucket, path);
}

// No htmlPath means no HTML body; any download or conversion failure is logged and also ends in
// none.
Task<std::optional<std::string>> MailService::loadHtml(models::TaskMail mail) {
  if (!mail.htmlPath) co_return std::nullopt;
  try {
    std::string bytes = co_await downloadMailFile(*mail.htmlPath);
    // Megabytes of a stranger's text: checked off the main loop.
    std::function<std::string()> checking = [bytes = std::move(bytes)] {
      // The bytes are moved into the lambda, so the buffer belongs to the worker job while it
      // decodes and re-encodes them.
      return encodeUtf8(decodeUtf8(bytes));
    };
    co_return co_await platform::onWorkerThread<std::string>(std::move(checking));
  } catch (...) {
    logLine("loadHtml(" + mail.id + ") failed: " + describe(std::current_exception()));
  }
  co_return std::nullopt;
}

// Returns the attachment descriptor that goes into MailDraft::attachments, or none when signed out
// or on any failure (logged).
Task<std::optional<nlohmann::json>> MailService::uploadComposeAttachment(std::string bytes,
                                                                         std::string fileName,
                                                                         std::string taskId) {
  const auto user = userId_();
  if (!user) co_return std::nullopt;
  try {
    // Ids name folders: one from elsewhere must not reach outside its own.
    if (!attachments::isPlainId(taskId)) throw std::invalid_argument("not a plain task id");
    // The path is "<user>/<task>/<random uid>_<safe name>", so two uploads with the same file name
    // in one task get different objects.
    const std::string path =
        *user + "/" + taskId + "/" + attachments::randomUid() + "_" + storageSafeName(fileName);
    co_await backend_.upload(kAttachmentsBucket, path, std::move(bytes));
    // The original fileName, not its storage-safe form, goes into the descriptor; mime_type is
    // sent as null.
    co_return nlohmann::json{{"storage_path", path}, {"file_name", fileName}, {"mime_type", nullptr}};
  } catch (...) {
    logLine("compose attachment upload failed: " + describe(std::current_exception()));
  }
  co_return std::nullopt;
}

// Optional keys are left out, not sent empty: a draft without cc, bcc, reply, quote, send key or
// attachments has only v, task_id, to, subject and body_delta, in that order.
nlohmann::ordered_json MailService::sendRequest(const MailDraft& d) {
  nlohmann::ordered_json body;
  body["v"] = 2;
  body["task_id"] = d.taskId;
  body["to"] = d.to;
  if (!d.cc.empty()) body["cc"] = d.cc;
  if (!d.bcc.empty()) body["bcc"] = d.bcc;
  body["subject"] = d.subject;
  body["body_delta"] = nlohmann::ordered_json(d.bodyDelta);
  if (d.inReplyTo) body["in_reply_to"] = *d.inReplyTo;
  if (d.quoteMailId) body["quote_mail_id"] = *d.quoteMailId;
  // Without a send key the field is absent, so a retry is not recognised as the same mail.
  if (!d.sendKey.empty()) body["send_key"] = d.sendKey;
  if (!d.attachments.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& a : d.attachments) list.emplace_back(a);
    body["attachments"] = std::move(list);
  }
  return body;
}

// Maps "mail-send" statuses to user texts; any status not listed, such as 500, gets the generic
// text that names the number.
std::string MailService::sendFailureText(int status) {
  switch (status) {
    case 401:
      return ui::texts().mailSendNotSignedIn();
    case 422:
      return ui::texts().mailSendInvalid();
    case 502:
      return ui::texts().mailSendServerFailed();
    // Limits the user can act on get a sentence that says what to do.
    case 413:
      return ui::texts().mailSendTooLarge();
    case 429:
      return ui::texts().mailSendTooMany();
    default:
      return ui::texts().mailSendFailedStatus(status);
  }
}

// Three outcomes: a transport failure, a non-200 status, or success; both failures throw
// MailSendException carrying the one text the compose page shows.
Task<std::optional<std::string>> MailService::sendMail(MailDraft draft) {
  MailFunctionAnswer answer;
  std::exception_ptr failure;
  try {
    answer = co_await backend_.invoke("mail-send", sendRequest(draft));
  } catch (...) {
    failure = std::current_exception();
  }
  // The throw happens outside the catch block, since co_await is not allowed inside a handler.
  if (failure) {
    const std::string text = describe(failure);
    logLine("sendMail failed: " + text);
    throw MailSendException(ui::texts().mailSendFailedReason(failureReasonOf(failure)));
  }
  // A status outside 200–299 is logged with the answer body when that body is a JSON object.
  if (answer.status >= 300 || answer.status < 200) {
    logLine("sendMail failed: status " + std::to_string(answer.status) +
            (answer.data.is_object() ? " " + answer.data.dump() : std::string()));
    throw MailSendException(sendFailureText(answer.status));
  }
  // A 2xx status other than 200, such as 204, is also thrown as a failure and logged under its own
  // line.
  if (answer.status != 200) {
    logLine("sendMail unexpected status: " + std::to_string(answer.status));
    throw MailSendException(sendFailureText(answer.status));
  }
  // A 200 answer without a JSON object body counts as sent, but with no mail id.
  if (!answer.data.is_object()) co_return std::nullopt;
  // A missing "stored" key counts as stored; only an explicit false is logged, and the send still
  // succeeds.
  if (answer.data.value("stored", true) == false)
    logLine("sent but not stored: " + answer.data.value("message_id", std::string()));
  // The new mail's id is returned only when it is a string; any other value gives none.
  if (answer.data.contains("mail_id") && answer.data["mail_id"].is_string())
    co_return answer.data["mail_id"].get<std::string>();
  co_return std::nullopt;
}

}  // namespace tamlo::mail
