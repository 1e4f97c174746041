// The one writer of the stand-in's mails: nothing is relayed, every mail
// (confirmation, recovery, invitations, mail-send) lands in the outbox folder
// as an .eml file. Also the reader behind GET /_test/outbox.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

// The mails in the folder, oldest first: [{id, to, subject, text}], only those
// to `onlyTo` when it is not empty.
nlohmann::json readOutbox(const Config& config, const std::string& onlyTo);

}  // namespace tamlo::server
