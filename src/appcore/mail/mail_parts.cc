/*
 * Builds the mail services over the backend clients. Members start in declaration order, so the
 * backend exists before the service, and the temporary folder before the hand-off that receives
 * both.
 */
#include "mail/mail_parts.h"

namespace tamlo::mail {

MailParts::MailParts(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                     platform::backend::FunctionsClient& functions, platform::PreferenceStore& prefs,
                     const platform::Clock& clock, std::function<std::optional<std::string>()> userId,
                     std::vector<std::string> opener)
    : backend_(rest, storage, functions),
      service_(backend_, prefs, clock, std::move(userId)),
      handoff_(service_, temp_, std::move(opener)) {}

}  // namespace tamlo::mail
