// The app's mail settings that are not the user's: where inbound addresses live.
#pragma once

#include <string>
#include <string_view>

namespace tamlo {

#ifndef TAMLO_DEFAULT_INBOUND_MAIL_DOMAIN
// The stand-in's own domain (its setting tamlo.inbound_mail_domain); a hosted
// project sets its own here.
#define TAMLO_DEFAULT_INBOUND_MAIL_DOMAIN "in.tamlo.test"
#endif

inline constexpr std::string_view kDefaultInboundMailDomain = TAMLO_DEFAULT_INBOUND_MAIL_DOMAIN;

// The domain of every task's and list's inbound address: reply all leaves
// those out. $TAMLO_INBOUND_MAIL_DOMAIN when set and not empty.
std::string inboundMailDomain();

}  // namespace tamlo
