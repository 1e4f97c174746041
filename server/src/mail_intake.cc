#include "mail_intake.h"

#include <glib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "function_replies.h"
#include "log.h"
#include "mail_html_text.h"
#include "request_context.h"

namespace tamlo::server {
namespace {

constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxParts = 50;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Splits head and body; folded header lines are joined.
std::pair<Headers, std::string> splitMessage(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  std::size_t bodyAt = end == std::string::npos ? std::string::npos : end + 4;
  if (const auto lf = raw.find("\n\n"); lf != std::string::npos && (end == std::string::npos || lf < end)) {
    end = lf;
    bodyAt = lf + 2;
  }
  const std::string head = raw.substr(0, end);
  Headers headers;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t stop = head.find('\n', start);
    if (stop == std::string::npos) stop = head.size();
    std::string line = head.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = stop + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
      headers.back().second += " " + trim(line);
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
  }
  return {headers, bodyAt == std::string::npos ? std::string() : raw.substr(bodyAt)};
}

std::string header(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return {};
}

// A parameter of a header value (boundary, filename, name, charset).
std::string parameter(const std::string& value, const std::string& name) {
  const std::string l = lower(value);
  std::size_t at = 0;
  while ((at = l.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || l[at - 1] == ';' || l[at - 1] == ' ' || l[at - 1] == '\t') break;
    ++at;
  }
  if (at == std::string::npos) return {};
  std::size_t v = at + name.size() + 1;
  if (v < value.size() && value[v] == '"') {
    const auto close = value.find('"', v + 1);
    return value.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
  }
  const auto stop = value.find_first_of("; \t", v);
  return value.substr(v, stop == std::string::npos ? std::string::npos : stop - v);
}

std::string decodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=') clean += c;
  gsize n = 0;
  guchar* raw = g_base64_decode(clean.c_str(), &n);
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

std::string decodeQuotedPrintable(const std::string& text, bool underscoreIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (c == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 1;
    } else if (c == '=' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
               g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += (underscoreIsSpace && c == '_') ? ' ' : c;
    }
  }
  return out;
}

// RFC 2047 words in UTF-8 or Latin-1; anything else stays as written.
std::string decodeWords(const std::string& value) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto start = value.find("=?", pos);
    const auto q1 = start == std::string::npos ? start : value.find('?', start + 2);
    const auto q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
    const auto end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
    if (end == std::string::npos) break;
    std::string between = value.substr(pos, start - pos);
    if (!(pos > 0 && trim(between).empty())) out += between;
    const std::string charset = lower(value.substr(start + 2, q1 - start - 2));
    const char enc = static_cast<char>(g_ascii_tolower(value[q1 + 1]));
    const std::string text = value.substr(q2 + 1, end - q2 - 1);
    std::string bytes = enc == 'b' ? decodeBase64(text) : decodeQuotedPrintable(text, true);
    if (charset == "iso-8859-1" || charset == "latin1") {
      gchar* u = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "ISO-8859-1", nullptr,
                           nullptr, nullptr);
      if (u) bytes = u;
      g_free(u);
    }
    out += bytes;
    pos = end + 2;
  }
  out += value.substr(pos);
  gchar* valid = g_utf8_make_valid(out.c_str(), static_cast<gssize>(out.size()));
  std::string clean;
  for (const char* p = valid; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t') clean += *p;
  g_free(valid);
  return clean;
}

// "Name <a@b>" or "a@b", comma separated (no commas inside names handled).
std::vector<std::pair<std::string, std::string>> addresses(const std::string& value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t stop = value.find(',', start);
    if (stop == std::string::npos) stop = value.size();
    const std::string one = trim(value.substr(start, stop - start));
    start = stop + 1;
    const auto lt = one.rfind('<');
    const auto gt = one.rfind('>');
    std::string address =
        lt != std::string::npos && gt != std::string::npos && gt > lt ? one.substr(lt + 1, gt - lt - 1) : one;
    std::string name = lt != std::string::npos ? trim(one.substr(0, lt)) : "";
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    address = trim(address);
    if (address.find('@') != std::string::npos && address.find_first_of(" \t\r\n\"<>,;") == std::string::npos)
      out.emplace_back(decodeWords(name), lower(address));
  }
  return out;
}

