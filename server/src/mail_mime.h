// Received messages read as mail clients read them (GMime): what the mail
// intake stores of one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamlo::server {

struct ParsedPart {
  std::string mime;  // lower case, without parameters
  std::string fileName;
  std::string contentId;
  bool inlineDisposition = false;
  std::string bytes;  // decoded
};

struct LeftOutPart {
  std::string fileName;
  std::size_t size = 0;
};

struct ParsedMail {
  std::string fromAddress, fromName, subject, messageId, inReplyTo;
  std::vector<std::string> to, cc;
  std::string html, text;  // UTF-8
  std::vector<ParsedPart> files;
  std::vector<LeftOutPart> leftOut;  // parts past the limit, in mail order
};

// What one received mail may keep: the bodies and parts in mail order until
// their decoded sizes reach maxKeptBytes; each part counts at least
// partFloorBytes, so a flood of empty parts stops too.
struct IntakeLimits {
  std::size_t maxKeptBytes = 25u << 20;
  std::size_t partFloorBytes = 1024;
};

// A received message read as mail clients read it (GMime): every part at any
// depth, a forwarded mail kept whole as a file, texts in UTF-8.
ParsedMail parseMail(const std::string& raw, const IntakeLimits& limits = {});

}  // namespace tamlo::server
