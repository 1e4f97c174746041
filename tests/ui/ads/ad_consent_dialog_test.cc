// The consent question: each answer is recorded as given.
#include "ads/ad_consent_dialog.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "l10n/app_texts.h"
#include "platform/preference_store.h"
#include "support/gtk_ready.h"
#include "support/widget_tree.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"

namespace tamlo::ads {
namespace {

TEST(AdConsentDialogTest, AgreeAndDeclineAreRecorded) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  ui::setTextsLocale("en");
  platform::FakeClock clock;
  auto window = std::make_unique<Gtk::OffscreenWindow>();
  auto* shell = &testing::showShell(*window, clock);
  auto prefs = platform::makeInMemoryPreferenceStore();
  AdConsentService consent(prefs);
  // Both answers run on the same service and store, so the decline must overwrite the earlier
  // agree. Each round drains until the dialog opens, answers it, and then needs the flow's task
  // finished with that answer and the stored bool equal to it.
  for (bool answer : {true, false}) {
    auto done = platform::start(runAdConsentFlow(*shell, consent));
    testing::drain();
    ASSERT_TRUE(shell->dialogOpen());
    shell->answerDialog(answer);
    testing::drain();
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(done.get(), answer);
    EXPECT_EQ(prefs->getBool(AdConsentService::kConsentKey), answer);
  }
}

}  // namespace
}  // namespace tamlo::ads
