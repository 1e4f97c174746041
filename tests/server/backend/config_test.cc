// Settings of tamlo-backend read from "key = value" lines: numbers in range,
// switches and texts; anything else is refused with its key named.
#include <gtest/gtest.h>

#include "config.h"

namespace tamlo::server {
namespace {

// Each case applies one key and value to a default Config. A returned error means the setting was
// refused, and it must name the key, except for an unknown key, whose error must say "unknown".
// For example, pool_size takes 4 but refuses 0 and 65, and max_body_bytes refuses "1x".
TEST(BackendConfig, SettingsInRangeApplyOthersAreRefused) {
  struct Case {
    std::string key, value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"pool_size", "4", true},
      {"pool_size", "0", false},
      {"pool_size", "65", false},
      {"max_body_bytes", "2048", true},
      {"max_body_bytes", "1x", false},
      {"idle_timeout_s", "0", true},
      {"max_request_rows", "50", true},
      {"max_tree_depth", "-1", false},
      {"auto_confirm", "yes", false},
      {"listen", "127.0.0.1:0", true},
      {"listen", "nowhere", false},
      {"no_such_key", "1", false},
      {"storage_signing_key", "short", false},
  };
  for (const auto& c : cases) {
    Config config;
    const auto error = applySetting(config, c.key, c.value);
    EXPECT_EQ(!error, c.ok) << c.key << " = " << c.value;
    if (error) {
      EXPECT_NE(error->find(c.key == "no_such_key" ? "unknown" : c.key), std::string::npos) << *error;
    }
  }
  // After the table, three settings applied one after another to the same Config must each end up
  // in their own field, so applying one setting leaves the others as they were.
  Config config;
  ASSERT_FALSE(applySetting(config, "max_upload_bytes", "4096"));
  ASSERT_FALSE(applySetting(config, "max_request_rows", "50"));
  ASSERT_FALSE(applySetting(config, "link_mail_window_s", "60"));
  EXPECT_EQ(config.maxUploadBytes, 4096u);
  EXPECT_EQ(config.maxRequestRows, 50);
  EXPECT_EQ(config.linkMailWindowSeconds, 60);
}

}  // namespace
}  // namespace tamlo::server
