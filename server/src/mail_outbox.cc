/*
 * Writes outgoing mail as .eml files in an outbox folder and reads them back as JSON. Each message
 * goes into a hidden, owner-only temporary file that is renamed to <id>.eml only on commit, so a
 * reader listing .eml files never sees a partial message. An OutboxFile destroyed without a commit
 * removes its temporary file. Ids begin with a UTC timestamp, so sorting file names in readOutbox
 * lists mails oldest first.
 */
#include "mail_outbox.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "log.h"
#include "password_hash.h"

namespace tamlo::server {
namespace {

// A CR or LF in a value would end the header line and start a new header or the body.
bool headerSafe(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::string outboxFolder(const Config& config) {
  // An explicit outbox_dir wins; with neither setting the result is empty, which OutboxFile and
  // readOutbox treat as no outbox.
  if (!config.outboxDir.empty()) return config.outboxDir;
  if (config.dataDir.empty()) return {};
  return config.dataDir + "/outbox";
}

std::string newOutboxId() {
  GDateTime* now = g_date_time_new_now_utc();
  // %f adds microseconds, so ids of mails written in the same second still sort in time order; the
  // random suffix keeps ids apart when the stamps are equal.
  char* stamp = g_date_time_format(now, "%Y%m%dT%H%M%S%f");
  const std::string id = std::string(stamp) + "-" + sha256Hex(randomToken(12)).substr(0, 12);
  g_free(stamp);
  g_date_time_unref(now);
  return id;
}

bool writeOutboxMail(const Config& config, const std::string& to, const std::string& subject,
                     const std::string& body) {
  // Angle brackets are refused in `to` because it is wrapped in <...> below, and readOutbox strips
  // one pair to read it back.
  if (!headerSafe(to) || !headerSafe(subject) || to.find_first_of("<>") != std::string::npos) {
    log::line("mail", "refused a mail with a broken header");
    return false;
  }
  GDateTime* now = g_date_time_new_now_utc();
  char* date = g_date_time_format(now, "%a, %d %b %Y %H:%M:%S +0000");
  const std::string id = newOutboxId();
  const std::string mail =
      "From: velkanstrom tamlo <no-reply@tamlo.invalid>\r\nTo: <" + to + ">\r\nSubject: " + subject +
      "\r\nDate: " + date + "\r\nMessage-ID: <" + id +
      "@tamlo.invalid>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n" +
      body;
  g_free(date);
  g_date_time_unref(now);
  return writeOutboxMessage(config, id, mail);
}

OutboxFile::OutboxFile(const Config& config, const std::string& id) {
  const std::string dir = outboxFolder(config);
  if (dir.empty()) {
    log::line("mail", "no outbox folder configured (data_dir or outbox_dir)");
    return;
  }
  // 0700 keeps the folder private to the server's user; a folder that already exists is accepted.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    log::line("mail", "cannot create the outbox folder");
    return;
  }
  path_ = dir + "/" + id + ".eml";
  // The leading dot and the .tmp extension keep the unfinished file out of readOutbox, which lists
  // only .eml files.
  tmp_ = dir + "/." + id + ".tmp";
  out_.open(tmp_, std::ios::binary | std::ios::trunc);
  std::error_code ec;
  // A failure to set permissions is ignored through ec, and the file is still written.
  std::filesystem::permissions(tmp_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  // ok_ stays false when the folder or file could not be made, so every later write is skipped and
  // commit returns false.
  ok_ = out_.good();
}

OutboxFile::~OutboxFile() {
  // tmp_ is empty only when the constructor stopped before naming a file, so there is nothing to
  // remove.
  if (committed_ || tmp_.empty()) return;
  out_.close();
  std::remove(tmp_.c_str());
}

void OutboxFile::write(std::string_view text) {
  // After the first failed write ok_ stays false, so later writes do nothing and commit reports
  // the failure.
  if (ok_) ok_ = static_cast<bool>(out_.write(text.data(), static_cast<std::streamsize>(text.size())));
}

void OutboxFile::writeBase64File(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) ok_ = false;
  // 57 bytes make one 76-character line, so every block ends on a line end.
  std::vector<char> block(57 * 1024);
  // A full block of 57*1024 bytes is a multiple of 3, so it encodes without padding into exactly
  // 1024 lines; only the short last block may end in padding.
  while (ok_ && in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(block.data()), n);
    const std::string_view all(b);
    for (std::size_t i = 0; i < all.size() && ok_; i += 76) {
      write(all.substr(i, 76));
      write("\r\n");
    }
    g_free(b);
  }
  // Running out of input ends the loop through eof and fail; only bad() marks a read error.
  if (in.bad()) ok_ = false;
}

bool OutboxFile::commit() {
  if (!ok_ || committed_) return false;
  out_.close();
  // close() flushes the stream; if the flush or the rename fails, committed_ stays false and the
  // destructor removes the temporary file.
  if (out_.fail() || std::rename(tmp_.c_str(), path_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

bool writeOutboxMessage(const Config& config, const std::string& id, const std::string& mail) {
  OutboxFile file(config, id);
  file.write(mail);
  return file.commit();
}

nlohmann::json readOutbox(const Config& config, const std::string& onlyTo) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::string dir = outboxFolder(config);
  if (!dir.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
  }
  // Ids begin with the timestamp, so name order is time order.
  std::sort(files.begin(), files.end());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Headers end at the first blank line; without one, head is the whole file and text is empty.
    const auto split = mail.find("\r\n\r\n");
    const std::string head = mail.substr(0, split);
    auto field = [&](const std::string& name) {
      // Takes the first "Name: " found anywhere in the header block, up to the end of its line.
      const auto at = head.find(name + ": ");
      if (at == std::string::npos) return std::string();
      const auto endLine = head.find("\r\n", at);
      return head.substr(at + name.size() + 2,
                         endLine == std::string::npos ? std::string::npos : endLine - at - name.size() - 2);
    };
    std::string to = field("To");
    // Strips the angle brackets writeOutboxMail puts around the address, so onlyTo compares with a
    // bare address.
    if (to.size() >= 2 && to.front() == '<' && to.back() == '>') to = to.substr(1, to.size() - 2);
    if (!onlyTo.empty() && to != onlyTo) continue;
    list.push_back({{"id", file.stem().string()},
                    {"to", to},
                    {"subject", field("Subject")},
                    {"text", split == std::string::npos ? "" : mail.substr(split + 4)}});
  }
  return list;
}

}  // namespace tamlo::server