void readPart(const std::string& raw, int depth, ParsedMail& mail) {
  const auto [headers, body] = splitMessage(raw);
  const std::string type = header(headers, "content-type");
  std::string mime = lower(trim(type.substr(0, type.find(';'))));
  if (mime.empty()) mime = "text/plain";
  if (mime.starts_with("multipart/")) {
    const std::string boundary = parameter(type, "boundary");
    if (boundary.empty() || depth >= kMaxDepth) return;
    const std::string marker = "--" + boundary;
    std::size_t at = body.find(marker);
    while (at != std::string::npos && mail.files.size() < kMaxParts) {
      std::size_t from = body.find('\n', at);
      if (from == std::string::npos || body.compare(at + marker.size(), 2, "--") == 0) break;
      const std::size_t next = body.find(marker, from);
      if (next == std::string::npos) break;
      readPart(body.substr(from + 1, next - from - 1), depth + 1, mail);
      at = next;
    }
    return;
  }
  const std::string encoding = lower(header(headers, "content-transfer-encoding"));
  std::string bytes = encoding == "base64"             ? decodeBase64(body)
                      : encoding == "quoted-printable" ? decodeQuotedPrintable(body, false)
                                                       : body;
  const std::string disposition = header(headers, "content-disposition");
  std::string fileName = decodeWords(parameter(disposition, "filename"));
  if (fileName.empty()) fileName = decodeWords(parameter(type, "name"));
  const bool attachment = lower(disposition).starts_with("attachment") || !fileName.empty();
  if (!attachment && mime == "text/html" && mail.html.empty()) {
    mail.html = std::move(bytes);
  } else if (!attachment && mime == "text/plain" && mail.text.empty()) {
    mail.text = std::move(bytes);
  } else {
    ParsedPart p;
    p.mime = mime;
    p.fileName = fileName.empty() ? "attachment" : fileName;
    std::string cid = trim(header(headers, "content-id"));
    if (cid.size() >= 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
    p.contentId = cid;
    p.inlineDisposition = !cid.empty() && !lower(disposition).starts_with("attachment");
    p.bytes = std::move(bytes);
    mail.files.push_back(std::move(p));
  }
}

// A storage segment from an outside file name: only [A-Za-z0-9_.-], no leading dot.
std::string safeSegment(const std::string& name) {
  std::string out;
  for (unsigned char c : name)
    out += (g_ascii_isalnum(c) || c == '_' || c == '.' || c == '-') ? static_cast<char>(c) : '_';
  if (out.empty() || out[0] == '.') out = "_" + out;
  return out.substr(0, 120);
}

struct Stored {
  nlohmann::json files = nlohmann::json::array();
  nlohmann::json attachments = nlohmann::json::array();
  bool ok = true;
};

void storeFile(const VersionWriter& write, Stored& s, const std::string& bucket, const std::string& name,
               const std::string& bytes, const std::string& mime) {
  const auto version = write(bucket, bytes);
  if (!version) {
    s.ok = false;
    return;
  }
  s.files.push_back(
      {{"bucket", bucket}, {"name", name}, {"version", *version}, {"size", bytes.size()}, {"mime", mime}});
}

void receive(PgPool& pool, const VersionWriter& write, const FunctionCall& call,
             std::shared_ptr<FunctionReply> reply) {
  if (call.caller.role != "service_role") {
    reply->error(403, "service role only");
    return;
  }
  const auto raw = textField(call.body, "eml");
  if (!raw) {
    reply->error(422, "eml is required");
    return;
  }
  auto mail = std::make_shared<ParsedMail>(parseMail(*raw));
  nlohmann::json to = nlohmann::json::array();
  for (const auto& a : mail->to) to.push_back(a);
  for (const auto& a : mail->cc) to.push_back(a);
  PgStatement target{
      "select user_id, task_id, blocked from "
      "internal.inbound_target(array(select jsonb_array_elements_text($1::jsonb)), $2, $3)",
      {to.dump(), mail->fromAddress, mail->subject}};
  auto rawText = std::make_shared<std::string>(*raw);
  pool.run(
      "", writeStatements(call.caller, std::move(target)),
      [&pool, write, reply, mail, rawText](PgOutcome outcome) {
        if (outcome.error) {
          answerDatabaseError(*reply, *outcome.error, "mail intake");
          return;
        }
        const PGresult* r = outcome.results[1].get();
        if (PQntuples(r) != 1) {
          reply->send(200, {{"stored", false}, {"reason", "no such address"}});
          return;
        }
        if (cell(r, 0, 2) == "t") {
          reply->send(200, {{"stored", false}, {"reason", "blocked sender"}});
          return;
        }
        const std::string user = cell(r, 0, 0), task = cell(r, 0, 1);
        const std::string id = randomHex(16);
        const std::string folder = user + "/" + task + "/" + id;
        Stored s;
        const std::string html =
            mail->html.empty() ? "<pre>" + escapeHtml(mail->text) + "</pre>" : mail->html;
        storeFile(write, s, "mail-files", folder + "/body.html", blockRemoteImages(html), "text/html");
        storeFile(write, s, "mail-files", folder + "/message.eml", *rawText, "message/rfc822");
        for (std::size_t i = 0; i < mail->files.size(); ++i) {
          const auto& f = mail->files[i];
          const std::string path = folder + "/" + std::to_string(i) + "_" + safeSegment(f.fileName);
          storeFile(write, s, "attachments", path, f.bytes, f.mime);
          s.attachments.push_back({{"storage_path", path},
                                   {"file_name", f.fileName},
                                   {"file_size", f.bytes.size()},
                                   {"mime_type", f.mime},
                                   {"content_id", f.contentId},
                                   {"is_inline", f.inlineDisposition}});
        }
        if (!s.ok) {
          reply->error(500, "a file could not be stored");
          return;
        }
        const nlohmann::json row = {{"from_address", mail->fromAddress},
                                    {"from_name", mail->fromName},
                                    {"to", mail->to},
                                    {"cc", mail->cc},
                                    {"subject", mail->subject},
                                    {"message_id", mail->messageId},
                                    {"in_reply_to", mail->inReplyTo},
                                    {"body_text", mail->text.empty() ? htmlToText(mail->html) : mail->text},
                                    {"size", rawText->size()},
                                    {"html_path", folder + "/body.html"},
                                    {"raw_path", folder + "/message.eml"}};
        PgStatement store{"select internal.store_received_mail($1, $2, $3, $4::jsonb, $5::jsonb, $6::jsonb)",
                          {id, user, task, row.dump(), s.files.dump(), s.attachments.dump()}};
        Caller service;
        service.role = "service_role";
        service.claimsText = nlohmann::json({{"role", "service_role"}}).dump();
        pool.run("", writeStatements(service, std::move(store)), [reply, id, task](PgOutcome stored) {
          if (stored.error) {
            answerDatabaseError(*reply, *stored.error, "mail intake");
            return;
          }
          reply->send(200, {{"stored", true}, {"mail_id", id}, {"task_id", task}});
        });
      });
}

}  // namespace

