// The plain text of a received HTML body, for mails that came without one:
// the reply quotes it and the mail list previews it.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::server {

// Visible text only (no script, style or head), a line break per block and
// <br>, spaces collapsed outside <pre>, at most one empty line in a row.
std::string htmlToText(std::string_view html);

// Received HTML that loads nothing by itself: it is parsed as a browser would
// and every attribute that fetches (src, srcset, background, poster, href
// outside links, ...) moves to data-blocked-<name> unless it is a cid: or
// data:image address; CSS url() and its kin in style attributes and
// elements stop working; scripts and comments go. An image's address waits
// in data-blocked-src, which the app turns back into src when asked.
std::string blockRemoteContent(std::string_view html);

// CSS with every function that fetches (url, image-set, ...) and @import
// renamed so that nothing loads; escapes and comments are resolved first.
std::string blockCssUrls(std::string_view css);

}  // namespace tamlo::server
