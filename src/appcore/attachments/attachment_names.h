// Names and small texts of task attachments: storage object names built from
// outside file names, file names for local copies, byte sizes, MIME types
// and icons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlo::attachments {

// 12 random bytes as 24 lower-case hex digits.
std::string randomUid();

// A name safe as one storage path segment: everything but [A-Za-z0-9_.-]
// becomes "_", no leading dot, at most 120 bytes, never empty.
std::string objectSafeName(std::string_view fileName);
// A name for a local file: separators and control characters become "_", no
// leading dot, at most 200 bytes (cut at a character), never empty.
std::string localFileName(std::string_view fileName);
// True for an id usable as a path segment: non-empty, no "/" or "\", not "." or "..".
bool isPlainId(std::string_view id);

// "<user>/<task>/<uid>_<safe name>"; none when an id is not plain.
std::optional<std::string> fileObjectName(std::string_view userId, std::string_view taskId,
                                          std::string_view uid, std::string_view fileName);
// "<user>/<task>/<uid>_image.<ext>"; none when an id or the extension is not plain.
std::optional<std::string> imageObjectName(std::string_view userId, std::string_view taskId,
                                           std::string_view uid, std::string_view extension);

// The part after the last "." of a base name, lower-cased; "" when none.
std::string extensionOf(std::string_view fileName);
// Known extensions only (case-insensitive); none otherwise.
std::optional<std::string> mimeFromExt(std::string_view extension);
// "<n> B", "<x.y> KB" or "<x.y> MB".
std::string formatBytes(int64_t count, std::string_view decimalSeparator = ".");

enum class AttachmentIcon { paperClip, picture, pdf, textDocument, table, archive, genericFile };
AttachmentIcon iconForMime(const std::optional<std::string>& mimeType);
const char* iconName(AttachmentIcon icon);

}  // namespace tamlo::attachments
