#include "backup/export_service.h"

#include <gtest/gtest.h>

namespace tamlo::backup {
namespace {

using platform::backend::FunctionResponse;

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
  for (const auto& c : cases)
    EXPECT_EQ(failureOf([&] { readExportAnswer(c.response); }), c.failure) << c.failure;
  EXPECT_EQ(failureOf([] {
              checkDeleteAnswer({404, nullptr, std::nullopt});
            }),
            "Löschen fehlgeschlagen (Status 404)");
  EXPECT_EQ(failureOf([] { checkDeleteAnswer({200, nullptr, std::nullopt}); }), "");
}

}  // namespace
}  // namespace tamlo::backup
