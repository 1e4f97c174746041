// The input side of a client connection as libsoup reads it: first the bytes
// the server already read (the request head), then the socket; reads after a
// deadline fail, so a request whose body trickles in is cut off. Closing it
// closes the connection. An inspector sees every byte read; once it answers
// false, reads fail.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace tamlo::server {

// `connection` is the client's socket connection; `deadline` a monotonic time
// in microseconds (g_get_monotonic_time), 0 for none.
using ReadInspector = std::function<bool(const char* data, gsize size)>;
GInputStream* guardedInputStreamNew(GIOStream* connection, std::string prefix, gint64 deadline,
                                    ReadInspector inspect = nullptr);

}  // namespace tamlo::server
