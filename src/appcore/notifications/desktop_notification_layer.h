// The notification layer of the Linux desktop: org.freedesktop.Notifications
// on the session bus, through GIO. It shows, replaces and closes; it cannot
// schedule, list what is pending or tell what launched the app.
#pragma once

#include <memory>
#include <string>

#include "notifications/notification_layer.h"

namespace tamlo {

std::unique_ptr<NotificationLayer> makeDesktopNotificationLayer();

// A body as the server reads it: escaped where it takes markup, so that
// names from other people are shown as written.
std::string notificationBody(const std::string& body, bool serverReadsMarkup);

}  // namespace tamlo
