#include "config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "log.h"

namespace tamlo::server {
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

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

}  // namespace

std::optional<std::string> applySetting(Config& config, const std::string& key, const std::string& value) {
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
  } else if (key == "pool_size") {
    const auto n = parseInt(value, 1, 64);
    if (!n) return "pool_size must be 1 to 64";
    config.poolSize = static_cast<int>(*n);
  } else if (key == "max_body_bytes") {
    const auto n = parseInt(value, 1024, 1024L * 1024 * 1024);
    if (!n) return "max_body_bytes out of range";
    config.maxBodyBytes = static_cast<std::size_t>(*n);
  } else if (key == "max_query_bytes") {
    const auto n = parseInt(value, 256, 16L * 1024 * 1024);
    if (!n) return "max_query_bytes out of range";
    config.maxQueryBytes = static_cast<std::size_t>(*n);
  } else if (key == "statement_timeout_ms") {
    const auto n = parseInt(value, 0, 3600L * 1000);
    if (!n) return "statement_timeout_ms out of range";
    config.statementTimeoutMs = static_cast<int>(*n);
  } else if (key == "max_request_rows") {
    const auto n = parseInt(value, 1, 1000000);
    if (!n) return "max_request_rows must be 1 to 1000000";
    config.maxRequestRows = static_cast<int>(*n);
  } else if (key == "outbox_dir") {
    config.outboxDir = value;
  } else if (key == "auto_confirm") {
    if (value != "true" && value != "false") return "auto_confirm must be true or false";
    config.autoConfirm = value == "true";
  } else if (key == "sign_in_attempts") {
    const auto n = parseInt(value, 1, 1000);
    if (!n) return "sign_in_attempts must be 1 to 1000";
    config.signInAttempts = static_cast<int>(*n);
  } else if (key == "sign_in_window_s") {
    const auto n = parseInt(value, 1, 86400);
    if (!n) return "sign_in_window_s must be 1 to 86400";
    config.signInWindowSeconds = static_cast<int>(*n);
  } else if (key == "link_mails_per_address") {
    const auto n = parseInt(value, 1, 1000);
    if (!n) return "link_mails_per_address must be 1 to 1000";
    config.linkMailsPerAddress = static_cast<int>(*n);
  } else if (key == "link_mails_per_client") {
    const auto n = parseInt(value, 1, 100000);
    if (!n) return "link_mails_per_client must be 1 to 100000";
    config.linkMailsPerClient = static_cast<int>(*n);
  } else if (key == "link_mail_window_s") {
    const auto n = parseInt(value, 1, 7 * 86400);
    if (!n) return "link_mail_window_s must be 1 to 604800";
    config.linkMailWindowSeconds = static_cast<int>(*n);
  } else if (key == "idle_timeout_s") {
    const auto n = parseInt(value, 0, 86400);
    if (!n) return "idle_timeout_s must be 0 to 86400";
    config.idleTimeoutSeconds = static_cast<int>(*n);
  } else if (key == "access_token_s") {
    const auto n = parseInt(value, 30, 86400);
    if (!n) return "access_token_s must be 30 to 86400";
    config.accessTokenSeconds = static_cast<int>(*n);
  } else if (key == "max_upload_bytes") {
    const auto n = parseInt(value, 1024, 1024L * 1024 * 1024);
    if (!n) return "max_upload_bytes out of range";
    config.maxUploadBytes = static_cast<std::size_t>(*n);
  } else if (key == "storage_signing_key") {
    if (value.size() < 32) return "storage_signing_key must be at least 32 characters long";
    config.storageSigningKey = value;
  } else {
    return "unknown setting " + key;
  }
  return std::nullopt;
}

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
      const auto eq = t.find('=');
      if (eq == std::string::npos) return path + ":" + std::to_string(number) + ": expected key = value";
      const std::string key = trim(t.substr(0, eq));
      if (auto err = applySetting(config, key, trim(t.substr(eq + 1)))) {
        return path + ":" + std::to_string(number) + ": " + *err;
      }
      fromFile.insert(key);
    }
  }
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
    if (v == nullptr || *v == '\0') continue;
    if (auto err = applySetting(config, key, v)) return std::string(var) + ": " + *err;
  }
  if (config.databaseUrl.empty()) return "no database_url configured";
  if (config.jwtSecret.size() < 32) return "jwt_secret must be set and at least 32 characters long";
  return std::nullopt;
}

}  // namespace tamlo::server
