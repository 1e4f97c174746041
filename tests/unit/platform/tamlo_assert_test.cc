// A broken promise stops a test build at once and says where; a kept one
// costs nothing and says nothing.
#include "platform/tamlo_assert.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace tamlo::platform {
namespace {

TEST(TamloAssert, TestBuildsStopAtABrokenPromiseAndKeepQuietOtherwise) {
  // The build that runs the tests is one that aborts (set by CMake).
  ASSERT_TRUE(assertsAbort());
  {
    log::Capture capture;
    TAMLO_ASSERT(1 + 1 == 2, "Door");
    EXPECT_TRUE(capture.text().empty());
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int pane = 3;
  EXPECT_DEATH(TAMLO_ASSERT(pane == 2, "Door"),
               R"(\[Door\] broken promise: pane == 2 \(.*tamlo_assert_test\.cc:[0-9]+\))");
}

}  // namespace
}  // namespace tamlo::platform
