// The one writer of the stand-in's mails: nothing is relayed, every mail
// (confirmation, recovery, invitations, mail-send) lands in the outbox folder
// as an .eml file. Also the reader behind GET /_test/outbox.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config.h"

namespace tamlo::server {

// <outbox_dir>, else <data_dir>/outbox; empty when neither is set.
std::string outboxFolder(const Config& config);

// `to` must be a plain address (no header breaks); the body is plain UTF-8 text.
// Written aside and renamed, so a reader never sees half a mail. False on failure.
bool writeOutboxMail(const Config& config, const std::string& to, const std::string& subject,
                     const std::string& body);

// A new mail's id: the time (so the outbox sorts oldest first) and random digits.
std::string newOutboxId();

// Writes a whole message (headers and body, CR LF lines) as <id>.eml; the
// caller has made every header safe. False on failure.
bool writeOutboxMessage(const Config& config, const std::string& id, const std::string& message);

// A message written piece by piece as <id>.eml: files go in as base64 read in
// small blocks, so a large mail never sits whole in memory. Nothing shows in
// the outbox before commit(); a file never committed is removed.
class OutboxFile {
 public:
  OutboxFile(const Config& config, const std::string& id);
  ~OutboxFile();
  OutboxFile(const OutboxFile&) = delete;
  OutboxFile& operator=(const OutboxFile&) = delete;

  void write(std::string_view text);
  // The file's bytes as base64 lines of 76 characters.
  void writeBase64File(const std::string& file);
  // True when every write succeeded and the message is in the outbox.
  bool commit();

 private:
  std::string path_, tmp_;
  std::ofstream out_;
  bool ok_ = false;
  bool committed_ = false;
};

// The mails in the folder, oldest first: [{id, to, subject, text}], only those
// to `onlyTo` when it is not empty.
nlohmann::json readOutbox(const Config& config, const std::string& onlyTo);

}  // namespace tamlo::server
