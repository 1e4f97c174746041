// What the hosted mail intake does, for tests and local use (test hooks
// only): "test-inbound-mail" takes a raw message ({"eml": text}) sent to an
// inbound address and stores it as the hosted service would: a task mail row
// (a new task for a list address), the HTML body and raw source in
// "mail-files", attachments in "attachments", remote images moved into
// data-blocked-src. A blocked sender's mail is dropped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

// Writes bytes as a new stored version of a bucket; the version, or none.
using VersionWriter =
    std::function<std::optional<std::string>(const std::string& bucket, const std::string& bytes)>;

void addMailIntakeHook(FunctionsRegistry& registry, PgPool& pool, VersionWriter writeVersion);

struct ParsedPart {
  std::string mime;  // lower case, without parameters
  std::string fileName;
  std::string contentId;
  bool inlineDisposition = false;
  std::string bytes;  // decoded
};

struct ParsedMail {
  std::string fromAddress, fromName, subject, messageId, inReplyTo;
  std::vector<std::string> to, cc;
  std::string html, text;
  std::vector<ParsedPart> files;
};

// A lenient reading of a message: nested multiparts up to a small depth,
// base64 and quoted-printable, RFC 2047 B and Q words in the headers.
ParsedMail parseMail(const std::string& raw);

// Remote images of received HTML wait behind data-blocked-src; srcset goes.
std::string blockRemoteImages(const std::string& html);

}  // namespace tamlo::server
