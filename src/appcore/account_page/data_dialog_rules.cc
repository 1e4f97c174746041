/*
 * Turns failures from the data operations (backup import, external import, export, account
 * deletion) into user texts, and holds small helpers for those dialogs. failureText() checks in
 * order: a DataFailure's own kind, then a known server error code, then GIO errors, and finally
 * the HTTP status taken from the failure or from a RestError. reportFailure() logs the failure
 * under the action's name before returning the same text. The other helpers format identity-check
 * results, expiry times, import counts and which addresses may be opened.
 */
#include "account_page/data_dialog_rules.h"

#include <glib.h>

#include <string>

#include "l10n/app_texts.h"
#include "l10n/date_pattern.h"
#include "platform/backend/rest_error.h"
#include "platform/log.h"
#include "platform/task.h"

namespace tamlo::account {

namespace {

// serverRefused falls through to the generic text; failureText() handles that kind itself before
// it would get here.
std::string kindText(const DataFailure& f) {
  const auto& t = ui::texts();
  switch (f.kind()) {
    case DataFailureKind::notSignedIn:
      return t.dataFailNotSignedIn();
    case DataFailureKind::notAZip:
      return t.dataFailNotAZip();
    case DataFailureKind::noBackup:
      return t.dataFailNoBackup();
    case DataFailureKind::unreadableBackup:
      return t.dataFailUnreadableBackup();
    case DataFailureKind::newerBackup:
      return t.dataFailNewerBackup(f.version());
    case DataFailureKind::unreadableFile:
      return t.dataFailUnreadableFile();
    case DataFailureKind::serverRefused:
      break;
  }
  return t.unknownError();
}

std::string serverText(DataAction action) {
  const auto& t = ui::texts();
  switch (action) {
    case DataAction::importBackup:
      return t.dataFailImportServer();
    case DataAction::importExternal:
      return t.dataFailExternalServer();
    case DataAction::exportData:
      return t.dataFailExportServer();
    case DataAction::deleteAccount:
      return t.dataFailDeleteServer();
  }
  return t.unknownError();
}

// The server functions' own codes say more than their status.
std::string errorCodeText(const std::string& code) {
  const auto& t = ui::texts();
  if (code == "session_not_found") return t.dataFailSessionEnded();
  if (code == "user_not_found") return t.dataFailUserGone();
  if (code == "insufficient_aal") return t.dataFailSecondFactor();
  return {};
}

}  // namespace

// Example: a serverRefused DataFailure with an unknown code and status 429 during exportData gives
// the too-many-exports text. The same failure with status 0 is not a RestError, so it skips the
// offline check and gets the export server text.
std::string failureText(const std::exception& e, DataAction action) {
  const auto& t = ui::texts();
  int status = 0;
  if (const auto* f = dynamic_cast<const DataFailure*>(&e)) {
    if (f->kind() != DataFailureKind::serverRefused) return kindText(*f);
    if (std::string text = errorCodeText(f->errorCode()); !text.empty()) return text;
    status = f->status();
  }
  // A GIO error means the request never got through, so it reads as offline whatever the status.
  if (dynamic_cast<const platform::GioError*>(&e)) return t.dataFailOffline();
  if (const auto* rest = dynamic_cast<const platform::backend::RestError*>(&e)) status = rest->status();
  // A RestError with status 0 got no HTTP answer and is treated as offline.
  if (status == 0 && dynamic_cast<const platform::backend::RestError*>(&e)) return t.dataFailOffline();
  if (status == 401 || status == 403) return t.dataFailSession();
  if (status == 429)
    return action == DataAction::exportData || action == DataAction::deleteAccount
               ? t.dataFailTooManyExports()
               : t.dataFailRateLimited();
  return serverText(action);
}

std::string reportFailure(const std::exception& e, DataAction action) {
  // The log label is picked by the action's integer value, so these entries follow the order of
  // DataAction's enumerators.
  static const char* const kWhat[] = {"backup import", "external import", "export", "account deletion"};
  log::error("data", std::string(kWhat[static_cast<int>(action)]) + " failed", e.what());
  return failureText(e, action);
}

// True only for a server refusal that carries one of the session or user codes errorCodeText()
// knows.
bool refusedTheSession(const std::exception& e) {
  const auto* f = dynamic_cast<const DataFailure*>(&e);
  return f && f->kind() == DataFailureKind::serverRefused && !errorCodeText(f->errorCode()).empty();
}

// An empty string for confirmed means there is nothing to show the user.
std::string identityCheckText(IdentityCheck check) {
  const auto& t = ui::texts();
  switch (check) {
    case IdentityCheck::confirmed:
      return {};
    case IdentityCheck::wrongPassword:
      return t.accountDeleteWrongPassword();
    case IdentityCheck::codeNeeded:
      return t.accountDeleteCodePrompt();
    case IdentityCheck::wrongCode:
      return t.twoFactorWrongCode();
  }
  return t.unknownError();
}

// The skeleton asks for year, short month, day, hour and minute in the given zone, and the locale
// decides their order.
std::string expiryText(std::int64_t ms, const std::string& zoneId) {
  // 24-hour like every other time of the app.
  return l10n::formatDateSkeleton(ui::texts(), ms, "yMMMdHm", zoneId);
}

// When nothing counted, the result is empty so no rows appear. Notes and a restored profile make
// the result non-empty but get no row of their own. Example: only teamRowsLeftOut = 2 gives the
// five fixed rows at zero plus one warning row, six in all.
std::vector<CountRow> importCountRows(const ImportResult& r) {
  const bool any = r.tasks > 0 || r.trash > 0 || r.timeEntries > 0 || r.templates > 0 || r.notes > 0 ||
                   r.attachmentsRestored > 0 || r.profileRestored || r.teamRowsLeftOut > 0;
  if (!any) return {};
  const auto& t = ui::texts();
  std::vector<CountRow> rows{{"view-list-symbolic", t.importTasksLabel(), r.tasks},
                             {"user-trash-symbolic", t.importTrashLabel(), r.trash},
                             {"alarm-symbolic", t.timesEntries(), r.timeEntries},
                             {"document-new-symbolic", t.importTemplatesLabel(), r.templates},
                             {"mail-attachment-symbolic", t.importAttachmentsLabel(), r.attachmentsRestored}};
  if (r.attachmentsSkipped > 0)
    rows.push_back({"dialog-warning-symbolic", t.importAttachmentsSkipped(), r.attachmentsSkipped, true});
  if (r.teamRowsLeftOut > 0)
    rows.push_back({"dialog-warning-symbolic", t.importTeamRowsLeftOutLabel(), r.teamRowsLeftOut, true});
  return rows;
}

bool openableAddress(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const bool ok = scheme != nullptr &&
                  (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  g_free(scheme);
  return ok;
}

}  // namespace tamlo::account
