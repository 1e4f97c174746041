#include "mail/mail_save.h"

#include <glib.h>

#include "mail/mail_text.h"
#include "platform/log.h"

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
  GError* error = nullptr;
  if (!g_file_set_contents(path->c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &error)) {
    log::line("save", fileName + " failed: " + (error ? error->message : "write failed"));
    g_clear_error(&error);
    co_return SaveOutcome::failed;
  }
  co_return SaveOutcome::saved;
}

}  // namespace tamlo::mail
