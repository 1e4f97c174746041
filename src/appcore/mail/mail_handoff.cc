/*
 * Puts a mail or an attachment on disk and starts an external program on it. openInMailClient
 * gathers the bytes, either the server's raw source or a message built by buildEml, and openFile
 * takes ready bytes under a sanitised name. Both end in writeAndOpen, which writes a new file into
 * the private folder and runs the opener on its path through runProgram. Failures are not thrown:
 * each stage sets its own outcome and message on the returned result.
 */
#include "mail/mail_handoff.h"

#include <gio/gio.h>

#include <stdexcept>

#include "mail/mail_eml.h"
#include "mail/mail_service.h"
#include "mail/mail_text.h"
#include "platform/log.h"

namespace tamlo::mail {

using platform::Task;

platform::Task<int> runProgram(std::vector<std::string> argv) {
  std::vector<const char*> args;
  // The strings stay owned by argv while the spawn reads them, and the array ends in the null GLib
  // expects.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDIN_INHERIT, &error);
  if (!process) {
    const std::string message = error ? error->message : "cannot start";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  platform::Completion<int> done;
  // A heap copy of done travels as the callback's data. The callback settles it, then deletes that
  // copy and drops the process reference from g_subprocess_newv.
  g_subprocess_wait_async(
      process, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* completion = static_cast<platform::Completion<int>*>(data);
        auto* p = G_SUBPROCESS(source);
        GError* err = nullptr;
        if (!g_subprocess_wait_finish(p, res, &err)) {
          const std::string message = err ? err->message : "wait failed";
          g_clear_error(&err);
          completion->reject(std::make_exception_ptr(std::runtime_error(message)));
        } else {
          // A program ended by a signal has no exit status and is reported as -1, which
          // writeAndOpen treats as a failure.
          completion->resolve(g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1);
        }
        delete completion;
        g_object_unref(p);
      },
      new platform::Completion<int>(done));
  co_return co_await done;
}

MailHandoff::MailHandoff(MailService& service, attachments::PrivateTempDir& folder,
                         std::vector<std::string> opener)
    : service_(service), folder_(folder), opener_(std::move(opener)) {}

Task<HandoffResult> MailHandoff::openInMailClient(models::TaskMail mail) {
  HandoffResult result;
  // The name is set before any download, so a failed result still carries it.
  result.fileName = emlFileName(mail);
  try {
    if (mail.rawPath && !mail.rawPath->empty()) {
      result.bytes = co_await service_.downloadMailFile(*mail.rawPath);
    } else {
      const auto html = co_await service_.loadHtml(mail);
      // A thread's rows come without their text: the message needs it.
      if (!html || html->find_first_not_of(" \t\r\n") == std::string::npos)
        mail.bodyText = co_await service_.loadText(mail);
      result.bytes = buildEml(mail, html);
    }
  } catch (...) {
    result.outcome = HandoffOutcome::downloadFailed;
    result.message = describeError(std::current_exception());
    log::line("mail", "openInMailClient failed: " + result.message);
    co_return result;
  }
  co_return co_await writeAndOpen(std::move(result));
}

Task<HandoffResult> MailHandoff::openFile(std::string bytes, std::string fileName) {
  HandoffResult result;
  result.fileName = sanitizeFileName(fileName);
  result.bytes = std::move(bytes);
  co_return co_await writeAndOpen(std::move(result));
}

Task<HandoffResult> MailHandoff::writeAndOpen(HandoffResult result) {
  try {
    // A failed write ends here with writeFailed, so the opener is never started without a file.
    result.path = folder_.writeNew(result.fileName, result.bytes).string();
  } catch (...) {
    result.outcome = HandoffOutcome::writeFailed;
    result.message = describeError(std::current_exception());
    log::line("mail", "writing " + result.fileName + " failed: " + result.message);
    co_return result;
  }
  std::vector<std::string> argv = opener_;
  argv.push_back(result.path);
  std::exception_ptr failure;
  int status = 0;
  try {
    status = co_await runProgram(argv);
  } catch (...) {
    failure = std::current_exception();
  }
  // A zero exit status leaves the outcome at opened. Otherwise path and bytes stay in the result
  // for a later save.
  if (failure || status != 0) {
    result.outcome = HandoffOutcome::launchFailed;
    result.message = failure ? describeError(failure) : "exit status " + std::to_string(status);
    log::line("mail", "open " + result.fileName + ": " + result.message);
  }
  co_return result;
}

}  // namespace tamlo::mail
