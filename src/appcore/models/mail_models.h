// Mails of a task's thread (`task_mails`) and the files attached to them
// (`mail_attachments`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"  // MapReadError, thrown by fromMap

namespace tamlo::models {

struct TaskMail {
  std::string id{};
  std::string taskId{};
  std::string direction{};  // "in" for a received mail
  std::string fromAddress{};
  std::optional<std::string> fromName{};
  std::vector<std::string> toAddresses{};
  std::vector<std::string> ccAddresses{};
  std::string subject{};
  std::optional<std::string> messageId{};
  int64_t sentAt = 0;  // ms since the epoch
  std::optional<std::string> htmlPath{};
  std::optional<std::string> bodyText{};
  std::optional<std::string> rawPath{};
  std::optional<int64_t> readAt{};  // none: unread
  bool hasAttachments = false;

  static TaskMail fromMap(const nlohmann::json& row);

  bool isIncoming() const { return direction == "in"; }
  // Received: the sender's name when not empty, else the address. Sent: the
  // first To address, or "".
  std::string displayAddress() const;
  // "Name <address>" when the name says more than the address, else the address.
  std::string displayFrom() const;
  // The trimmed name is not empty and differs, ignoring case, from the trimmed address.
  static bool nameIsInformative(const std::optional<std::string>& name, std::string_view address);

  friend bool operator==(const TaskMail&, const TaskMail&) = default;
};

struct MailAttachment {
  std::string taskId{};
  std::string storagePath{};  // in the bucket "attachments"
  std::string fileName{};
  int64_t fileSize = 0;
  std::optional<std::string> mimeType{};
  std::optional<std::string> contentId{};  // without angle brackets
  bool isInline = false;                   // a picture the body shows by its Content-ID

  static MailAttachment fromMap(const nlohmann::json& row);
  friend bool operator==(const MailAttachment&, const MailAttachment&) = default;
};

}  // namespace tamlo::models
