// The mail subsystem's services for one running app, built over its backend
// clients; the composition root makes one and hands its parts to the
// screens. Sign-out calls signedOut(): cached inbound addresses and compose
// drafts go.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "attachments/private_temp_dir.h"
#include "mail/mail_handoff.h"
#include "mail/mail_service.h"

namespace tamlo::mail {

class MailParts {
 public:
  MailParts(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
            platform::backend::FunctionsClient& functions, platform::PreferenceStore& prefs,
            const platform::Clock& clock, std::function<std::optional<std::string>()> userId,
            std::vector<std::string> opener = {"xdg-open"});

  MailService& service() { return service_; }
  MailHandoff& handoff() { return handoff_; }
  // The private folder of this process (handed-off files, the view's filters).
  const std::filesystem::path& folder() const { return temp_.path(); }
  void signedOut() {
    service_.clearAddressCache();
    service_.clearDrafts();
  }

 private:
  RestMailBackend backend_;
  MailService service_;
  attachments::PrivateTempDir temp_;
  MailHandoff handoff_;
};

}  // namespace tamlo::mail
