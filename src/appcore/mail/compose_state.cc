/*
 * ComposeState holds a mail being written for a task and keeps it as a JSON draft in the
 * preference store, keyed by user and task. The constructor seeds the fields from ComposeStart.
 * Each edit goes through edited(), which restarts one delay timer ending in saveDraft(). close()
 * flushes a pending save, and restoreDraft() merges a stored draft back in. send() removes the
 * stored draft on success and sets sent_ so that no later save writes it back. Coroutines copy the
 * shared alive_ flag, which lets them finish after the state is destroyed without touching its
 * members.
 */
#include "mail/compose_state.h"

#include <algorithm>

#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "mail/mail_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/random_text.h"
#include "platform/text.h"

namespace tamlo::mail {
namespace {

// Joins with a comma and space, so {"a","b"} gives "a, b" and an empty list gives "".
std::string joinList(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& a : list) out += (out.empty() ? "" : ", ") + a;
  return out;
}

// A missing key or a non-string value both yield "", so callers treat them the same as an empty
// field.
std::string textOf(const nlohmann::json& draft, const char* key) {
  return draft.contains(key) && draft[key].is_string() ? draft[key].get<std::string>() : std::string();
}

// The stored body as Delta operations: a list as written, or a text (a list
// kept as text, else plain text); empty when there is none.
nlohmann::json bodyOf(const nlohmann::json& draft) {
  if (!draft.contains("body")) return nlohmann::json::array();
  const auto& body = draft["body"];
  if (body.is_array()) return body;
  if (!body.is_string() || body.get<std::string>().empty()) return nlohmann::json::array();
  const auto text = body.get<std::string>();
  // Parsing without exceptions yields a discarded value on bad JSON, which is neither array nor
  // object, so it falls through to plain text.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_array()) return parsed;
  if (parsed.is_object() && parsed.contains("ops") && parsed["ops"].is_array()) return parsed["ops"];
  // Plain text is given a trailing newline when it lacks one, so "hi" becomes [{"insert":"hi\n"}].
  return nlohmann::json::array({{{"insert", text.back() == '\n' ? text : text + "\n"}}});
}

}  // namespace

ComposeState::ComposeState(MailService& service, platform::PreferenceStore& prefs, platform::Clock& clock,
                           ComposeStart start)
    : service_(service), prefs_(prefs), clock_(clock), start_(std::move(start)) {
  to = joinList(start_.to);
  cc = joinList(start_.cc);
  subject = start_.subject;
  showCcBcc = !start_.cc.empty();
  attachments = start_.attachments;
  // A fresh key for each page; restoreDraft replaces it with a stored one.
  sendKey_ = platform::randomHex(16);
}

// Clearing the shared flag tells running coroutines to stop touching members, and cancelling drops
// any pending save, so destruction without close() loses the last edits.
ComposeState::~ComposeState() {
  *alive_ = false;
  clock_.cancel(draftTimer_);
}

std::string ComposeState::draftKey() const {
  const auto user = service_.userId();
  // Signed out nothing is kept: a draft would outlive the session.
  if (!user) return {};
  return std::string(kDraftKeyPrefix) + *user + "." + start_.taskId;
}

void ComposeState::edited() {
  // Cancel then schedule, so a burst of edits saves once, kDraftDelayMs after the last one.
  clock_.cancel(draftTimer_);
  draftTimer_ = clock_.schedule(kDraftDelayMs, [this] {
    draftTimer_ = 0;
    saveDraft();
  });
}

void ComposeState::addressEdited() {
  recipientError = false;
  edited();
}

void ComposeState::removeAttachment(size_t index) {
  if (index >= attachments.size()) return;
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
  edited();
}

void ComposeState::saveDraft() {
  // After a successful send, a late timer must not recreate the draft that send removed.
  if (sent_) return;
  const std::string key = draftKey();
  if (key.empty()) return;
  const nlohmann::json draft = {{"to", to},
                                {"cc", cc},
                                {"bcc", bcc},
                                {"subject", subject},
                                {"body", body},
                                {"attachments", attachments},
                                {"send_key", sendKey_}};
  if (!prefs_.setString(key, draft.dump())) log::line("mail", "draft save failed: the store refused it");
}

void ComposeState::close() {
  // A save happens only when one is pending; otherwise the stored draft is already current.
  if (draftTimer_ != 0) {
    clock_.cancel(draftTimer_);
    draftTimer_ = 0;
    saveDraft();
  }
}

