// The client side of task mail: inbound addresses (cached per user), a
// task's thread, read marks, deleting, blocked senders, compose uploads and
// sending. Reading operations that feed screens never throw (a log line and
// an empty answer); those a screen must report rethrow.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform
namespace tamlo::platform::backend {
class RestClient;
class StorageClient;
class FunctionsClient;
}  // namespace tamlo::platform::backend

namespace tamlo::mail {

inline constexpr const char* kMailFilesBucket = "mail-files";
inline constexpr const char* kAttachmentsBucket = "attachments";
// Compose drafts are kept per account and task: "<prefix><user>.<task>".
inline constexpr std::string_view kDraftKeyPrefix = "velkanstrom-tamlo.maildraft.";

// What sendMail throws: the one text the compose page shows.
class MailSendException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A function's answer: its status, and its JSON (null when none).
struct MailFunctionAnswer {
  int status = 0;
  nlohmann::json data;
};

// The backend calls the service is made of; tests hand in a fake.
class MailBackend {
 public:
  virtual ~MailBackend() = default;
  virtual platform::Task<nlohmann::json> mailAddress(std::string id) = 0;
  // Not deleted, newest first (rows without a time last); without body_text,
  // which may be megabytes per mail and is read for the one mail shown.
  virtual platform::Task<std::vector<nlohmann::json>> mailsOfTask(std::string taskId) = 0;
  // The mail's body_text (null when none); throws when the row is not readable.
  virtual platform::Task<nlohmann::json> mailBodyText(std::string mailId) = 0;
  // Newest first; inline images only when asked for.
  virtual platform::Task<std::vector<nlohmann::json>> attachmentsOfMail(std::string mailId,
                                                                        bool withInline) = 0;
  virtual platform::Task<std::vector<nlohmann::json>> newestUnread(std::string userId) = 0;
  virtual platform::Task<void> putRead(std::string mailId, std::string userId, std::string readAt) = 0;
  virtual platform::Task<void> deleteRead(std::string mailId, std::string userId) = 0;
  virtual platform::Task<void> setLegacyReadAt(std::string mailId, std::string userId,
                                               std::optional<std::string> readAt) = 0;
  virtual platform::Task<void> softDelete(std::string mailId, std::string userId) = 0;
  // Those of the paths that a mail other than mailId, not deleted, still
  // sends or shows (a forward shares its original's files).
  virtual platform::Task<std::vector<std::string>> pathsOfOtherMails(std::string mailId,
                                                                     std::vector<std::string> paths) = 0;
  virtual platform::Task<std::vector<std::string>> blockedAddresses(std::string userId) = 0;
  virtual platform::Task<void> addBlocked(std::string userId, std::string address) = 0;
  virtual platform::Task<void> removeBlocked(std::string userId, std::string address) = 0;
  virtual platform::Task<std::string> download(std::string bucket, std::string path) = 0;
  // No overwriting, cache control 3600, application/octet-stream.
  virtual platform::Task<void> upload(std::string bucket, std::string path, std::string bytes) = 0;
  virtual platform::Task<void> removeObjects(std::string bucket, std::vector<std::string> paths) = 0;
  // A transport failure throws; every status is an answer.
  virtual platform::Task<MailFunctionAnswer> invoke(std::string name, nlohmann::ordered_json body) = 0;
};

class RestMailBackend : public MailBackend {
 public:
  RestMailBackend(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                  platform::backend::FunctionsClient& functions)
      : rest_(rest), storage_(storage), functions_(functions) {}
  platform::Task<nlohmann::json> mailAddress(std::string id) override;
  platform::Task<std::vector<nlohmann::json>> mailsOfTask(std::string taskId) override;
  platform::Task<nlohmann::json> mailBodyText(std::string mailId) override;
  platform::Task<std::vector<nlohmann::json>> attachmentsOfMail(std::string mailId, bool withInline) override;
  platform::Task<std::vector<nlohmann::json>> newestUnread(std::string userId) override;
  platform::Task<void> putRead(std::string mailId, std::string userId, std::string readAt) override;
  platform::Task<void> deleteRead(std::string mailId, std::string userId) override;
  platform::Task<void> setLegacyReadAt(std::string mailId, std::string userId,
                                       std::optional<std::string> readAt) override;
  platform::Task<void> softDelete(std::string mailId, std::string userId) override;
  platform::Task<std::vector<std::string>> blockedAddresses(std::string userId) override;
  platform::Task<void> addBlocked(std::string userId, std::string address) override;
  platform::Task<void> removeBlocked(std::string userId, std::string address) override;
  platform::Task<std::string> download(std::string bucket, std::string path) override;
  platform::Task<void> upload(std::string bucket, std::string path, std::string bytes) override;
  platform::Task<void> removeObjects(std::string bucket, std::vector<std::string> paths) override;
  platform::Task<std::vector<std::string>> pathsOfOtherMails(std::string mailId,
                                                             std::vector<std::string> paths) override;
  platform::Task<MailFunctionAnswer> invoke(std::string name, nlohmann::ordered_json body) override;

