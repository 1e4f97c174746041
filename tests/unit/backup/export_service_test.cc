/*
 * Checks how the export and delete function answers are read and how an account's local data is
 * erased. readExportAnswer turns a 200 answer into url, filename and expiry in milliseconds, and
 * throws for other statuses or a malformed body. checkDeleteAnswer only throws on failure.
 * forgetAccountLocally removes the preference keys that name one account.
 */
#include "backup/export_service.h"

#include <gtest/gtest.h>

namespace tamlo::backup {
namespace {

using platform::backend::FunctionResponse;

// Returns the thrown message, or an empty string when run finishes.
std::string failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ExportAnswer, ReadsTheAddressOrTellsTheFailure) {
  const auto ok = readExportAnswer(
      {200, {{"url", "https://x/y"}, {"filename", "e.zip"}, {"expires_at", "2026-03-05T10:00:00Z"}}, {}});
  EXPECT_EQ(ok.url, "https://x/y");
  EXPECT_EQ(ok.filename, "e.zip");
  EXPECT_EQ(ok.expiresAtMs, 1772704800000);
  const struct {
    FunctionResponse response;
    const char* failure;
  } cases[] = {
      {{500, {{"error", "disk full"}}, "disk full"}, "disk full"},
      {{503, nullptr, std::nullopt}, "Export fehlgeschlagen (Status 503)"},
      {{200, {{"url", "u"}, {"filename", "f"}}, {}}, "type error: \"expires_at\" is not a text"},
      {{200, {{"url", "u"}, {"filename", "f"}, {"expires_at", "soon"}}, {}}, "invalid date-time: soon"},
      {{200, "text", {}}, "type error: the answer is no JSON object"},
  };
  // An error text in the body becomes the message; without one, the status is named. A 200 body
  // that is not an object, lacks a text expiry or has an unreadable one fails.
  for (const auto& c : cases)
    EXPECT_EQ(failureOf([&] { readExportAnswer(c.response); }), c.failure) << c.failure;
  EXPECT_EQ(failureOf([] {
              checkDeleteAnswer({404, nullptr, std::nullopt});
            }),
            "Löschen fehlgeschlagen (Status 404)");
  EXPECT_EQ(failureOf([] { checkDeleteAnswer({200, nullptr, std::nullopt}); }), "");
  // The refusal's code travels with it: the dialog's text depends on it.
  const auto codeOf = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const account::DataFailure& f) {
      return std::to_string(f.status()) + " " + f.errorCode();
    }
    return std::string("none");
  };
  const FunctionResponse ended{401, {{"error", "session ended"}, {"error_code", "session_not_found"}}, "x"};
  EXPECT_EQ(codeOf([&] { checkDeleteAnswer(ended); }), "401 session_not_found");
  const FunctionResponse aal{403, {{"error", "aal2 needed"}, {"error_code", "insufficient_aal"}}, "x"};
  EXPECT_EQ(codeOf([&] { readExportAnswer(aal); }), "403 insufficient_aal");
  const FunctionResponse odd{429, {{"error", "slow down"}, {"error_code", 7}}, "x"};
  // An error_code that is not a text is left empty rather than failing, so only the status shows.
  EXPECT_EQ(codeOf([&] { readExportAnswer(odd); }), "429 ");
}

// What a deleted account leaves on the device goes; other accounts' data and
// the signed-out tree stay.
TEST(ForgetAccount, RemovesEveryKeyOfTheDeletedAccountOnly) {
  const auto store = platform::makeInMemoryPreferenceStore();
  const std::string gone = "0b5c3a52-6f0e-4d8e-9a7e-1f2d3c4b5a69";
  const std::string kept = "7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
  for (const char* prefix : {"velkanstrom.root.v1.", "velkanstrom.templates.v1.", "times.cache.",
                             "sync.fingerprints.", "backup.pending_import."}) {
    store->setString(std::string(prefix) + gone, "x");
    store->setString(std::string(prefix) + kept, "y");
  }
  store->setString("velkanstrom.root.v1." + gone + ".corrupt.1700000000000", "old");
  store->setString("quarn.root.v3", "signed out");
  // Six go: the five prefixed keys of the deleted account and its corrupt copy. The other
  // account's five keys and the signed-out key remain, which the size check counts.
  EXPECT_EQ(forgetAccountLocally(*store, gone), 6);
  for (const auto& key : store->keys()) EXPECT_EQ(key.find(gone), std::string::npos) << key;
  EXPECT_EQ(store->keys().size(), 6u);
  // An empty id matches no key, although every key contains the empty string.
  EXPECT_EQ(forgetAccountLocally(*store, ""), 0) << "no account: nothing goes";
  EXPECT_EQ(store->keys().size(), 6u);
}

}  // namespace
}  // namespace tamlo::backup
