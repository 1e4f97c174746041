/*
 * Shows the ad consent question through the shell's confirm dialog. runAdConsentFlow hands that
 * dialog and a recorder that writes into AdConsentService to resolveAdConsent, so a dismissed
 * dialog stores nothing.
 */
#include "ads/ad_consent_dialog.h"

#include "l10n/app_texts.h"
#include "widgets/app_shell.h"

namespace tamlo::ads {

platform::Task<std::optional<bool>> showAdConsentDialog(widgets::AppShell& shell) {
  const auto& t = ui::texts();
  // Both answers weigh the same: neither button is the warning one.
  widgets::ConfirmDialogArgs args{.title = t.adConsentDialogTitle(),
                                  .message = t.adConsentDialogBody(),
                                  .confirmLabel = t.adConsentAccept(),
                                  .cancelLabel = t.adConsentDecline()};
  co_return co_await shell.confirm(std::move(args));
}

platform::Task<std::optional<bool>> runAdConsentFlow(widgets::AppShell& shell, AdConsentService& consent) {
  // The shell and the consent service are captured by reference, so both must outlive the returned
  // task.
  co_return co_await resolveAdConsent([&shell] { return showAdConsentDialog(shell); },
                                      [&consent](bool answer) -> platform::Task<void> {
                                        consent.record(answer);
                                        co_return;
                                      });
}

}  // namespace tamlo::ads
