// The hidden support page behind the version line: a plain report of the
// app's state to read out or copy.
#pragma once

#include <gtkmm.h>

#include <string>

#include "accounts/auth_kit_widget.h"

namespace tamlo::account {

class DiagnosticsPage : public accounts::AuthPage {
 public:
  explicit DiagnosticsPage(std::string report);

 private:
  std::string report_;
};

}  // namespace tamlo::account
