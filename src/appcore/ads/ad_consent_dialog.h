// The question whether banner ads may be personalised, and the flow that
// records its answer. Never asked on this desktop (no installation is
// eligible); in place for the slot that asks where ads run.
#pragma once

#include <optional>

#include "ads/ad_consent_service.h"
#include "platform/task.h"

namespace tamlo::widgets {
class AppShell;
}

namespace tamlo::ads {

// true: "Agree", false: "Decline"; none when the shell is gone.
platform::Task<std::optional<bool>> showAdConsentDialog(widgets::AppShell& shell);
// Asks, and records an answer.
platform::Task<std::optional<bool>> runAdConsentFlow(widgets::AppShell& shell, AdConsentService& consent);

}  // namespace tamlo::ads
