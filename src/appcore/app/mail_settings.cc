/*
 * Gives the inbound mail domain from the environment, else the built-in default.
 */
#include "app/mail_settings.h"

#include <cstdlib>

namespace tamlo {

std::string inboundMailDomain() {
  const char* env = std::getenv("TAMLO_INBOUND_MAIL_DOMAIN");
  // A variable that is set but empty also falls back to the default.
  if (env && *env) return env;
  return std::string(kDefaultInboundMailDomain);
}

}  // namespace tamlo
