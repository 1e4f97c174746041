/*
 * Turns outside file names and ids into storage object names and local file names, and derives
 * small display texts: extensions, MIME types, byte sizes and icon names. Object names follow
 * user/task/uid_name, with both ids checked by isPlainId and the file name reduced to a small
 * character set. A file name that starts with "image." gets a prefix, so task files and inline
 * images never share a name shape. None of the functions keep state.
 */
#include "attachments/attachment_names.h"

#include <glib.h>

#include <cctype>
#include <charconv>

#include "platform/random_text.h"

namespace tamlo::attachments {

namespace {

constexpr size_t kMaxObjectName = 120;
constexpr size_t kMaxLocalName = 200;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast through unsigned char is needed because std::tolower on a negative char is undefined.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The process's LC_NUMERIC is not the UI language: the separator is given.
std::string oneDecimal(double value, std::string_view decimalSeparator) {
  char buffer[32];
  // to_chars ignores the locale and always writes '.', which the next line swaps: 1.5 with ","
  // becomes "1,5".
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  std::string out(buffer, written.ptr);
  if (auto point = out.find('.'); point != std::string::npos) out.replace(point, 1, decimalSeparator);
  return out;
}

}  // namespace

std::string randomUid() {
  return platform::randomHex(12);
}

std::string objectSafeName(std::string_view fileName) {
  std::string out;
  for (char c : fileName) {
    // Each byte is judged alone and yields exactly one output byte, so "a b.pdf" gives "a_b.pdf".
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    out += keep ? c : '_';
    // The cap is checked after each append, so the result stops at exactly 120 bytes.
    if (out.size() == kMaxObjectName) break;
  }
  // "." and ".." (and hidden names) must not become segments of their own.
  if (!out.empty() && out.front() == '.') out.front() = '_';
  // Empty only for empty input, since every input byte produces one output byte.
  return out.empty() ? "file" : out;
}

std::string localFileName(std::string_view fileName) {
  // Invalid UTF-8 is not repaired: the whole name becomes underscores of the same byte length, so
  // the loop below can step by characters.
  const std::string valid = g_utf8_validate(fileName.data(), static_cast<gssize>(fileName.size()), nullptr)
                                ? std::string(fileName)
                                : std::string(fileName.size(), '_');
  std::string out;
  for (const char* p = valid.c_str(); *p;) {
    const char* next = g_utf8_next_char(p);
    const auto c = static_cast<unsigned char>(*p);
    // Stops before a character that would pass 200 bytes, so a multi-byte character is never
    // split.
    if (out.size() + (next - p) > kMaxLocalName) break;
    // Only ASCII separators and control bytes are replaced; non-ASCII characters stay.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      out += '_';
    } else {
      out.append(p, next);
    }
    p = next;
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  return out.empty() ? "file" : out;
}

// Only separators, dot segments, empty ids and ids over 200 bytes are refused; spaces and other
// characters pass.
bool isPlainId(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string_view::npos &&
         id.size() <= 200;
}

std::optional<std::string> fileObjectName(std::string_view userId, std::string_view taskId,
                                          std::string_view uid, std::string_view fileName) {
  if (!isPlainId(userId) || !isPlainId(taskId)) return std::nullopt;
  std::string safe = objectSafeName(fileName);
  // "image.<ext>" would give a name of the inline-picture shape, which the
  // backend serves to anyone: a task file must never look like one.
  if (safe.rfind("image.", 0) == 0) safe = "file-" + safe;
  // E.g. user "u1", task "t9", uid "ab" and file "image.png" give "u1/t9/ab_file-image.png".
  return std::string(userId) + "/" + std::string(taskId) + "/" + std::string(uid) + "_" + safe;
}

std::optional<std::string> imageObjectName(std::string_view userId, std::string_view taskId,
                                           std::string_view uid, std::string_view extension) {
  // The extension may have at most 10 bytes, all letters or digits, so it can carry no dot or
  // separator.
  if (!isPlainId(userId) || !isPlainId(taskId) || extension.empty() || extension.size() > 10)
    return std::nullopt;
  for (char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // Lower-cased, so "PNG" and "png" give the same object name.
  return std::string(userId) + "/" + std::string(taskId) + "/" + std::string(uid) + "_image." +
         lower(extension);
}

std::string extensionOf(std::string_view fileName) {
  // Only '/' counts as a directory separator.
  const auto slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const auto dot = fileName.find_last_of('.');
  // A dot at index 0 marks a hidden name such as ".bashrc", which has no extension; "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(fileName.substr(dot + 1));
}

std::optional<std::string> mimeFromExt(std::string_view extension) {
  const std::string e = lower(extension);
  if (e == "pdf") return "application/pdf";
  // The older xls, doc and ppt extensions map to the same types as their newer counterparts.
  if (e == "xlsx" || e == "xls") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (e == "docx" || e == "doc")
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (e == "pptx" || e == "ppt")
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (e == "txt") return "text/plain";
  if (e == "csv") return "text/csv";
  if (e == "zip") return "application/zip";
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  return std::nullopt;
}

std::string formatBytes(int64_t count, std::string_view decimalSeparator) {
  // Thresholds are binary: 1023 gives "1023 B", 1536 gives "1.5 KB", 1048576 gives "1.0 MB". There
  // is no unit above MB, and negative counts fall into this branch.
  if (count < 1024) return std::to_string(count) + " B";
  if (count < 1048576) return oneDecimal(static_cast<double>(count) / 1024, decimalSeparator) + " KB";
  return oneDecimal(static_cast<double>(count) / 1048576, decimalSeparator) + " MB";
}

AttachmentIcon iconForMime(const std::optional<std::string>& mimeType) {
  // A missing MIME type gets the paper clip; an unrecognised one gets the generic file icon.
  if (!mimeType) return AttachmentIcon::paperClip;
  const std::string& m = *mimeType;
  auto has = [&](const char* part) { return m.find(part) != std::string::npos; };
  if (m.rfind("image/", 0) == 0) return AttachmentIcon::picture;
  // Checks run in order on substrings, so an earlier match wins over a later one.
  if (has("pdf")) return AttachmentIcon::pdf;
  if (has("word") || has("document")) return AttachmentIcon::textDocument;
  if (has("excel") || has("spreadsheet") || has("sheet")) return AttachmentIcon::table;
  if (has("zip") || has("compressed")) return AttachmentIcon::archive;
  return AttachmentIcon::genericFile;
}

const char* iconName(AttachmentIcon icon) {
  // pdf and textDocument share one icon name; genericFile falls through to the fallback below.
  switch (icon) {
    case AttachmentIcon::paperClip:
      return "mail-attachment-symbolic";
    case AttachmentIcon::picture:
      return "image-x-generic-symbolic";
    case AttachmentIcon::pdf:
      return "x-office-document-symbolic";
    case AttachmentIcon::textDocument:
      return "x-office-document-symbolic";
    case AttachmentIcon::table:
      return "x-office-spreadsheet-symbolic";
    case AttachmentIcon::archive:
      return "package-x-generic-symbolic";
    case AttachmentIcon::genericFile:
      break;
  }
  return "text-x-generic-symbolic";
}

}  // namespace tamlo::attachments
