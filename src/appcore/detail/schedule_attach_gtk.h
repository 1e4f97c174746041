// Recurrence and billable: their entries in the context menus and the task
// page's recurrence section.
#pragma once

#include "detail/detail_sections.h"
#include "platform/clock.h"
#include "settings/settings_service.h"
#include "widgets/rules/context_entries.h"

namespace tamlo::detail {

// clock and settings must outlive what is added.
void attachSchedule(ContextEntries& entries, DetailSections& sections, platform::Clock& clock,
                    SettingsService& settings);

}  // namespace tamlo::detail
