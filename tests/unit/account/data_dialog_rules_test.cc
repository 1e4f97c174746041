/*
 * Tests how failures of the account data dialog (imports, export, account deletion) turn into text
 * for the user in the current catalogue language, while the raw message only goes to the log. The
 * failures come as backend rest errors with a status and code, local DataFailure kinds, network
 * errors, or any other exception. The text locale is global state that each test sets through
 * setTextsLocale, and several tests put English back at their end. The file also covers
 * password-step texts, the rows of counts after an import, which addresses may open, and expiry
 * dates.
 */
#include "account_page/data_dialog_rules.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

#include "l10n/app_texts.h"
#include "platform/backend/rest_error.h"
#include "platform/log.h"
#include "platform/task.h"

namespace tamlo::account {
namespace {

// The user reads what failed in the catalogue's language; the raw text of
// the backend or a parser only reaches the log.
TEST(DataDialogRules, FailuresAreToldInTheUsersLanguageAndLoggedRaw) {
  using platform::backend::RestError;
  ui::setTextsLocale("en");
  // Builds a backend error from an HTTP status, a database-style code and the raw message.
  const auto rest = [](int status, const char* code, const char* message) {
    return std::make_shared<RestError>(status, code, message);
  };
  // Each case pairs a failure with the action it broke. A 429 refused by the export function gives
  // the export-limit text even during account deletion, but a plain rest 429 gives the generic
  // rate text. A 403 reads as a lost session whatever the action.
  const struct {
    std::shared_ptr<std::exception> failure;
    DataAction action;
    std::string shown;
  } cases[] = {
      {rest(409, "23505", "duplicate key value violates unique constraint \"todos_pkey\""),
       DataAction::importBackup, "The server could not restore the backup. Your data was left as it was."},
      {rest(400, "22P05", "unsupported Unicode escape sequence"), DataAction::importExternal,
       "The server could not store the imported tasks. Try again later."},
      {rest(403, "42501", "new row violates row-level security policy"), DataAction::importBackup,
       "The server no longer accepts your session. Sign in again and try once more."},
      {std::make_shared<DataFailure>(DataFailureKind::unreadableFile,
                                     "[json.exception.parse_error.101] invalid string: surrogate U+D800"),
       DataAction::importExternal,
       "The file could not be read. Check that it is an export of the other app."},
      {std::make_shared<DataFailure>(DataFailureKind::newerBackup, "Nicht unterstützte Export-Version: 2.0",
                                     "2.0"),
       DataAction::importBackup,
       "This backup has format version 2.0, which this version of the app cannot read. Nothing was changed."},
      {std::make_shared<DataFailure>(DataFailure::refused(429, "too many exports")), DataAction::exportData,
       "Too many exports in the last hour, or another one is still being made. Wait a while and try again."},
      {std::make_shared<DataFailure>(DataFailure::refused(429, "export already running")),
       DataAction::deleteAccount,
       "Too many exports in the last hour, or another one is still being made. Wait a while and try again."},
      {rest(429, "", "rate limit"), DataAction::importBackup,
       "Too many requests. Wait a while and try again."},
      {std::make_shared<DataFailure>(DataFailure::refused(500, "the database failed")),
       DataAction::deleteAccount,
       "The account could not be deleted. Your data is still there; try again later."},
      {std::make_shared<platform::GioError>(G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "Host unreachable"),
       DataAction::exportData, "No connection to the server. Check your connection and try again."},
      {std::make_shared<std::runtime_error>("basic_string::_M_create"), DataAction::exportData,
       "The export could not be created. Try again later."},
  };
  for (const auto& c : cases) {
    // Captures log lines for this case only, so each case checks its own raw text.
    log::Capture logged;
    EXPECT_EQ(reportFailure(*c.failure, c.action), c.shown) << c.failure->what();
    // Constraint names, parser detail and German internal messages never reach the user, but must
    // reach the log.
    EXPECT_TRUE(logged.contains(c.failure->what())) << c.failure->what();
  }
  ui::setTextsLocale("de");
  // With the catalogue in German, a not-signed-in failure reads in German even though its raw text
  // is what the log gets.
  EXPECT_EQ(
      failureText(DataFailure(DataFailureKind::notSignedIn, "Nicht eingeloggt"), DataAction::importBackup),
      "Du bist nicht angemeldet. Melde dich an und versuche es erneut.");
}

// The server functions' refusal codes say what happened and what to do, in
// every language; only they mean that signing in again can mend it.
TEST(DataDialogRules, RefusalCodesAreToldAndAskForAFreshSignIn) {
  const struct {
    int status;
    const char* code;
    const char* en;
    const char* de;
    bool freshSignIn;
  } cases[] = {
      {401, "session_not_found",
       "Your session has ended, for example by signing out on another device. Nothing was deleted. Sign in "
       "again and try once more.",
       "Deine Sitzung wurde beendet, etwa durch eine Abmeldung auf einem anderen Gerät. Es wurde nichts "
       "gelöscht. Melde dich erneut an und versuche es noch einmal.",
       true},
      {401, "user_not_found",
       "This account no longer exists on the server. Sign out and sign in with an existing account.",
       "Dieses Konto gibt es auf dem Server nicht mehr. Melde dich ab und mit einem bestehenden Konto an.",
       true},
      {403, "insufficient_aal",
       "This step needs your second factor. Sign in again with the code from your authenticator app and try "
       "once more.",
       "Dieser Schritt braucht deinen zweiten Faktor. Melde dich erneut mit dem Code aus deiner "
       "Authenticator-App an und versuche es noch einmal.",
       true},
      {401, "", "The server no longer accepts your session. Sign in again and try once more.",
       "Der Server akzeptiert deine Sitzung nicht mehr. Melde dich erneut an und versuche es noch einmal.",
       false},
      {500, "something_else", "The account could not be deleted. Your data is still there; try again later.",
       "Das Konto konnte nicht gelöscht werden. Deine Daten sind noch da; versuche es später erneut.", false},
  };
  // Only the three named codes make refusedTheSession true. A 401 without a code still reads as a
  // session problem but is not counted as one that a fresh sign-in mends. An unknown code on a 500
  // falls back to the action's own text.
  for (const auto& c : cases) {
    // The middle argument is the raw message, which is never shown; the code alone picks the text.
    const DataFailure refused = DataFailure::refused(c.status, "raw", c.code);
    ui::setTextsLocale("en");
    EXPECT_EQ(failureText(refused, DataAction::deleteAccount), c.en) << c.code;
    ui::setTextsLocale("de");
    EXPECT_EQ(failureText(refused, DataAction::deleteAccount), c.de) << c.code;
    EXPECT_EQ(refusedTheSession(refused), c.freshSignIn) << c.code;
  }
  // A plain exception whose message equals a code is not a refusal.
  EXPECT_FALSE(refusedTheSession(std::runtime_error("session_not_found")));
  for (const char* locale : {"el", "es", "fr", "hr", "hu", "it", "pl"}) {
    ui::setTextsLocale(locale);
    const std::string en = "This account no longer exists on the server.";
    for (const char* code : {"session_not_found", "user_not_found", "insufficient_aal"}) {
      const std::string shown = failureText(DataFailure::refused(401, "raw", code), DataAction::exportData);
      EXPECT_FALSE(shown.empty()) << locale << code;
      // Finding "This " in a non-English catalogue would mean the English text leaked in as a
      // fallback.
      EXPECT_EQ(shown.find("This "), std::string::npos) << locale << ": " << shown;
    }
  }
  ui::setTextsLocale("en");
}

TEST(DataDialogRules, PasswordStepSaysWhatWasWrong) {
  ui::setTextsLocale("en");
  // A confirmed identity shows nothing, so the step has no error line.
  EXPECT_EQ(identityCheckText(IdentityCheck::confirmed), "");
  EXPECT_EQ(identityCheckText(IdentityCheck::wrongPassword), "The password is wrong. Nothing was deleted.");
  EXPECT_EQ(identityCheckText(IdentityCheck::wrongCode), "Wrong code. Please try again.");
  // Only that the code prompt names the 6-digit code is pinned, not its full wording.
  EXPECT_NE(identityCheckText(IdentityCheck::codeNeeded).find("6-digit code"), std::string::npos);
  ui::setTextsLocale("fr");
  // The French text uses a typographic apostrophe, which must match exactly.
  EXPECT_EQ(identityCheckText(IdentityCheck::wrongPassword),
            "Le mot de passe est incorrect. Rien n’a été supprimé.");
  ui::setTextsLocale("en");
}

TEST(DataDialogRules, ImportRowsShowWhatWasRestored) {
  // An empty result gives no rows at all, and skipped attachments alone still count as no data.
  EXPECT_TRUE(importCountRows({}).empty());
  ImportResult skippedOnly;
  skippedOnly.attachmentsSkipped = 3;
  EXPECT_TRUE(importCountRows(skippedOnly).empty()) << "skipped files alone are no data";
  ImportResult notesOnly;
  notesOnly.notes = 2;
  // Notes make the result non-empty, giving the fixed five count rows, but add no row of their
  // own.
  EXPECT_EQ(importCountRows(notesOnly).size(), 5u) << "notes have no row of their own";
  ImportResult profile;
  profile.profileRestored = true;
  profile.attachmentsSkipped = 1;
  const auto rows = importCountRows(profile);
  ASSERT_EQ(rows.size(), 6u);
  // A restored profile is data. The skipped attachment then adds a sixth, dimmed row carrying its
  // count.
  EXPECT_TRUE(rows.back().dimmed);
  EXPECT_EQ(rows.back().count, 1);
  ImportResult teamOnly;
  teamOnly.teamRowsLeftOut = 4;
  const auto left = importCountRows(teamOnly);
  ASSERT_EQ(left.size(), 6u) << "rows left out are said even when nothing else came";
  EXPECT_TRUE(left.back().dimmed);
  // Team rows left out are reported through the same dimmed last row, with their count of four.
  EXPECT_EQ(left.back().count, 4);
}

TEST(DataDialogRules, OnlyWebAddressesOpen) {
  // Any host counts, including loopback with a port, and a query string does not matter.
  for (const char* url : {"https://x.example/a?token=1", "http://127.0.0.1:54321/storage/v1/x", "HTTPS://x"})
    EXPECT_TRUE(openableAddress(url)) << url;
  // Schemes other than http and https, the empty string and text with no scheme are refused.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "", "no scheme"})
    EXPECT_FALSE(openableAddress(url)) << url;
}

TEST(DataDialogRules, ExpiryIsDateAndTimeInTheUiLanguage) {
  struct Case {
    const char* language;
    const char* want;
  };
  // 2026-03-05 13:30 UTC.
  const Case cases[] = {{"de", "5. März 2026, 13:30"},
                        {"en", "Mar 5, 2026, 13:30"},
                        {"el", "5 Μαρ 2026, 13:30"},
                        {"hu", "2026. márc. 5. 13:30"}};
  for (const auto& c : cases) {
    ui::setTextsLocale(c.language);
    // The zone is passed as UTC, so the machine's zone does not matter. Each language keeps its
    // own day-month order, month abbreviation and punctuation, with a 24-hour time.
    EXPECT_EQ(expiryText(1772717400000, "UTC"), c.want) << c.language;
  }
  ui::setTextsLocale("en");
}

}  // namespace
}  // namespace tamlo::account
