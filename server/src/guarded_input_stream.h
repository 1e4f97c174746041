// The input side of a client connection as libsoup reads it: first the bytes
// the server already read (the request head), then the socket; reads after a
// deadline fail, so a request whose body trickles in is cut off. Closing it
// closes the connection.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tamlo::server {

// `connection` is the client's socket connection; `deadline` a monotonic time
// in microseconds (g_get_monotonic_time), 0 for none.
GInputStream* guardedInputStreamNew(GIOStream* connection, std::string prefix, gint64 deadline);

}  // namespace tamlo::server
