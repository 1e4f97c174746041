#include "account_page/data_dialog_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tamlo::account {
namespace {

TEST(DataDialogRules, ErrorTextDropsTheExceptionPrefixOnly) {
  EXPECT_EQ(errorTextOf(std::runtime_error("Exception: Nicht eingeloggt")), "Nicht eingeloggt");
  EXPECT_EQ(errorTextOf(std::runtime_error("Bad Exception: x")), "Bad Exception: x");
  EXPECT_EQ(errorTextOf(std::runtime_error("")), "");
}

TEST(DataDialogRules, ImportRowsShowWhatWasRestored) {
  EXPECT_TRUE(importCountRows({}).empty());
  ImportResult skippedOnly;
  skippedOnly.attachmentsSkipped = 3;
  EXPECT_TRUE(importCountRows(skippedOnly).empty()) << "skipped files alone are no data";
  ImportResult notesOnly;
  notesOnly.notes = 2;
  EXPECT_EQ(importCountRows(notesOnly).size(), 5u) << "notes have no row of their own";
  ImportResult profile;
  profile.profileRestored = true;
  profile.attachmentsSkipped = 1;
  const auto rows = importCountRows(profile);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows.back().dimmed);
  EXPECT_EQ(rows.back().count, 1);
}

TEST(DataDialogRules, OnlyWebAddressesOpen) {
  for (const char* url : {"https://x.example/a?token=1", "http://127.0.0.1:54321/storage/v1/x", "HTTPS://x"})
    EXPECT_TRUE(openableAddress(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "", "no scheme"})
    EXPECT_FALSE(openableAddress(url)) << url;
}

TEST(DataDialogRules, ExpiryDateHasNoLeadingZeros) {
  // Noon UTC: the same day in every zone this could run in.
  EXPECT_EQ(shortLocalDate(1772712000000), "5.3.2026");
  EXPECT_EQ(shortLocalDate(1796299200000), "3.12.2026");
}

}  // namespace
}  // namespace tamlo::account
