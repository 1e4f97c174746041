// What the compose page decides, headless: the fields, the attachments, the
// draft kept per task (saved 600 ms after the last change, and written out
// when the page closes so the last keystrokes are not lost), the recipient
// check and sending. Send waits while an upload runs, so a mail never leaves
// without a file the user added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/mail_service.h"
#include "platform/clock.h"
#include "platform/task.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo::mail {

struct ComposeStart {
  std::string taskId;
  std::string subject;
  std::vector<std::string> to, cc;
  std::optional<std::string> inReplyTo;
  std::optional<std::string> quoteMailId;
  // Compose attachment descriptors the mail starts with (a forward's files).
  std::vector<nlohmann::json> attachments;
};

class ComposeState {
 public:
  static constexpr int64_t kDraftDelayMs = 600;

  ComposeState(MailService& service, platform::PreferenceStore& prefs, platform::Clock& clock,
               ComposeStart start);
  ~ComposeState();

  // Fields as typed; each change schedules a draft save.
  std::string to, cc, bcc, subject;
  nlohmann::json body = nlohmann::json::array();  // Delta operations
  std::vector<nlohmann::json> attachments;
  bool showCcBcc = false;
  bool recipientError = false;           // "Invalid recipient address" under To
  std::optional<std::string> sendError;  // the service's message

  void edited();
  void addressEdited();
  void removeAttachment(size_t index);

  bool sending() const { return sending_; }
  bool uploading() const { return uploading_; }
  bool canSend() const { return !sending_ && !uploading_; }
  bool quoting() const { return start_.quoteMailId.has_value(); }
  const std::string& taskId() const { return start_.taskId; }

  // True when a draft was there and put into the fields.
  bool restoreDraft();
  // False when the upload failed (the page may say so).
  platform::Task<bool> addAttachment(std::string bytes, std::string fileName);
  // True when sent (the draft is gone then); false for a refused recipient
  // list or a failed send (sendError says why).
  platform::Task<bool> send();
  // The page closes: a pending draft save is written now.
  void close();

  std::string draftKey() const;

 private:
  void saveDraft();

  MailService& service_;
  platform::PreferenceStore& prefs_;
  platform::Clock& clock_;
  ComposeStart start_;
  std::string sendKey_;  // one per mail: a repeat after a lost answer is known
  platform::TimerId draftTimer_ = 0;
  bool sending_ = false;
  bool uploading_ = false;
  bool sent_ = false;
  // Async work checks it before touching a closed page.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::mail
