// The sign-in screens for the harness.
#pragma once

namespace tamlo::ui {

// "login", "register", "verify-email" ({"email": ...}), "forgot-password",
// "reset-password", "2fa-verify", "2fa-setup": each over the app's auth
// service, against $TAMLO_BACKEND_URL (else the local stand-in); idempotent.
void registerAuthScreens();

}  // namespace tamlo::ui
