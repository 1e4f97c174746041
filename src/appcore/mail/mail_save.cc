/*
 * Lets the user pick a destination and writes the bytes there, turning each way the flow can end
 * into a SaveOutcome. A picker that throws gives failed, a dismissed picker gives cancelled and a
 * write error gives failed, with both failures logged under "save".
 */
#include "mail/mail_save.h"

#include "mail/mail_text.h"
#include "platform/log.h"
#include "platform/user_file.h"

namespace tamlo::mail {

platform::Task<SaveOutcome> saveBytes(attachments::FilePicker& picker, std::string title, std::string bytes,
                                      std::string fileName) {
  std::optional<std::string> path;
  try {
    path = co_await picker.pickSave(std::move(title), sanitizeFileName(fileName));
  } catch (...) {
    log::line("save", fileName + " failed: " + describeError(std::current_exception()));
    co_return SaveOutcome::failed;
  }
  if (!path) co_return SaveOutcome::cancelled;
  const auto saved = co_await platform::saveUserFileInBackground(*path, std::move(bytes));
  if (!saved.ok) {
    log::line("save", fileName + " failed: " + saved.error);
    co_return SaveOutcome::failed;
  }
  co_return SaveOutcome::saved;
}

}  // namespace tamlo::mail
