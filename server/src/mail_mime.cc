/*
 * Turns one raw received message into a ParsedMail with GMime. parseMail parses the message once,
 * takes the sender, recipients, subject and threading headers, then hands the body tree to a
 * PartReader. The reader walks every part depth first in mail order. The first plain text and the
 * first HTML text that are not attachments become the bodies; every other leaf, and each forwarded
 * message, becomes a file. One byte budget, shared by bodies and files in the order they are met,
 * decides what is kept, and a part past it is only named in leftOut.
 */
#include "mail_mime.h"

#include <glib.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace tamlo::server {
namespace {

// Only ASCII letters change; the bytes of multibyte UTF-8 characters pass through untouched, so
// valid text stays valid.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// All-whitespace input gives an empty string; otherwise both ends are cut, e.g. " a b\r\n" gives
// "a b".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Valid UTF-8 on one line: what an outside header may put into a row.
std::string cleanText(const char* text) {
  if (!text) return {};
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string out;
  // Invalid sequences have already become replacement characters; this drops control bytes below
  // 0x20 except tab, so CR and LF from a folded header cannot split a row, while bytes of
  // multibyte characters (all 0x80 or more) survive.
  for (const char* p = valid; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t') out += *p;
  g_free(valid);
  return trim(out);
}

std::string validUtf8(const std::string& text) {
  // Already valid text is returned as is; only invalid text pays for g_utf8_make_valid and the
  // copy.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Takes ownership of a string GMime allocated.
std::string taken(char* text) {
  // A null from GMime gives an empty string, and g_free accepts null, so the free needs no check.
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Deleter for GObject pointers, so streams, parsers and messages are unreferenced on every return
// path, including parseMail's early return.
template <typename T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Accepts only a bare address with an @ and none of the characters that would carry a display
// name, a second address or a header break into a row.
bool plainAddress(const std::string& a) {
  return a.find('@') != std::string::npos && a.find_first_of(" \t\r\n\"<>,;") == std::string::npos;
}

// Mailboxes of a list, members of groups included: (name, lower-case address).
void addresses(InternetAddressList* list, std::vector<std::pair<std::string, std::string>>& out,
               int depth = 0) {
  if (!list) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // Groups are opened only at depth 0; a group nested among a group's members is neither a
    // mailbox nor opened, so it is skipped and the recursion stays one level deep.
    if (INTERNET_ADDRESS_IS_GROUP(a) && depth == 0) {
      addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, 1);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const std::string address =
        lower(cleanText(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))));
    // A mailbox whose address fails plainAddress is dropped together with its name.
    if (plainAddress(address)) out.emplace_back(cleanText(internet_address_get_name(a)), address);
  }
}

std::vector<std::string> addressesOnly(InternetAddressList* list) {
  std::vector<std::pair<std::string, std::string>> all;
  addresses(list, all);
  std::vector<std::string> out;
  for (auto& [name, address] : all) out.push_back(std::move(address));
  return out;
}

// Writing through the data wrapper undoes the transfer encoding, so the bytes are the file as
// sent; a part without content gives empty bytes.
std::string decodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  // The byte array belongs to the memory stream, so it is copied out before mem is unreferenced at
  // scope exit.
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Serialises a whole object, headers included, with default format options.
std::string writtenBytes(GMimeObject* object) {
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(object, nullptr, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

class PartReader {
 public:
  PartReader(ParsedMail& mail, const IntakeLimits& limits) : mail_(mail), limits_(limits) {}

  // Depth first, without recursion: a mail may nest as deep as it likes.
  void read(GMimeObject* top) {
    std::vector<GMimeObject*> todo{top};
    while (!todo.empty()) {
      GMimeObject* o = todo.back();
      todo.pop_back();
      if (!o) continue;
      if (GMIME_IS_MULTIPART(o)) {
        GMimeMultipart* m = GMIME_MULTIPART(o);
        // Children are pushed last to first so the stack pops them first to last, keeping files
        // and leftOut in mail order: parts A, B, C are pushed as C, B, A and come out A, B, C.
        for (int i = g_mime_multipart_get_count(m) - 1; i >= 0; --i)
          todo.push_back(g_mime_multipart_get_part(m, i));
      } else if (GMIME_IS_MESSAGE_PART(o)) {
        // A message/rfc822 part is not descended into; its parts stay inside the one file that
        // forwarded() makes.
        forwarded(GMIME_MESSAGE_PART(o));
      } else if (GMIME_IS_PART(o)) {
        leaf(GMIME_PART(o));
      }
    }
  }

 private:
  // A forwarded mail stays whole, as a file the user can open.
  void forwarded(GMimeMessagePart* part) {
    GMimeMessage* inner = g_mime_message_part_get_message(part);
    if (!inner) return;
    const std::string subject = cleanText(g_mime_message_get_subject(inner));
    ParsedPart p;
    p.mime = "message/rfc822";
    // E.g. subject "Notes" gives "Notes.eml", and no subject gives "message.eml"; a longer subject
    // keeps its first 100 bytes.
    p.fileName = (subject.empty() ? std::string("message") : subject.substr(0, 100)) + ".eml";
    p.bytes = writtenBytes(GMIME_OBJECT(inner));
    keep(std::move(p));
  }

  void leaf(GMimePart* part) {
    GMimeObject* o = GMIME_OBJECT(part);
    ParsedPart p;
    p.mime =
        lower(cleanText(taken(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o))).c_str()));
    p.fileName = cleanText(g_mime_part_get_filename(part));
    const std::string disposition = lower(cleanText(g_mime_object_get_disposition(o)));
    // A file name alone makes a part an attachment, even when its disposition is inline.
    const bool attachment = disposition == "attachment" || !p.fileName.empty();
    const bool text = p.mime == "text/plain" || p.mime == "text/html";
    if (!attachment && text && GMIME_IS_TEXT_PART(part)) {
      std::string& body = p.mime == "text/html" ? mail_.html : mail_.text;
      // Once a body of this kind is set, later texts of the same kind fall through and are kept as
      // files.
      if (body.empty()) {
        // Converted to UTF-8 from the part's own charset; a wrong charset
        // still gives valid text, which the rows and JSON need.
        std::string decoded = validUtf8(taken(g_mime_text_part_get_text(GMIME_TEXT_PART(part))));
        if (fits(decoded.size())) {
          body = std::move(decoded);
          return;
        }
      }
    }
    // Reached by attachments, non-text leaves, texts past the first, and a body that did not fit;
    // keep() then tries that body against the budget again.
    p.bytes = decodedBytes(part);
    if (p.fileName.empty()) p.fileName = "attachment";
    p.contentId = cleanText(g_mime_object_get_content_id(o));
    // A part with a content id counts as inline unless it is explicitly an attachment.
    p.inlineDisposition = !p.contentId.empty() && disposition != "attachment";
    keep(std::move(p));
  }

  // Charges max(size, floor), so with a 1024 floor a 10-byte part costs 1024. The min() keeps the
  // remaining room from wrapping below zero once used_ reaches the maximum.
  bool fits(std::size_t size) {
    const std::size_t counted = std::max(size, limits_.partFloorBytes);
    if (counted > limits_.maxKeptBytes - std::min(used_, limits_.maxKeptBytes)) return false;
    used_ += counted;
    return true;
  }

  void keep(ParsedPart p) {
    if (fits(p.bytes.size())) {
      mail_.files.push_back(std::move(p));
      return;
    }
    // Only the name and decoded size are recorded; the bytes are dropped and nothing is charged.
    mail_.leftOut.push_back({p.fileName, p.bytes.size()});
  }

  ParsedMail& mail_;
  const IntakeLimits& limits_;
  // Bytes charged so far for this one mail, bodies and files together.
  std::size_t used_ = 0;
};

std::string headerValue(GMimeObject* o, const char* name) {
  return cleanText(g_mime_object_get_header(o, name));
}

}  // namespace

ParsedMail parseMail(const std::string& raw, const IntakeLimits& limits) {
  static std::once_flag initialised;
  // call_once runs g_mime_init once per process, even when several threads parse at the same time.
  std::call_once(initialised, [] { g_mime_init(); });
  ParsedMail mail;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Unparseable input gives an empty ParsedMail rather than an error.
  if (!message) return mail;
  std::vector<std::pair<std::string, std::string>> from;
  addresses(g_mime_message_get_from(message.get()), from);
  // Only the first From mailbox is used.
  if (!from.empty()) {
    mail.fromName = from[0].first;
    mail.fromAddress = from[0].second;
  }
  mail.to = addressesOnly(g_mime_message_get_to(message.get()));
  mail.cc = addressesOnly(g_mime_message_get_cc(message.get()));
  mail.subject = cleanText(g_mime_message_get_subject(message.get()));
  GMimeObject* top = GMIME_OBJECT(message.get());
  mail.messageId = headerValue(top, "Message-ID");
  mail.inReplyTo = headerValue(top, "In-Reply-To");
  PartReader(mail, limits).read(g_mime_message_get_mime_part(message.get()));
  return mail;
}

}  // namespace tamlo::server
