// Answers written straight to a client connection that libsoup does not (or no
// longer) handle: a refused connection or a request refused before its body.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tamlo::server {

// "HTTP/1.1 <status> <phrase>" with a JSON body and Connection: close.
std::string rawReply(int status, const std::string& jsonBody);

// Writes `reply`, then reads and drops what the client still sends (at most
// 1 MiB or 2 s) before closing, so that the client reads the answer instead
// of a reset connection. Takes its own reference to `stream`.
void answerAndClose(GIOStream* stream, const std::string& reply);

}  // namespace tamlo::server