 private:
  platform::backend::RestClient& rest_;
  platform::backend::StorageClient& storage_;
  platform::backend::FunctionsClient& functions_;
};

struct MailDraft {
  std::string taskId;
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  nlohmann::json bodyDelta = nlohmann::json::array();
  std::optional<std::string> inReplyTo;
  std::optional<std::string> quoteMailId;
  std::vector<nlohmann::json> attachments;  // compose attachment descriptors
  // Names this mail to the server, so a send repeated after a lost answer
  // is not sent again; none sends without that guard.
  std::string sendKey;
};

class MailService {
 public:
  // userId: the signed-in user, none when signed out.
  MailService(MailBackend& backend, platform::PreferenceStore& prefs, const platform::Clock& clock,
              std::function<std::optional<std::string>()> userId);

  platform::Task<std::optional<std::string>> addressFor(std::string id);
  // Drops every cached address (on sign-out: an address is a capability).
  void clearAddressCache();
  // Drops every compose draft (on sign-out: they hold the account's mail).
  void clearDrafts();
  std::optional<std::string> userId() const { return userId_(); }

  platform::Task<std::vector<models::TaskMail>> fetchForTask(std::string taskId);
  platform::Task<std::vector<models::MailAttachment>> fetchAttachments(std::string mailId);
  // The pictures the body shows by Content-ID.
  platform::Task<std::vector<models::MailAttachment>> fetchInlineParts(std::string mailId);
  // The mail's plain text: the one it came with, else read for it; none when
  // it has none or it could not be read (logged).
  platform::Task<std::optional<std::string>> loadText(models::TaskMail mail);
  platform::Task<std::vector<models::TaskMail>> newestUnread();
  platform::Task<void> markRead(std::string mailId, bool read);
  platform::Task<void> deleteMail(models::TaskMail mail);
  platform::Task<std::vector<std::string>> loadBlocklist();
  platform::Task<void> blockSender(std::string address);
  platform::Task<void> unblockSender(std::string address);
  platform::Task<std::optional<std::string>> loadHtml(models::TaskMail mail);
  platform::Task<std::string> downloadMailFile(std::string path);
  // A mail attachment's bytes (bucket "attachments"); throws on failure.
  platform::Task<std::string> downloadAttachment(std::string path);
  platform::Task<std::optional<nlohmann::json>> uploadComposeAttachment(std::string bytes,
                                                                        std::string fileName,
                                                                        std::string taskId);
  // The new mail's id, or none; throws MailSendException.
  platform::Task<std::optional<std::string>> sendMail(MailDraft draft);

  // The request "mail-send" is given, keys in their order.
  static nlohmann::ordered_json sendRequest(const MailDraft& draft);
  // The text for a status of "mail-send": fixed German ones, the size and
  // rate limits in the user's language.
  static std::string sendFailureText(int status);

 private:
  platform::Task<std::string> askAddress(std::string id);
  platform::Task<void> refreshAddress(std::string id, std::string key);
  platform::Task<void> editBlocklist(std::string address, bool block);
  std::optional<std::string> cacheKey(const std::string& id) const;

  MailBackend& backend_;
  platform::PreferenceStore& prefs_;
  const platform::Clock& clock_;
  std::function<std::optional<std::string>()> userId_;
};

}  // namespace tamlo::mail
