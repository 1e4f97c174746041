/*
 * Implements the mail-send server function. mailRequestProblem checks the request's form, then a
 * MailSend object carries the send through up to three database runs. With a send_key, it first
 * asks whether that key already sent a mail and, if so, answers with that mail. Otherwise, one run
 * counts the sender's recent mail against the configured limits and loads the task's sending
 * context and the listed uploads; the MIME message is then built from the delta and written to an
 * outbox file, and a last run stores the sent mail with the sender's read mark. Each callback
 * holds a shared_ptr to the MailSend, so the object lives until its last answer goes through the
 * shared FunctionReply.
 */
#include "mail_functions.h"

#include <glib.h>
#include <libpq-fe.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "function_replies.h"
#include "log.h"
#include "mail_outbox.h"
#include "password_hash.h"
#include "request_context.h"
#include "storage_service.h"

namespace tamlo::server {
namespace {

// Caps on each of to, cc and bcc, and on the attachments list; the subject cap is counted in bytes
// before any encoding.
constexpr std::size_t kMaxRecipients = 50;
constexpr std::size_t kMaxAttachments = 20;
constexpr std::size_t kMaxSubjectBytes = 998;

bool plainAddress(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const std::string& a = v.get_ref<const std::string&>();
  const auto at = a.find('@');
  if (a.size() > 254 || at == 0 || at == std::string::npos || a.find('@', at + 1) != std::string::npos)
    return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("<>()[],;:\"\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  const std::string domain = a.substr(at + 1);
  const auto dot = domain.find('.', 1);
  return dot != std::string::npos && dot + 1 < domain.size();
}

std::optional<std::string> addressListProblem(const nlohmann::json& body, const char* key, bool required) {
  // A missing optional list is no problem; a present one must be an array of at most
  // kMaxRecipients plain addresses.
  if (!body.contains(key))
    return required ? std::optional<std::string>(std::string(key) + " is required") : std::nullopt;
  const auto& list = body[key];
  if (!list.is_array() || list.size() > kMaxRecipients)
    return std::string(key) + " must be a list of addresses";
  for (const auto& a : list)
    if (!plainAddress(a)) return std::string(key) + " holds an invalid address";
  return std::nullopt;
}

bool oneLineText(const nlohmann::json& v, std::size_t maxBytes) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // Refusing CR, LF and NUL keeps the text to one header line.
  return s.size() <= maxBytes && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) &&
         s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string base64(std::string_view bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b);
  g_free(b);
  return out;
}

std::string base64Lines(std::string_view bytes) {
  const std::string all = base64(bytes);
  std::string out;
  // Cuts the encoding into CRLF-ended lines of 76 characters: 100 bytes give 136 characters, so
  // one line of 76 and one of 60; empty input gives an empty string.
  for (std::size_t i = 0; i < all.size(); i += 76) out += all.substr(i, 76) + "\r\n";
  return out;
}

std::string headerWord(const std::string& text) {
  // Pure ASCII goes out as it is; any byte above 127 turns the whole text into one base64 UTF-8
  // encoded word.
  for (unsigned char c : text)
    if (c > 127) return "=?UTF-8?B?" + base64(text) + "?=";
  return text;
}

std::string joined(const nlohmann::json& list) {
  std::string out;
  // Joins with ", "; get<std::string>() relies on mailRequestProblem having checked that every
  // entry is an address string.
  for (const auto& a : list) out += (out.empty() ? "" : ", ") + a.get<std::string>();
  return out;
}

// A file name as a header parameter: quoted ASCII, or an RFC 2047 word.
std::string fileNameParameter(const std::string& name) {
  std::string safe = mailSafeText(name, 120);
  // Quotes, backslashes and slashes become underscores, so the quoted parameter cannot be closed
  // early or name a folder.
  for (char& c : safe)
    if (c == '"' || c == '\\' || c == '/') c = '_';
  return "\"" + headerWord(safe) + "\"";
}

// One MIME part: either bytes already in memory (a pasted picture) or a stored upload named by
// storagePath, whose file and size findUpload fills in.
struct Part {
  std::string mime;
  std::string fileName;
  std::string contentId;    // inline parts
  std::string storagePath;  // a stored file the sender may read, streamed into the mail
  std::string file;         // that upload's stored file
  std::size_t size = 0;     // its length
  std::string bytes;        // a pasted picture's bytes, held in the request already
};

constexpr std::string_view kPublicAttachments = "/storage/v1/object/public/attachments/";

// The object behind one of this stand-in's public addresses of the bucket
// "attachments", when it is the caller's own upload; none otherwise.
std::optional<std::string> ownUploadPath(const std::string& src, const std::string& uid) {
  // Only absolute http or https addresses count; the host is not checked, only the public
  // attachments path within the address.
  if (!src.starts_with("http://") && !src.starts_with("https://")) return std::nullopt;
  const auto at = src.find(kPublicAttachments);
  if (at == std::string::npos) return std::nullopt;
  std::string encoded = src.substr(at + kPublicAttachments.size());
  // The query and fragment are cut off before unescaping.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  // An encoded "/" would hide a folder change: refused by the unescape.
  char* raw = g_uri_unescape_string(encoded.c_str(), "/");
  if (!raw) return std::nullopt;
  std::string path(raw);
  g_free(raw);
  // The object must lie in the caller's own folder: with uid u1, .../attachments/u1/a%20b.png?x
  // gives u1/a b.png, while a u2/ path gives none.
  if (!validObjectName(path) || !path.starts_with(uid + "/")) return std::nullopt;
  return path;
}

std::optional<std::string> pictureType(std::string_view b) {
  // The kind comes from the first bytes only, never from a name or a declared type.
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// An image embed's address: the plain text, or the "src" of its JSON text.
std::string imageSource(const nlohmann::json& image) {
  if (!image.is_string()) return {};
  const std::string text = image.get<std::string>();
  // Text starting with { is read as JSON. Unparsable JSON, or JSON without a string src, gives an
  // empty address.
  if (!text.starts_with("{")) return text;
  const auto object = nlohmann::json::parse(text, nullptr, false);
  return object.is_object() && object.contains("src") && object["src"].is_string()
             ? object["src"].get<std::string>()
             : std::string();
}

// A pasted image (data: address) with its bytes; none when it is not one.
std::optional<Part> dataImage(const std::string& src) {
  const auto comma = src.find(',');
  // The ;base64 marker must come before the comma. When the marker is missing, find returns npos,
  // which is greater than any comma position.
  if (!src.starts_with("data:image/") || comma == std::string::npos || src.find(";base64") > comma)
    return std::nullopt;
  Part p;
  // The type runs from after "data:" to the first ';', e.g. data:image/png;base64,... gives
  // image/png.
  p.mime = src.substr(5, src.find(';') - 5);
  // The type becomes a header line: a plain token only.
  if (p.mime.size() > 60 ||
      p.mime.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.+-/") != std::string::npos)
    return std::nullopt;
  gsize size = 0;
  guchar* raw = g_base64_decode(src.substr(comma + 1).c_str(), &size);
  p.bytes.assign(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  return p;
}

// Written text in the HTML body: escaped, its line breaks kept.
std::string htmlText(const std::string& text) {
  std::string out;
  // escapeHtml runs first, so the <br> tags added here stay unescaped.
  for (const char c : escapeHtml(text)) out += c == '\n' ? std::string("<br>\n") : std::string(1, c);
  return out;
}

// The delta as plain text and as HTML; its images (pasted ones as data:
// addresses, uploaded ones by their public address) become inline parts the
// HTML shows through cid: addresses.
struct Written {
  std::string text, html;
  std::vector<Part> inlineParts;
};

// An op with a string insert adds its text to both bodies. An image insert becomes an inline part
// only if it is a pasted data: picture or the caller's own upload; other ops are skipped without a
// trace.
Written deltaBody(const nlohmann::json& ops, const std::string& uid) {
  Written w;
  for (const auto& op : ops) {
    if (!op.is_object() || !op.contains("insert")) continue;
    const auto& insert = op["insert"];
    if (insert.is_string()) {
      w.text += insert.get<std::string>();
      w.html += htmlText(insert.get<std::string>());
      continue;
    }
    if (!insert.is_object() || !insert.contains("image")) continue;
    const std::string src = imageSource(insert["image"]);
    std::optional<Part> p = dataImage(src);
    if (!p) {
      auto path = ownUploadPath(src, uid);
      if (!path) continue;
      p.emplace();
      p->storagePath = std::move(*path);
    }
    const std::string n = std::to_string(w.inlineParts.size() + 1);
    p->contentId = "img" + n + "@tamlo.invalid";
    p->fileName = "image" + n;
    w.text += "[" + p->fileName + "]";
    w.html += "<img src=\"cid:" + p->contentId + "\" alt=\"" + p->fileName + "\">";
    w.inlineParts.push_back(std::move(*p));
  }
  return w;
}

// The message being built: its outbox id, the Message-ID made from that id, the sender address
// from the database, the body and the attachments.
struct Outgoing {
  std::string id;
  std::string messageId;
  std::string from;
  Written body;
  std::vector<Part> attachments;
};

std::string newBoundary() {
  // '_' never occurs in base64 text, so no encoded line can match a boundary; the random part
  // keeps nested boundaries apart.
  return "=_tamlo_" + sha256Hex(randomToken(12)).substr(0, 24);
}

std::string partHead(const std::string& boundary, const Part& p, bool inlined) {
  // Every part is base64; inline parts also get a Content-ID for the HTML's cid: addresses.
  std::string head =
      "--" + boundary + "\r\nContent-Type: " + p.mime + "\r\nContent-Transfer-Encoding: base64\r\n";
  if (inlined) head += "Content-ID: <" + p.contentId + ">\r\n";
  return head + std::string("Content-Disposition: ") + (inlined ? "inline" : "attachment") +
         "; filename=" + fileNameParameter(p.fileName) + "\r\n\r\n";
}

void writeFilePart(OutboxFile& out, const std::string& boundary, const Part& p, bool inlined) {
  out.write(partHead(boundary, p, inlined));
  // An empty file means a pasted picture held in memory; otherwise the outbox streams the stored
  // file in base64.
  if (p.file.empty())
    out.write(base64Lines(p.bytes));
  else
    out.writeBase64File(p.file);
}

// Text and HTML as alternatives; with inline images, both related to them.
void writeBodyParts(OutboxFile& out, const Outgoing& m) {
  // Without inline images, the body is one multipart/alternative. With them, the alternative
  // becomes the first part of a multipart/related that also holds the pictures.
  const std::string alternative = newBoundary();
  const std::string parts =
      "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n\r\n--" + alternative +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64Lines(m.body.text) + "--" + alternative +
      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64Lines("<!DOCTYPE html><html><body>" + m.body.html + "</body></html>") + "--" + alternative +
      "--\r\n";
  if (m.body.inlineParts.empty()) {
    out.write(parts);
    return;
  }
  const std::string related = newBoundary();
  out.write("Content-Type: multipart/related; boundary=\"" + related + "\"\r\n\r\n--" + related + "\r\n" +
            parts);
  for (const auto& p : m.body.inlineParts) writeFilePart(out, related, p, true);
  out.write("--" + related + "--\r\n");
}

void writeMessage(OutboxFile& out, const nlohmann::json& body, const Outgoing& m) {
  const std::string boundary = newBoundary();
  // Cc and Bcc lines appear only for non-empty lists, and an empty subject leaves the Subject line
  // out.
  std::string head = "From: <" + m.from + ">\r\nTo: " + joined(body["to"]) + "\r\n";
  if (body.contains("cc") && !body["cc"].empty()) head += "Cc: " + joined(body["cc"]) + "\r\n";
  if (body.contains("bcc") && !body["bcc"].empty()) head += "Bcc: " + joined(body["bcc"]) + "\r\n";
  const std::string subject = body["subject"].get<std::string>();
  if (!subject.empty()) head += "Subject: " + headerWord(subject) + "\r\n";
  GDateTime* now = g_date_time_new_now_utc();
  // The time is taken in UTC, which matches the fixed +0000 zone.
  char* date = g_date_time_format(now, "%a, %d %b %Y %H:%M:%S +0000");
  head += std::string("Date: ") + date + "\r\nMessage-ID: " + m.messageId + "\r\n";
  g_free(date);
  g_date_time_unref(now);
  if (auto reply = textField(body, "in_reply_to")) head += "In-Reply-To: " + *reply + "\r\n";
  // The outer multipart/mixed holds the body parts first, then each attachment.
  head += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out.write(head + "--" + boundary + "\r\n");
  writeBodyParts(out, m);
  for (const auto& p : m.attachments) writeFilePart(out, boundary, p, false);
  out.write("--" + boundary + "--\r\n");
}

// What the mail weighs: bodies, pasted pictures, and each stored file once
// however often it is listed.
std::size_t mailBytes(const Outgoing& m) {
  std::size_t total = m.body.text.size() + m.body.html.size();
  std::set<std::string> files;
  for (const auto* parts : {&m.body.inlineParts, &m.attachments})
    for (const auto& p : *parts) {
      total += p.bytes.size();
      // Sizes are raw bytes before base64; a file counts only the first time its path goes into
      // files.
      if (!p.file.empty() && files.insert(p.file).second) total += p.size;
    }
  return total;
}

std::optional<std::size_t> fileSize(const std::string& file) {
  GStatBuf st;
  // A missing or unreadable file gives none.
  if (g_stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::size_t>(st.st_size);
}

// The first bytes of a stored file, enough to tell a picture's kind.
std::string fileStart(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Up to 16 bytes; a shorter or unopenable file gives fewer, down to none.
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// The text sent: what was written, the signature, then the quoted mail.
std::string fullText(std::string text, const PGresult* context) {
  // Reads the single context row: column 1 is the signature, column 2 is who is quoted (null when
  // there is no quote), and column 4 is the quoted text.
  const std::string signature = cell(context, 0, 1);
  if (!signature.empty()) text += "\n-- \n" + signature + "\n";
  if (!PQgetisnull(context, 0, 2)) {
    text += "\n" + cell(context, 0, 2) + " wrote:\n";
    std::size_t start = 0;
    const std::string quoted = cell(context, 0, 4);
    // Each line gets "> ". The loop also runs at start == size, so quoted text a\nb gives "> a\n>
    // b\n", and text ending in a newline gets a last "> " line.
    while (start <= quoted.size()) {
      auto end = quoted.find('\n', start);
      if (end == std::string::npos) end = quoted.size();
      text += "> " + quoted.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return text;
}

// To, Cc and Bcc together, as checked by mailRequestProblem.
std::size_t recipientCount(const nlohmann::json& body) {
  std::size_t n = 0;
  for (const char* key : {"to", "cc", "bcc"})
    if (body.contains(key)) n += body[key].size();
  return n;
}

std::string pgArray(const nlohmann::json& list) {
  std::string out = "{";
  for (const auto& a : list) {
    if (out.size() > 1) out += ",";
    out += "\"" + a.get<std::string>() + "\"";  // plain addresses hold no quote or backslash
  }
  return out + "}";
}

// Kept alive only by the shared_from_this captures in its callbacks, so it must be made with
// make_shared before start is called.
class MailSend : public std::enable_shared_from_this<MailSend> {
 public:
  MailSend(const Config& config, PgPool& pool, StoredObjectFile file, FunctionCall call,
           std::shared_ptr<FunctionReply> reply)
      : config_(config),
        pool_(pool),
        file_(std::move(file)),
        call_(std::move(call)),
        reply_(std::move(reply)) {}

  // A repeated send (same key) is answered with the mail that went out.
  void start() {
    const auto key = textField(call_.body, "send_key");
    // Without a key, every call is a new send.
    if (!key) {
      gather();
      return;
    }
    auto self = shared_from_this();
    pool_.run(call_.caller.uid,
              {callerSetup(call_.caller),
               {"select message_id, mail_id from internal.mail_sent_before($1)", {*key}}},
              [self](PgOutcome outcome) { self->checkedRepeat(outcome); });
  }

 private:
  void checkedRepeat(PgOutcome& outcome) {
    if (outcome.error) {
      answerDatabaseError(*reply_, *outcome.error, "mail-send");
      return;
    }
    // results[0] belongs to callerSetup; the key lookup is the second result.
    const PGresult* before = outcome.results[1].get();
    if (PQntuples(before) == 0) {
      gather();
      return;
    }
    log::line("mail", "a repeated send answered with the mail that went out");
    // A null mail_id means the earlier mail went out but was not stored.
    const bool stored = !PQgetisnull(before, 0, 1);
    reply_->send(200, {{"mail_id", stored ? nlohmann::json(cell(before, 0, 1)) : nlohmann::json()},
                       {"message_id", cell(before, 0, 0)},
                       {"stored", stored},
                       {"repeated", true}});
  }

  void gather() {
    const auto& body = call_.body;
    // The delta is turned into text and HTML before the queries, so its uploaded images can be
    // looked up together with the attachments.
    written_ = deltaBody(body["body_delta"], call_.caller.uid);
    std::vector<PgStatement> statements{callerSetup(call_.caller)};
    // A TM429 failure of this count is answered with 429 in gathered.
    statements.push_back(
        {"select internal.count_sent_mail($1, $2, $3, $4)",
         {std::to_string(recipientCount(body)), std::to_string(config_.mailSendWindowSeconds),
          std::to_string(config_.mailsPerSender), std::to_string(config_.mailRecipientsPerSender)}});
    statements.push_back(
        {"select from_address, signature, quote_from, quote_sent, quote_text "
         "from internal.mail_send_context($1, $2)",
         {body["task_id"].get<std::string>(), textField(body, "quote_mail_id")}});
    // names holds every storage path the mail needs, attachments and uploaded inline images alike,
    // duplicates included; findUpload looks each one up in the rows returned.
    nlohmann::json names = nlohmann::json::array();
    for (const auto& a : body.value("attachments", nlohmann::json::array()))
      names.push_back(a["storage_path"]);
    for (const auto& p : written_.inlineParts)
      if (!p.storagePath.empty()) names.push_back(p.storagePath);
    statements.push_back(
        {"select name, version, mime_type from internal.mail_send_uploads($1::jsonb)", {names.dump()}});
    auto self = shared_from_this();
    pool_.run(call_.caller.uid, std::move(statements),
              [self](PgOutcome outcome) { self->gathered(outcome); });
  }

  void gathered(PgOutcome& outcome) {
    if (outcome.error && outcome.error->sqlstate == "TM429") {
      reply_->error(429, "too many mails sent; try again later");
      return;
    }
    if (outcome.error) {
      answerDatabaseError(*reply_, *outcome.error, "mail-send");
      return;
    }
    // The send context is the third result; anything but one row is answered as an unknown task.
    const PGresult* context = outcome.results[2].get();
    if (PQntuples(context) != 1) {
      reply_->error(422, "no such task");
      return;
    }
    const auto& body = call_.body;
    Outgoing m;
    m.id = newOutboxId();
    m.messageId = "<" + m.id + "@tamlo.invalid>";
    m.from = cell(context, 0, 0);
    // What the server adds (signature, quote) follows what was written.
    const std::string added = fullText("", context);
    m.body = std::move(written_);
    m.body.text += added;
    m.body.html += htmlText(added);
    const PGresult* uploads = outcome.results[3].get();
    // Both helpers answer the error themselves, so a false result here just stops.
    if (!findInlineImages(uploads, m) || !findAttachments(uploads, m)) return;
    if (mailBytes(m) > config_.maxMailBytes) {
      // The limit is shown in MiB by shifting 20 bits: 26214400 bytes reads as 25 MiB.
      reply_->error(413, "the mail is larger than " + std::to_string(config_.maxMailBytes >> 20) + " MiB");
      return;
    }
    OutboxFile out(config_, m.id);
    writeMessage(out, body, m);
    // Nothing is stored unless the outbox file was committed.
    if (!out.commit()) {
      reply_->error(502, "the mail could not be sent");
      return;
    }
    store(m);
  }

  // The stored file of one of the caller's uploads, with its type and size.
  bool findUpload(const PGresult* objects, Part& p) {
    // Searches the uploads result by name; the stored file comes from the bucket and the row's
    // version.
    for (int i = 0; i < PQntuples(objects); ++i) {
      if (cell(objects, i, 0) != p.storagePath) continue;
      p.mime = cell(objects, i, 2);
      p.file = file_("attachments", cell(objects, i, 1));
      const auto size = fileSize(p.file);
      p.size = size.value_or(0);
      // An upload whose file is not on disk counts as not stored.
      return size.has_value();
    }
    return false;
  }

  bool findInlineImages(const PGresult* objects, Outgoing& m) {
    for (auto& p : m.body.inlineParts) {
      if (p.storagePath.empty()) continue;
      if (!findUpload(objects, p)) {
        reply_->error(422, "an inline image is not stored");
        return false;
      }
      // The kind by the bytes: the stored type is whatever the uploader said.
      p.mime = pictureType(fileStart(p.file)).value_or("application/octet-stream");
    }
    return true;
  }

  // Each upload once: listing a file again adds nothing to the mail.
  bool findAttachments(const PGresult* objects, Outgoing& m) {
    std::set<std::string> listed;
    for (const auto& a : call_.body.value("attachments", nlohmann::json::array())) {
      Part p;
      p.storagePath = a["storage_path"].get<std::string>();
      // A repeated storage_path is skipped, so the mail and the stored rows list it once.
      if (!listed.insert(p.storagePath).second) continue;
      if (!findUpload(objects, p)) {
        reply_->error(422, "an attachment is not stored");
        return false;
      }
      p.fileName = a["file_name"].get<std::string>();
      // A stored type that is empty or could break the Content-Type line is replaced by a generic
      // one.
      if (p.mime.empty() || p.mime.find_first_of("\r\n;") != std::string::npos)
        p.mime = "application/octet-stream";
      m.attachments.push_back(std::move(p));
    }
    return true;
  }

  void store(const Outgoing& m) {
    const auto& body = call_.body;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& a : m.attachments)
      rows.push_back({{"storage_path", a.storagePath},
                      {"file_name", a.fileName},
                      {"file_size", a.size},
                      {"mime_type", a.mime}});
    PgStatement main{"select internal.store_sent_mail($1, $2::text[], $3::text[], $4, $5, $6, $7, $8::jsonb)",
                     {body["task_id"].get<std::string>(), pgArray(body["to"]),
                      pgArray(body.value("cc", nlohmann::json::array())), body["subject"].get<std::string>(),
                      m.messageId, textField(body, "in_reply_to"), m.body.text, rows.dump()}};
    // The read mark goes in as the third statement, after the first two from writeStatements, and
    // the callback reads the mail id from the second result.
    auto statements = writeStatements(call_.caller, std::move(main));
    // The sender's own read mark, in the same transaction: the badges count a
    // mail without one as unread, whatever its read_at says.
    statements.insert(statements.begin() + 2,
                      PgStatement{"insert into public.task_mail_reads (mail_id, user_id) "
                                  "select id, user_id from public.task_mails "
                                  "where user_id = auth.uid() and message_id = $1 "
                                  "on conflict do nothing",
                                  {m.messageId}});
    const auto key = textField(body, "send_key");
    // Recording the key with the mail lets a retry with the same key be answered through
    // mail_sent_before instead of sending again.
    if (key) statements.push_back(recordKey(*key, m.messageId));
    auto reply = reply_;
    const std::string messageId = m.messageId;
    auto self = shared_from_this();
    pool_.run(call_.caller.uid, std::move(statements), [self, reply, key, messageId](PgOutcome outcome) {
      // The mail is out either way; the app is told it was not kept.
      if (outcome.error) {
        log::line("mail", "sent mail not stored: " + outcome.error->message);
        // When storing fails, the key is still recorded in a run of its own, so a retry does not
        // send the mail a second time.
        if (key)
          self->pool_.run(self->call_.caller.uid,
                          {callerSetup(self->call_.caller), recordKey(*key, messageId)},
                          [](PgOutcome recorded) {
                            if (recorded.error)
                              log::line("mail", "send key not kept: " + recorded.error->message);
                          });
        // The answer does not wait for that run; a failure there is only logged.
        reply->send(200, {{"mail_id", nullptr}, {"message_id", messageId}, {"stored", false}});
        return;
      }
      reply->send(
          200,
          {{"mail_id", cell(outcome.results[1].get(), 0, 0)}, {"message_id", messageId}, {"stored", true}});
    });
  }

  static PgStatement recordKey(const std::string& key, const std::string& messageId) {
    return {"select internal.record_mail_send($1, $2)", {key, messageId}};
  }

  const Config& config_;
  PgPool& pool_;
  StoredObjectFile file_;
  FunctionCall call_;
  std::shared_ptr<FunctionReply> reply_;
  Written written_;
};

}  // namespace

// Returns the first problem in a fixed order, or none. The later get<std::string>() calls on
// task_id, to, cc, subject and attachments rely on these checks having passed.
std::optional<std::string> mailRequestProblem(const nlohmann::json& body, const std::string& uid) {
  if (!body.is_object() || body.value("v", 0) != 2) return "v must be 2";
  const auto task = textField(body, "task_id");
  if (!task || task->find_first_of("/\\") != std::string::npos || task->size() > 200)
    return "task_id is invalid";
  // to is required, cc and bcc are optional; each list is capped on its own.
  for (const auto& [key, required] : {std::pair{"to", true}, {"cc", false}, {"bcc", false}})
    if (auto problem = addressListProblem(body, key, required)) return problem;
  if (body["to"].empty()) return "to is empty";
  if (!body.contains("subject") || !oneLineText(body["subject"], kMaxSubjectBytes))
    return "subject is invalid";
  if (!body.contains("body_delta") || !body["body_delta"].is_array()) return "body_delta must be a list";
  for (const auto& op : body["body_delta"])
    if (op.is_object() && op.contains("insert") && op["insert"].is_object() &&
        op["insert"].contains("image")) {
      const std::string src = imageSource(op["insert"]["image"]);
      // Only inline images at the public attachments path are checked here; deltaBody later skips
      // other addresses that are not data: pictures.
      if (src.find(kPublicAttachments) != std::string::npos && !ownUploadPath(src, uid))
        return "an inline image is not yours";
    }
  if (body.contains("send_key")) {
    const auto key = textField(body, "send_key");
    // A key is 16 to 64 characters drawn from letters, digits, '-' and '_'.
    if (!key || key->size() < 16 || key->size() > 64 ||
        key->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
            std::string::npos)
      return "send_key is invalid";
  }
  for (const char* key : {"in_reply_to", "quote_mail_id"})
    if (body.contains(key) && !oneLineText(body[key], 998)) return std::string(key) + " is invalid";
  // attachments may be absent; when present, it holds at most kMaxAttachments objects.
  if (!body.contains("attachments")) return std::nullopt;
  const auto& list = body["attachments"];
  if (!list.is_array() || list.size() > kMaxAttachments) return "attachments must be a list";
  for (const auto& a : list) {
    if (!a.is_object() || !textField(a, "storage_path") || !textField(a, "file_name"))
      return "attachment is invalid";
    // Whose file it may be (the caller's, a shared task's) the database
    // decides with the storage rules; here only its form.
    if (!validObjectName(a["storage_path"].get<std::string>())) return "attachment is invalid";
  }
  return std::nullopt;
}

void addMailFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                      StoredObjectFile objectFile) {
  // config and pool are captured by reference, so they must outlive the registry.
  registry.add("mail-send", [&config, &pool, objectFile = std::move(objectFile)](
                                const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
    if (auto problem = mailRequestProblem(call.body, call.caller.uid)) {
      reply->error(422, *problem);
      return;
    }
    // The per-mail recipient cap from the config counts to, cc and bcc together.
    if (recipientCount(call.body) > static_cast<std::size_t>(config.mailRecipientsPerMail)) {
      reply->error(422,
                   "a mail may have at most " + std::to_string(config.mailRecipientsPerMail) + " recipients");
      return;
    }
    if (config.mailRelayDown) {
      reply->error(502, "the mail relay is not reachable");
      return;
    }
    // The MailSend keeps itself alive through its pending queries after this handler returns.
    std::make_shared<MailSend>(config, pool, objectFile, call, std::move(reply))->start();
  });
}

}  // namespace tamlo::server