ParsedMail parseMail(const std::string& raw) {
  ParsedMail mail;
  const auto [headers, body] = splitMessage(raw);
  const auto from = addresses(header(headers, "from"));
  if (!from.empty()) {
    mail.fromName = from[0].first;
    mail.fromAddress = from[0].second;
  }
  for (const auto& a : addresses(header(headers, "to"))) mail.to.push_back(a.second);
  for (const auto& a : addresses(header(headers, "cc"))) mail.cc.push_back(a.second);
  mail.subject = decodeWords(header(headers, "subject"));
  mail.messageId = decodeWords(header(headers, "message-id"));
  mail.inReplyTo = decodeWords(header(headers, "in-reply-to"));
  readPart(raw, 0, mail);
  return mail;
}

std::string blockRemoteImages(const std::string& html) {
  std::string out;
  const std::string l = lower(html);
  std::size_t pos = 0;
  for (std::size_t tag = l.find("<img", 0); tag != std::string::npos; tag = l.find("<img", pos)) {
    const std::size_t end = std::min(l.find('>', tag), html.size());
    out += html.substr(pos, tag - pos);
    std::string t = html.substr(tag, end - tag);
    const std::string lt = lower(t);
    std::string rewritten;
    std::size_t p = 0;
    for (std::size_t a = lt.find("src", 0); a != std::string::npos; a = lt.find("src", p)) {
      rewritten += t.substr(p, a - p);
      const bool attributeStart = a > 0 && g_ascii_isspace(lt[a - 1]);
      const bool srcset = lt.compare(a, 6, "srcset") == 0;
      std::size_t v = a + (srcset ? 6 : 3);
      while (v < lt.size() && g_ascii_isspace(lt[v])) ++v;
      std::size_t q = v < lt.size() && lt[v] == '=' ? v + 1 : std::string::npos;
      while (q != std::string::npos && q < lt.size() && g_ascii_isspace(lt[q])) ++q;
      const std::string value =
          q == std::string::npos ? "" : lt.substr(q + ((lt[q] == '"' || lt[q] == '\'') ? 1 : 0), 8);
      if (attributeStart && q != std::string::npos && srcset) {
        // Drop the whole srcset value.
        std::size_t stop = q;
        if (lt[q] == '"' || lt[q] == '\'')
          stop = lt.find(lt[q], q + 1);
        else
          while (stop < lt.size() && !g_ascii_isspace(lt[stop])) ++stop;
        p = stop == std::string::npos ? lt.size() : stop + ((lt[q] == '"' || lt[q] == '\'') ? 1 : 0);
        continue;
      }
      const bool remote =
          value.starts_with("http:") || value.starts_with("https:") || value.starts_with("//");
      rewritten += (attributeStart && !srcset && remote) ? "data-blocked-src" : t.substr(a, 3);
      p = a + 3;
    }
    rewritten += t.substr(p);
    out += rewritten;
    pos = end;
  }
  out += html.substr(std::min(pos, html.size()));
  return out;
}

void addMailIntakeHook(FunctionsRegistry& registry, PgPool& pool, VersionWriter writeVersion) {
  FunctionsRegistry::Options options;
  options.userRequired = false;
  registry.add(
      "test-inbound-mail",
      [&pool, write = std::move(writeVersion)](const FunctionCall& call,
                                               std::shared_ptr<FunctionReply> reply) {
        receive(pool, write, call, std::move(reply));
      },
      options);
}

}  // namespace tamlo::server
