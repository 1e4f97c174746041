/*
 * Fills a Config from an optional key = value file and then from environment variables for keys
 * the file did not set, so the file wins over the environment. Whole-number settings are driven by
 * a table of key, range and member pointer, and other keys are matched by name in applySetting.
 * The first bad line or variable stops loading with a message naming the file and line or the
 * variable. database_url and a jwt_secret of at least 32 characters are required last.
 */
#include "config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <type_traits>
#include <variant>

#include "log.h"

namespace tamlo::server {
namespace {

// Strips spaces, tabs and carriage returns, so CRLF files read like LF files. An all-blank line
// becomes empty.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The length cap keeps strtol within range for every table bound. The whole text must be digits
// after an optional sign, so 12a is refused.
std::optional<long> parseInt(const std::string& v, long lo, long hi) {
  if (v.empty() || v.size() > 12) return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (*end != '\0' || n < lo || n > hi) return std::nullopt;
  return n;
}

std::optional<std::string> parseListen(Config& config, const std::string& value) {
  const auto colon = value.rfind(':');
  if (colon == std::string::npos) return "listen must be host:port";
  const auto port = parseInt(value.substr(colon + 1), 0, 65535);
  if (!port) return "listen has a bad port";
  config.listenHost = value.substr(0, colon);
  config.listenPort = static_cast<int>(*port);
  return std::nullopt;
}

// Whole-number settings: key, range and the field they set.
struct NumberSetting {
  // The member pointer is either an int or a size_t field of Config, chosen by the type of the
  // field.
  const char* key;
  long lo, hi;
  std::variant<int Config::*, std::size_t Config::*> field;
};

constexpr long kMiB = 1024L * 1024;

const NumberSetting kNumbers[] = {
    {"pool_size", 1, 64, &Config::poolSize},
    {"pool_per_caller", 1, 64, &Config::poolPerCaller},
    {"max_body_bytes", 1024, 1024 * kMiB, &Config::maxBodyBytes},
    {"max_upload_bytes", 1024, 1024 * kMiB, &Config::maxUploadBytes},
    {"max_query_bytes", 256, 16 * kMiB, &Config::maxQueryBytes},
    {"statement_timeout_ms", 0, 3600L * 1000, &Config::statementTimeoutMs},
    {"max_request_rows", 1, 1000000, &Config::maxRequestRows},
    {"max_tree_nodes", 1, 10000000, &Config::maxTreeNodes},
    {"max_tree_depth", 1, 100000, &Config::maxTreeDepth},
    {"sign_in_attempts", 1, 1000, &Config::signInAttempts},
    {"sign_in_window_s", 1, 86400, &Config::signInWindowSeconds},
    {"link_mails_per_address", 1, 1000, &Config::linkMailsPerAddress},
    {"link_mails_per_client", 1, 100000, &Config::linkMailsPerClient},
    {"link_mail_window_s", 1, 7 * 86400, &Config::linkMailWindowSeconds},
    {"invitation_mails_per_sender", 1, 100000, &Config::invitationMailsPerSender},
    {"invitation_mails_per_recipient", 1, 1000, &Config::invitationMailsPerRecipient},
    {"invitation_mail_window_s", 1, 7 * 86400, &Config::invitationMailWindowSeconds},
    {"max_mail_bytes", 1024, 1024 * kMiB, &Config::maxMailBytes},
    {"mail_recipients_per_mail", 1, 1000, &Config::mailRecipientsPerMail},
    {"mails_per_sender", 1, 100000, &Config::mailsPerSender},
    {"mail_recipients_per_sender", 1, 1000000, &Config::mailRecipientsPerSender},
    {"mail_send_window_s", 1, 7 * 86400, &Config::mailSendWindowSeconds},
    {"idle_timeout_s", 0, 86400, &Config::idleTimeoutSeconds},
    {"header_timeout_s", 0, 3600, &Config::headerTimeoutSeconds},
    {"body_timeout_s", 0, 86400, &Config::bodyTimeoutSeconds},
    {"max_connections_per_address", 1, 1000000, &Config::maxConnectionsPerAddress},
    {"max_header_bytes", 1024, 60 * 1024, &Config::maxHeaderBytes},
    {"access_token_s", 30, 86400, &Config::accessTokenSeconds},
    {"realtime_heartbeat_timeout_ms", 100, 3600L * 1000, &Config::realtimeHeartbeatTimeoutMs},
    {"realtime_queue_bytes", 4096, 1024 * kMiB, &Config::realtimeQueueBytes},
    {"realtime_total_queue_bytes", 4096, 64 * 1024 * kMiB, &Config::realtimeTotalQueueBytes},
    {"realtime_backlog_changes", 1, 10000000, &Config::realtimeBacklogChanges},
};

// An out-of-range value yields, for example, pool_size must be 1 to 64. The value is cast to the
// field's own type, and the ranges in kNumbers keep int fields within int.
std::optional<std::string> applyNumber(Config& config, const NumberSetting& setting,
                                       const std::string& value) {
  const auto n = parseInt(value, setting.lo, setting.hi);
  if (!n) {
    return std::string(setting.key) + " must be " + std::to_string(setting.lo) + " to " +
           std::to_string(setting.hi);
  }
  std::visit(
      [&](auto field) { config.*field = static_cast<std::remove_reference_t<decltype(config.*field)>>(*n); },
      setting.field);
  return std::nullopt;
}

}  // namespace

// Number keys are tried first, then string keys. Booleans accept only the exact text true or
// false, and any other key is an error.
std::optional<std::string> applySetting(Config& config, const std::string& key, const std::string& value) {
  for (const auto& setting : kNumbers) {
    if (key == setting.key) return applyNumber(config, setting, value);
  }
  if (key == "listen") return parseListen(config, value);
  if (key == "database_url") {
    config.databaseUrl = value;
  } else if (key == "jwt_secret") {
    config.jwtSecret = value;
  } else if (key == "anon_key") {
    config.anonKey = value;
  } else if (key == "service_key") {
    config.serviceKey = value;
  } else if (key == "data_dir") {
    config.dataDir = value;
  } else if (key == "outbox_dir") {
    config.outboxDir = value;
  } else if (key == "auto_confirm") {
    if (value != "true" && value != "false") return "auto_confirm must be true or false";
    config.autoConfirm = value == "true";
  } else if (key == "mail_relay_down") {
    if (value != "true" && value != "false") return "mail_relay_down must be true or false";
    config.mailRelayDown = value == "true";
  } else if (key == "storage_signing_key") {
    // Besides storage_signing_key, only jwt_secret has a length rule, and that one is checked in
    // loadConfig.
    if (value.size() < 32) return "storage_signing_key must be at least 32 characters long";
    config.storageSigningKey = value;
  } else {
    return "unknown setting " + key;
  }
  return std::nullopt;
}

// An empty path skips the file entirely. Loose file permissions only log a warning. Line numbers
// count every line, blanks and # comments included.
std::optional<std::string> loadConfig(const std::string& path, Config& config) {
  std::set<std::string> fromFile;
  if (!path.empty()) {
    std::ifstream in(path);
    if (!in) return "cannot read " + path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      log::line("config", path + " is readable by others; it holds the JWT secret (chmod 600)");
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      // The key ends at the first equals sign, so the value itself may contain one.
      const auto eq = t.find('=');
      if (eq == std::string::npos) return path + ":" + std::to_string(number) + ": expected key = value";
      const std::string key = trim(t.substr(0, eq));
      if (auto err = applySetting(config, key, trim(t.substr(eq + 1)))) {
        return path + ":" + std::to_string(number) + ": " + *err;
      }
      // Recorded so that a matching environment variable cannot override the file.
      fromFile.insert(key);
    }
  }
  // Only these nine keys can come from the environment. Numbers and mail_relay_down can be set
  // only in the file.
  const std::pair<const char*, const char*> env[] = {
      {"listen", "TAMLO_BACKEND_LISTEN"},
      {"database_url", "TAMLO_BACKEND_DATABASE_URL"},
      {"jwt_secret", "TAMLO_JWT_SECRET"},
      {"anon_key", "TAMLO_BACKEND_ANON_KEY"},
      {"service_key", "TAMLO_BACKEND_SERVICE_KEY"},
      {"data_dir", "TAMLO_BACKEND_DATA_DIR"},
      {"outbox_dir", "TAMLO_BACKEND_OUTBOX_DIR"},
      {"auto_confirm", "TAMLO_BACKEND_AUTO_CONFIRM"},
      {"storage_signing_key", "TAMLO_STORAGE_SIGNING_KEY"},
  };
  for (const auto& [key, var] : env) {
    if (fromFile.count(key) != 0) continue;
    const char* v = std::getenv(var);
    // An empty variable is treated as unset.
    if (v == nullptr || *v == '\0') continue;
    if (auto err = applySetting(config, key, v)) return std::string(var) + ": " + *err;
  }
  if (config.databaseUrl.empty()) return "no database_url configured";
  if (config.jwtSecret.size() < 32) return "jwt_secret must be set and at least 32 characters long";
  return std::nullopt;
}

}  // namespace tamlo::server
