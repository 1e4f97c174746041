/*
 * Asks a window to close the way a window manager's close button does, by sending it a
 * WM_PROTOCOLS client message that names WM_DELETE_WINDOW over a display connection opened just
 * for this call.
 */
#include "window_close.h"

#include <X11/Xlib.h>

namespace tamlo::testing {

bool askWindowToClose(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The id is read as decimal text; std::stoul throws on text that is not a number.
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  // Closing the display flushes the queued event, so it is sent before the connection ends.
  XCloseDisplay(display);
  return sent;
}

}  // namespace tamlo::testing
