// Settings of tamlo-backend: from a key = value file and the environment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tamlo::server {

struct Config {
  std::string listenHost = "127.0.0.1";
  int listenPort = 54321;
  std::string databaseUrl;
  std::string jwtSecret;
  // Derived from the secret when not set.
  std::string anonKey;
  std::string serviceKey;
  std::string dataDir;
  int poolSize = 8;
  // Pool connections one user (or client address) may use at once: the app
  // sends up to three requests together.
  int poolPerCaller = 3;
  std::size_t maxBodyBytes = 32u * 1024u * 1024u;
  // Stays well below max_header_bytes.
  std::size_t maxQueryBytes = 32u * 1024u;
  int statementTimeoutMs = 30000;
  // Rows one insert or upsert may carry (the app sends at most 200).
  int maxRequestRows = 10000;
  // A shared list's tree is read and written only up to these.
  int maxTreeNodes = 20000;
  int maxTreeDepth = 1000;
  // A client connection with nothing read or written for this long is closed
  // (0: never), so clients that leave connections open cannot use up descriptors.
  int idleTimeoutSeconds = 60;
  // A request's head (line and headers) must arrive within this, and its body
  // within the next body time-out, however steadily the bytes trickle (0: no limit).
  int headerTimeoutSeconds = 10;
  int bodyTimeoutSeconds = 60;
  // Open connections one client address may hold.
  int maxConnectionsPerAddress = 128;
  // Largest request head; libsoup drops heads past 64 KiB without an answer.
  std::size_t maxHeaderBytes = 56u * 1024u;
  bool testHooks = false;
  // Mails go here as .eml files; empty means <data_dir>/outbox.
  std::string outboxDir;
  // New addresses count as confirmed at once (no confirmation mail).
  bool autoConfirm = false;
  // "mail-send" answers 502 as if the mail relay had refused the mail (to try
  // the app's report of it); nothing is written then.
  bool mailRelayDown = false;
  // Failed password sign-ins allowed per address within the window.
  int signInAttempts = 5;
  int signInWindowSeconds = 300;
  int accessTokenSeconds = 3600;
  // Mailed links (recovery, resent confirmation) per address and per client
  // address within the window, before 429.
  int linkMailsPerAddress = 5;
  int linkMailsPerClient = 30;
  int linkMailWindowSeconds = 3600;
  // Invitation mails (teams, shared lists) per sender and per recipient
  // address within the window, before 429.
  int invitationMailsPerSender = 30;
  int invitationMailsPerRecipient = 5;
  int invitationMailWindowSeconds = 3600;
  // "mail-send": the largest mail (bodies and files, each distinct upload
  // counted once), recipients of one mail, and mails and recipients per
  // sender within the window before 429.
  std::size_t maxMailBytes = 25u * 1024u * 1024u;
  int mailRecipientsPerMail = 50;
  int mailsPerSender = 60;
  int mailRecipientsPerSender = 300;
  int mailSendWindowSeconds = 3600;
  // Largest storage upload; uploads may pass the REST body limit.
  std::size_t maxUploadBytes = 50u * 1024u * 1024u;
  // Key of the signed storage addresses; derived from the JWT secret when empty.
  std::string storageSigningKey;
  // A realtime socket that sends nothing (not even a heartbeat) for this long is closed.
  int realtimeHeartbeatTimeoutMs = 60000;
  // Changes waiting for one realtime socket; past this the socket is dropped,
  // so that a client that stopped reading never holds up the others.
  std::size_t realtimeQueueBytes = 16u * 1024u * 1024u;
  // Frames waiting over all realtime sockets together; past this the socket
  // with the longest queue is dropped, so many slow readers cannot add up.
  std::size_t realtimeTotalQueueBytes = 256u * 1024u * 1024u;
  // Changes waiting for one realtime channel's rights check; past this (or,
  // beyond the first, past realtimeQueueBytes of them) the channel is told to
  // join again and catch up, so a flood of writes never piles up without bound.
  std::size_t realtimeBacklogChanges = 20000;
};

// Reads the file (when given) and then fills what it leaves out from the
// environment (TAMLO_BACKEND_LISTEN, TAMLO_BACKEND_DATABASE_URL, TAMLO_JWT_SECRET,
// TAMLO_BACKEND_ANON_KEY, TAMLO_BACKEND_SERVICE_KEY, TAMLO_BACKEND_DATA_DIR,
// TAMLO_BACKEND_OUTBOX_DIR, TAMLO_BACKEND_AUTO_CONFIRM, TAMLO_STORAGE_SIGNING_KEY).
// Returns an error text, or nullopt when the configuration is usable.
std::optional<std::string> loadConfig(const std::string& path, Config& config);

// Applies one "key = value" setting; returns an error text for unknown keys or bad values.
std::optional<std::string> applySetting(Config& config, const std::string& key, const std::string& value);

}  // namespace tamlo::server
