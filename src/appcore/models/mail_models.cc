/*
 * Builds mail and attachment models from backend JSON rows, checking that required columns are
 * there and typed right, and derives the forms of sender and recipient the views show. Several
 * columns are read only to validate them, and their values are dropped. Names are compared with
 * addresses after trimming and lower-casing with ICU's root locale.
 */
#include "models/mail_models.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "models/iso_time.h"
#include "platform/map_read.h"
#include "platform/text.h"

namespace tamlo::models {
namespace {

// An address list: a value that is not a list reads empty; a list must hold texts.
std::vector<std::string> addressList(const nlohmann::json& row, std::string_view key) {
  const nlohmann::json* v = findValue(row, key);
  // Absent or non-list values give an empty list before optStringList checks that the elements are
  // texts.
  if (!v || !v->is_array()) return {};
  return optStringList(row, key).value_or(std::vector<std::string>{});
}

std::string lowerCase(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific case rules, so the result does not depend on the
  // user's language.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

TaskMail TaskMail::fromMap(const nlohmann::json& row) {
  requireMap(row, "a mail row");
  TaskMail m;
  m.id = requireString(row, "id");
  // Read only so that a missing or mistyped value throws; the value is not kept.
  requireString(row, "user_id");
  m.taskId = requireString(row, "task_id");
  m.direction = requireString(row, "direction");
  m.fromAddress = requireString(row, "from_address");
  m.fromName = optString(row, "from_name");
  m.toAddresses = addressList(row, "to_addresses");
  m.ccAddresses = addressList(row, "cc_addresses");
  // A missing subject becomes "".
  m.subject = optString(row, "subject").value_or("");
  m.messageId = optString(row, "message_id");
  // The reply and reference columns are validated and then dropped.
  optString(row, "in_reply_to");
  addressList(row, "references_ids");
  m.sentAt = requireIsoTime(row, "sent_at");
  m.htmlPath = optString(row, "html_path");
  m.bodyText = optString(row, "body_text");
  optString(row, "preview");
  m.rawPath = optString(row, "raw_path");
  m.readAt = optIsoTime(row, "read_at");
  m.hasAttachments = optBool(row, "has_attachments").value_or(false);
  // size_bytes may be absent, but when present it must be a number; its value is not kept.
  if (const nlohmann::json* size = findValue(row, "size_bytes"); size && !size->is_number()) {
    throwWrongType("size_bytes", "a number");
  }
  return m;
}

std::string TaskMail::displayAddress() const {
  if (isIncoming()) return fromName && !fromName->empty() ? *fromName : fromAddress;
  return toAddresses.empty() ? std::string() : toAddresses.front();
}

bool TaskMail::nameIsInformative(const std::optional<std::string>& name, std::string_view address) {
  std::string_view n = name ? trimText(*name) : std::string_view();
  if (n.empty()) return false;
  return lowerCase(n) != lowerCase(trimText(address));
}

std::string TaskMail::displayFrom() const {
  if (!nameIsInformative(fromName, fromAddress)) return fromAddress;
  // Example: name " Ann " and address "a@x" give "Ann <a@x>".
  return std::string(trimText(*fromName)) + " <" + fromAddress + ">";
}

MailAttachment MailAttachment::fromMap(const nlohmann::json& row) {
  requireMap(row, "a mail attachment row");
  requireString(row, "id");
  requireString(row, "mail_id");
  requireString(row, "user_id");
  MailAttachment a;
  a.taskId = requireString(row, "task_id");
  a.storagePath = requireString(row, "storage_path");
  a.fileName = requireString(row, "file_name");
  a.fileSize = optWholeNumber(row, "file_size").value_or(0);
  a.mimeType = optString(row, "mime_type");
  a.contentId = optString(row, "content_id");
  // Strips one pair of angle brackets: "<img1@x>" becomes "img1@x", and "<>" becomes "".
  if (a.contentId && a.contentId->size() >= 2 && a.contentId->front() == '<' && a.contentId->back() == '>')
    a.contentId = a.contentId->substr(1, a.contentId->size() - 2);
  a.isInline = optBool(row, "is_inline").value_or(false);
  return a;
}

}  // namespace tamlo::models
