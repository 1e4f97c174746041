// The plain text of a received HTML body, for mails that came without one:
// the reply quotes it and the mail list previews it.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::server {

// Visible text only (no script, style or head), a line break per block and
// <br>, spaces collapsed outside <pre>, at most one empty line in a row.
std::string htmlToText(std::string_view html);

}  // namespace tamlo::server
