/*
 * Checks that OptionalText answers every query and comparison as std::optional<std::string> would,
 * and that copies share one stored string while assigning, moving and resetting change only the
 * object acted on.
 */
#include "tree/optional_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamlo {
namespace {

// It must answer every question as the std::optional<std::string> it
// replaced in the nodes did.
TEST(OptionalText, AnswersAsTheOptionalItReplaced) {
  const std::vector<std::optional<std::string>> values{std::nullopt, "", "a",
                                                       "8d0c1f52-3f7e-4c55-9a53-0d2f4f1b7a10"};
  // Every value is compared with all four, itself included, so equal and unequal pairs of absent,
  // empty and non-empty text are all covered; the empty string must not compare equal to nullopt.
  for (const auto& left : values) {
    const OptionalText text(left);
    SCOPED_TRACE(left.value_or("<none>"));
    EXPECT_EQ(text.has_value(), left.has_value());
    EXPECT_EQ(static_cast<bool>(text), left.has_value());
    EXPECT_EQ(text.value_or("fallback"), left.value_or("fallback"));
    EXPECT_EQ(static_cast<std::optional<std::string>>(text), left);
    EXPECT_EQ(text == std::nullopt, left == std::nullopt);
    EXPECT_EQ(text == "a", left == "a");
    for (const auto& right : values) {
      EXPECT_EQ(text == right, left == right);
      EXPECT_EQ(text == OptionalText(right), left == right);
      if (right) {
        EXPECT_EQ(text == *right, left == *right);
      }
    }
  }
  EXPECT_THROW(OptionalText().value(), std::bad_optional_access);
}

TEST(OptionalText, CopiesShareTheTextAndAssigningReplacesOnlyItsOwn) {
  OptionalText a("owner");
  OptionalText b = a;
  // Equal addresses of the dereferenced text show that the copy points at the same stored string
  // instead of holding one of its own.
  EXPECT_EQ(&*a, &*b);
  b = "other";
  EXPECT_EQ(*a, "owner");
  EXPECT_EQ(*b, "other");
  const OptionalText& same = a;
  a = same;
  EXPECT_EQ(*a, "owner");
  b = std::move(a);
  EXPECT_EQ(*b, "owner");
  EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): moved from is empty
  OptionalText c = b;
  b.reset();
  EXPECT_FALSE(b.has_value());
  EXPECT_EQ(*c, "owner") << "the last copy keeps the text";
  c = std::optional<std::string>();
  EXPECT_FALSE(c.has_value());
}

}  // namespace
}  // namespace tamlo
