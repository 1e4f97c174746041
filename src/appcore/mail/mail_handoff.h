// Handing a mail (.eml) or a mail attachment to the desktop: the bytes go into
// this process's private folder as a new file, and the opener program
// ("xdg-open" in the app) gets its absolute path as its only argument, never
// through a shell. Every outcome is told apart, so the screen reports what
// failed instead of nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attachments/private_temp_dir.h"
#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::mail {

class MailService;

enum class HandoffOutcome { opened, downloadFailed, writeFailed, launchFailed };

struct HandoffResult {
  HandoffOutcome outcome = HandoffOutcome::opened;
  std::string message;  // why, for the log
  std::string path;     // the written file, when it was written
  std::string bytes;    // what was handed over (for "Save" after a failed open)
  std::string fileName;
};

class MailHandoff {
 public:
  // opener: the program and its leading arguments, e.g. {"xdg-open"}.
  MailHandoff(MailService& service, attachments::PrivateTempDir& folder, std::vector<std::string> opener);

  // The raw source when the server kept one, else the message built from the
  // stored fields and the HTML body.
  platform::Task<HandoffResult> openInMailClient(models::TaskMail mail);
  // An attachment's bytes (already downloaded) under its sanitised name.
  platform::Task<HandoffResult> openFile(std::string bytes, std::string fileName);

 private:
  platform::Task<HandoffResult> writeAndOpen(HandoffResult result);

  MailService& service_;
  attachments::PrivateTempDir& folder_;
  std::vector<std::string> opener_;
};

// Runs argv (no shell) and answers its exit status, or throws when it cannot start.
platform::Task<int> runProgram(std::vector<std::string> argv);

}  // namespace tamlo::mail