bool ComposeState::restoreDraft() {
  const std::string key = draftKey();
  if (key.empty()) return false;
  const auto text = prefs_.getString(key);
  if (!text) return false;
  try {
    const auto draft = nlohmann::json::parse(*text);
    if (!draft.is_object()) throw std::runtime_error("a draft is not an object");
    // Empty stored fields keep the values the constructor set.
    if (auto v = textOf(draft, "to"); !v.empty()) to = v;
    if (auto v = textOf(draft, "cc"); !v.empty()) cc = v, showCcBcc = true;
    if (auto v = textOf(draft, "bcc"); !v.empty()) bcc = v, showCcBcc = true;
    if (auto v = textOf(draft, "subject"); !v.empty()) subject = v;
    // The draft's files, and those the page was opened with (a forward's)
    // that the draft lacks: opening a forward never drops its files.
    std::vector<nlohmann::json> files;
    if (draft.contains("attachments") && draft["attachments"].is_array())
      for (const auto& a : draft["attachments"])
        if (a.is_object()) files.push_back(a);
    for (const auto& a : start_.attachments)
      if (std::ranges::none_of(files, [&](const nlohmann::json& f) {
            return textOf(f, "storage_path") == textOf(a, "storage_path");
          }))
        files.push_back(a);
    attachments = std::move(files);
    if (auto stored = bodyOf(draft); !stored.empty()) body = std::move(stored);
    // A send that may have gone out before the app stopped keeps its key.
    if (auto v = textOf(draft, "send_key"); !v.empty()) sendKey_ = v;
  } catch (const std::exception& e) {
    log::line("mail", std::string("draft restore failed: ") + e.what());
    return false;
  }
  // Re-saves the merged draft, for example with the forward's files added.
  edited();
  return true;
}

platform::Task<bool> ComposeState::addAttachment(std::string bytes, std::string fileName) {
  auto alive = alive_;
  uploading_ = true;
  auto descriptor =
      co_await service_.uploadComposeAttachment(std::move(bytes), std::move(fileName), start_.taskId);
  // The page is gone, so only the upload result is reported and members stay untouched.
  if (!*alive) co_return descriptor.has_value();
  uploading_ = false;
  if (!descriptor) co_return false;
  attachments.push_back(*descriptor);
  edited();
  co_return true;
}

platform::Task<bool> ComposeState::send() {
  if (!canSend()) co_return false;
  const auto toList = parseAddresses(to), ccList = parseAddresses(cc), bccList = parseAddresses(bcc);
  // An empty To list, or any list that did not parse, blocks the send.
  if (!toList || toList->empty() || !ccList || !bccList) {
    recipientError = true;
    co_return false;
  }
  recipientError = false;
  sendError.reset();
  sending_ = true;
  MailDraft draft{start_.taskId,
                  *toList,
                  *ccList,
                  *bccList,
                  std::string(trimText(subject)),
                  body,
                  start_.inReplyTo,
                  start_.quoteMailId,
                  attachments,
                  sendKey_};
  auto alive = alive_;
  // The store outlives the page; the draft goes once the backend took the
  // mail, even when the page closed meanwhile.
  platform::PreferenceStore& prefs = prefs_;
  // Computed before the await, because draftKey reads members that may be gone afterwards.
  const std::string key = draftKey();
  std::optional<std::string> failure;
  try {
    co_await service_.sendMail(std::move(draft));
  } catch (const MailSendException& e) {
    // Already the user's words.
    failure = e.what();
  } catch (const std::exception& e) {
    log::line("mail", std::string("send failed: ") + e.what());
    failure = l10n::failureReason(ui::texts(), e);
  }
  // The draft is removed only after a successful send and only if one is stored.
  if (!failure && !key.empty() && prefs.containsKey(key) && !prefs.remove(key))
    log::line("mail", "draft clear failed: the store refused it");
  // Returns the outcome even when the page closed during the send.
  if (!*alive) co_return !failure;
  sending_ = false;
  if (failure) {
    sendError = *failure;
    co_return false;
  }
  sent_ = true;
  // A pending save timer would otherwise save the sent mail again as a draft.
  clock_.cancel(draftTimer_);
  draftTimer_ = 0;
  co_return true;
}

}  // namespace tamlo::mail
