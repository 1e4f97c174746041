// Every client connection passes here before libsoup sees it. A client
// address holds at most max_connections_per_address open connections (429);
// the request head must arrive within header_timeout_s (408) and fit in
// max_header_bytes (414 for a longer request line, 431 for longer headers);
// the body then has body_timeout_s. libsoup gets the head already read, so it
// never waits on a slow head nor meets one it would drop without an answer.
// A realtime socket's frames pass a FrameGuard on their way to libsoup.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>

#include "config.h"
#include "realtime_frame_guard.h"

namespace tamlo::server {

class ConnectionGate {
 public:
  ConnectionGate(const Config& config, SoupServer* server);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes an accepted client socket (the gate keeps its own reference).
  void accept(GSocket* client);
  // The open client socket with this remote address (not referenced), or null.
  GSocket* socketFor(GSocketAddress* remote) const;

 private:
  struct Head;  // a connection whose request head is being read

  static gboolean onReadable(GSocket* socket, GIOCondition condition, gpointer head);
  static gboolean onHeadTimeout(gpointer head);
  static void onSocketGone(gpointer gate, GObject* socket);
  // Reads what arrived; false once the head is handed over or refused.
  bool readMore(Head& head);
  void handOver(Head& head);
  void refuse(Head& head, int status, const std::string& message);
  void drop(Head& head);

  const Config& config_;
  SoupServer* server_;
  std::map<std::string, int> perAddress_;
  std::map<GSocket*, std::string> open_;  // every open client socket and its address
  std::map<Head*, std::unique_ptr<Head>> heads_;
  std::shared_ptr<realtime::AddressBudget> realtimeBudget_;
};

}  // namespace tamlo::server
