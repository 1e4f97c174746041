/*
 * Serves the storage HTTP API: `handle` routes each object request by path prefix and method to
 * upload, download, sign or remove, and each of these runs one storage database function as a
 * chosen caller through the pool, answering in the storage API's JSON error form. Object bytes
 * live in per-bucket files named by a random version, while the database row holds that version,
 * so an upload writes its file first and then records it, deleting the new or the replaced file by
 * the outcome. Public reads run as anon and serve only pictures typed from their bytes; signed
 * reads need a token signed with a separate key whose url claim equals the requested bucket and
 * name. Pool callbacks check whether the request is gone before answering, but upload and remove
 * clean up files before that check.
 */
#include "storage_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "body_shape.h"
#include "jwt.h"
#include "log.h"
#include "query.h"

namespace tamlo::server {
namespace {

// Counted in bytes, not characters; enforced by validObjectName.
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxRemoveNames = 1000;
// Ten years of 365 days: 10 * 365 * 24 * 3600 = 315,360,000 seconds, the largest expiresIn that
// sign accepts.
constexpr std::int64_t kMaxSignSeconds = 10LL * 365 * 24 * 3600;
// Stored when the upload's Content-Type is missing or refused by storableHeader.
constexpr const char* kDefaultType = "application/octet-stream";

// The protocol's error object of the storage API.
void fail(SoupServerMessage* msg, int status, const std::string& error, const std::string& message) {
  // statusCode is sent as a string, e.g. 404 becomes "404".
  const nlohmann::json body = {
      {"statusCode", std::to_string(status)}, {"error", error}, {"message", message}};
  respondText(msg, status, errorText(body));
}

void failAuth(SoupServerMessage* msg, const AuthRefusal& refusal) {
  fail(msg, refusal.status, "Unauthorized", refusal.message);
}

void notFound(SoupServerMessage* msg) {
  fail(msg, 404, "not_found", "Object not found");
}

// ASCII case folding only; bytes above 0x7f pass through unchanged.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return text;
}

// A header value we store and send back: printable ASCII only, so it can
// never split a response header.
std::optional<std::string> storableHeader(const char* value, std::size_t maxBytes) {
  // Null, empty, too long, or holding any control or non-ASCII byte (a tab included) gives none,
  // and the caller then falls back or stores nothing.
  if (value == nullptr) return std::nullopt;
  const std::string text(value);
  if (text.empty() || text.size() > maxBytes) return std::nullopt;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  return text;
}

// True when the type starts with image/svg in any case (so "image/svg+xml") or the name ends in
// .svg or .svgz; download calls it with an empty type to refuse by name before asking the
// database.
bool isSvg(const std::string& name, const std::string& mimeType) {
  const std::string type = lower(mimeType);
  const std::string lowerName = lower(name);
  const auto endsWith = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return lowerName.size() >= n && lowerName.compare(lowerName.size() - n, n, suffix) == 0;
  };
  return type.rfind("image/svg", 0) == 0 || endsWith(".svg") || endsWith(".svgz");
}

// The pictures public addresses serve, by signature and by extension.
struct PictureKind {
  const char* type;
  std::string_view magic;
  std::size_t offset;  // of the signature in the file
  std::array<std::string_view, 2> extensions;
};
// Order matters: pictureType and isTeamPictureBytes take the first kind whose signature matches.
// Kinds with one extension leave the second slot empty, which the extension loops skip.
const PictureKind kPictures[] = {
    {"image/png", "\x89PNG\r\n\x1a\n", 0, {"png"}},
    {"image/jpeg", "\xff\xd8\xff", 0, {"jpg", "jpeg"}},
    {"image/gif", "GIF8", 0, {"gif"}},
    {"image/webp", "WEBP", 8, {"webp"}},
    {"image/avif", "ftypavif", 4, {"avif"}},
    {"image/bmp", "BM", 0, {"bmp"}},
};

// The picture type of a public object: from its first bytes, else from its
// name's extension; never the type the uploader sent, which a browser could
// be made to read as a page. None when it is no picture.
std::optional<std::string> pictureType(const std::string& name, std::string_view bytes) {
  // The signature wins over the name: a file named x.png whose bytes carry the GIF signature is
  // typed image/gif.
  for (const auto& kind : kPictures) {
    if (bytes.size() >= kind.offset + kind.magic.size() &&
        bytes.substr(kind.offset, kind.magic.size()) == kind.magic)
      return kind.type;
  }
  // The text after the last dot, so "a.tar.PNG" gives "png"; a dot only inside a directory, as in
  // "dir.v2/file", gives "v2/file", which matches nothing.
  const auto dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
  for (const auto& kind : kPictures) {
    for (const auto e : kind.extensions) {
      if (!e.empty() && extension == e) return kind.type;
    }
  }
  return std::nullopt;
}

// Team pictures are served publicly: only these kinds, told by their bytes.
bool isTeamPicturePath(std::string_view name) {
  // Accepts "teams/<team>/avatar/..." with a non-empty team: in "teams/abc/avatar/x" the next
  // slash is at 9, past 6, and the rest starts with "avatar/"; "teams//avatar/x" finds it at 6 and
  // fails.
  if (name.rfind("teams/", 0) != 0) return false;
  const auto team = name.find('/', 6);
  return team != std::string_view::npos && team > 6 && name.substr(team + 1).rfind("avatar/", 0) == 0;
}

// Only PNG, JPEG, GIF and WebP count, told by signature alone; a WebP match must also start with
// RIFF, since its signature sits at offset 8.
bool isTeamPictureBytes(std::string_view bytes) {
  for (const auto& kind : kPictures) {
    const std::string_view type = kind.type;
    const bool allowed =
        type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
    if (allowed && bytes.size() >= kind.offset + kind.magic.size() &&
        bytes.substr(kind.offset, kind.magic.size()) == kind.magic)
      return type != "image/webp" || bytes.substr(0, 4) == "RIFF";
  }
  return false;
}

// Whether a stored type shows inline: exactly one of the picture types.
bool showsInline(const std::string& mimeType) {
  // Compares only the essence before any parameters, lowercased with trailing blanks cut:
  // "Image/PNG ; q=1" becomes "image/png". An all-blank essence gives npos + 1 = 0 and is erased
  // to empty.
  std::string essence = lower(mimeType.substr(0, mimeType.find(';')));
  essence.erase(essence.find_last_not_of(" \t") + 1);
  for (const auto& kind : kPictures) {
    if (essence == kind.type) return true;
  }
  return false;
}

// Writes the bytes to a fresh file and renames it into place, so a failed
// upload never leaves a partial version behind.
std::optional<std::string> writeVersion(const std::string& dir, const std::string& version, const char* data,
                                        std::size_t size) {
  // Creates the bucket directory and its parents with mode 0700; an existing directory is fine.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return "cannot create " + dir + ": " + std::strerror(errno);
  // The temporary file sits in the target directory so the rename stays on one filesystem; O_EXCL
  // fails rather than reuse an existing temporary file.
  const std::string temp = dir + "/.upload-" + version;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
  std::size_t done = 0;
  bool ok = true;
  // Loops over partial writes and retries on EINTR; a write returning 0 counts as a failure so the
  // loop cannot spin.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The first error is kept; close always runs, and fsync comes before the rename so the version's
  // bytes are on disk before its name appears.
  std::string error = ok ? "" : std::string("write failed: ") + std::strerror(errno);
  if (ok && ::fsync(fd) != 0) error = std::string("fsync failed: ") + std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::string("close failed: ") + std::strerror(errno);
  if (error.empty() && std::rename(temp.c_str(), (dir + "/" + version).c_str()) != 0) {
    error = std::string("rename failed: ") + std::strerror(errno);
  }
  // Any failure unlinks the temporary file and returns the message; none means the version file is
  // in place.
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return error;
  }
  return std::nullopt;
}

// A file that is already gone is not an error, so removing a version twice stays quiet.
void removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log::line("storage", "cannot remove " + path + ": " + std::strerror(errno));
  }
}

PgStatement statement(std::string sql, std::vector<std::optional<std::string>> params) {
  PgStatement s;
  s.sql = std::move(sql);
  s.params = std::move(params);
  return s;
}

// SQL null becomes an empty string, so callers cannot tell null from empty here; remove checks
// PQgetisnull itself for the owner.
std::string cell(const PGresult* r, int row, int column) {
  return PQgetisnull(r, row, column) ? std::string() : std::string(PQgetvalue(r, row, column));
}

// The database's answer to a failed statement, in the storage API's form.
void failDatabase(SoupServerMessage* msg, const PgError& e) {
  // 42501 is PostgreSQL's insufficient_privilege, answered as 403 without logging; class 08
  // (connection exceptions) gives 503, anything else is logged and gives 500.
  if (e.sqlstate == "42501") {
    fail(msg, 403, "Unauthorized", "not allowed");
    return;
  }
  log::line("storage", "database error " + e.sqlstate + ": " + e.message);
  fail(msg, e.sqlstate.rfind("08", 0) == 0 ? 503 : 500, "internal", "the database failed");
}

// A small JSON object body, or null.
nlohmann::json objectBody(SoupServerMessage* msg) {
  // The shape is scanned before the full parse, and the parse does not throw; anything that is not
  // a JSON object yields null, which callers test with is_object.
  const std::string text = requestBody(msg);
  std::string error;
  const auto shape = scanBody(text, error, 4);
  if (!shape || shape->kind != BodyShape::Kind::Object) return nullptr;
  auto body = nlohmann::json::parse(text, nullptr, false);
  return body.is_object() ? body : nlohmann::json();
}

// Runs one statement as the caller while the request waits for it.
void runAs(PgPool& pool, SoupServerMessage* msg, const Caller& caller, PgStatement main,
           std::function<void(HeldMessage&, PgOutcome&)> done) {
  // The caller's setup statement runs first, so the main statement's result is always results[1]
  // in the callbacks.
  std::vector<PgStatement> statements;
  statements.push_back(callerSetup(caller));
  statements.push_back(std::move(main));
  // Shared so the callback owns the held message for as long as the pool keeps it; callbacks ask
  // gone() before answering.
  auto held = std::make_shared<HeldMessage>(msg);
  pool.run(poolCaller(caller, msg), std::move(statements),
           [held, done = std::move(done)](PgOutcome outcome) { done(*held, outcome); });
}

// A caller with no token of its own: its claims hold just the role, e.g. {"role":"anon"} for
// public reads.
Caller roleCaller(const char* role) {
  Caller c;
  c.role = role;
  c.claimsText = nlohmann::json({{"role", role}}).dump();
  return c;
}

}  // namespace

// The only buckets served; bucket names reach file paths only through this check.
bool knownBucket(std::string_view bucket) {
  return bucket == "attachments" || bucket == "mail-files" || bucket == "exports";
}

// Besides the byte rules, every slash-separated segment must be non-empty and neither "." nor
// "..". The loop runs while start <= size so a trailing slash yields a final empty segment: "a/b/"
// and "a//b" both fail.
bool validObjectName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '/') return false;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// The signing key is the configured one, else derived from the JWT secret under its own label.
StorageService::StorageService(const Config& config, PgPool& pool, std::string anonKey,
                               std::string serviceKey)
    : config_(config), pool_(pool), anonKey_(std::move(anonKey)), serviceKey_(std::move(serviceKey)) {
  // A key of its own, so that a signed address is never a usable access token.
  signingKey_ = config.storageSigningKey.empty() ? deriveRoleKey("storage_signing", config.jwtSecret)
                                                 : config.storageSigningKey;
}

// Gives no version for an unknown bucket, a failed random source or a failed write, logging the
// write error; the caller records the returned version itself.
std::optional<std::string> StorageService::writeNewVersion(const std::string& bucket,
                                                           const std::string& bytes) const {
  const std::string version = randomHex(16);
  if (version.empty() || !knownBucket(bucket)) return std::nullopt;
  if (auto error = writeVersion(bucketDir(bucket), version, bytes.data(), bytes.size())) {
    log::line("storage", "writing a version of " + bucket + " failed: " + *error);
    return std::nullopt;
  }
  return version;
}

std::string StorageService::tooLargeBody() {
  return nlohmann::json({{"statusCode", "413"},
                         {"error", "Payload too large"},
                         {"message", "The object exceeded the maximum allowed size"}})
      .dump();
}

// bucket must already have passed knownBucket, since it becomes a directory name.
std::string StorageService::bucketDir(const std::string& bucket) const {
  return config_.dataDir + "/storage/" + bucket;
}

std::string StorageService::versionFile(const std::string& bucket, const std::string& version) const {
  return bucketDir(bucket) + "/" + version;
}

// Each segment is escaped on its own, reserved characters included, so slashes survive: "a b/c" in
// attachments gives "/object/sign/attachments/a%20b/c?token=...". The url claim keeps the raw
// name, which handle compares with the decoded path.
std::string StorageService::signedPath(const std::string& bucket, const std::string& name,
                                       std::int64_t expiresIn) const {
  const std::int64_t now = unixSeconds();
  const nlohmann::json claims = {{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expiresIn}};
  std::string path = "/object/sign/" + bucket;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    char* segment = g_uri_escape_string(name.substr(start, end - start).c_str(), nullptr, FALSE);
    path += "/";
    path += segment;
    g_free(segment);
    start = end + 1;
  }
  return path + "?token=" + signJwt(claims, signingKey_);
}

// The payload is the text between the first two dots; tokens without two dots or over 8192 bytes
// are refused before decoding.
std::optional<std::string> StorageService::checkToken(std::string_view token) const {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.size() > 8192) return std::nullopt;
  const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  // Signing the same claims again must give exactly this token.
  const std::string expected = signJwt(claims, signingKey_);
  // Lengths are compared first because CRYPTO_memcmp needs equal sizes; the byte comparison then
  // runs in constant time.
  if (expected.size() != token.size() || CRYPTO_memcmp(expected.data(), token.data(), token.size()) != 0) {
    return std::nullopt;
  }
  const auto url = claims.find("url");
  const auto exp = claims.find("exp");
  if (url == claims.end() || !url->is_string() || exp == claims.end() || !exp->is_number_integer()) {
    return std::nullopt;
  }
  // exp must be an integer strictly after now; a token expiring this second is already refused.
  if (exp->get<std::int64_t>() <= unixSeconds()) return std::nullopt;
  return url->get<std::string>();
}

void StorageService::handle(SoupServerMessage* msg, const std::string& path) {
  const std::string method = soup_server_message_get_method(msg);
  // libsoup hands the path over percent-decoded.
  std::string rest = path.substr(std::strlen("/storage/v1/"));
  if (rest.rfind("object/", 0) != 0) {
    fail(msg, 404, "not_found", "no such endpoint");
    return;
  }
  rest = rest.substr(std::strlen("object/"));
  // At most one routing prefix is taken, the first that matches; without one the request is Plain.
  enum class Kind { Plain, Sign, Public, Authenticated } kind = Kind::Plain;
  for (const auto& [prefix, k] : {std::pair{"sign/", Kind::Sign}, std::pair{"public/", Kind::Public},
                                  std::pair{"authenticated/", Kind::Authenticated}}) {
    if (rest.rfind(prefix, 0) == 0) {
      kind = k;
      rest = rest.substr(std::strlen(prefix));
      break;
    }
  }
  // The bucket ends at the first slash; with no slash the name is empty, e.g. "attachments" alone.
  const auto slash = rest.find('/');
  const std::string bucket = rest.substr(0, slash);
  const std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (!knownBucket(bucket)) {
    fail(msg, 404, "Bucket not found", "Bucket not found");
    return;
  }
  if (config_.dataDir.empty()) {
    fail(msg, 503, "internal", "storage is not configured (data_dir)");
    return;
  }
  // HEAD is routed as a read, like GET.
  const bool read = method == "GET" || method == "HEAD";
  // Answers the refusal itself, so each route just returns when no caller comes back.
  const auto authenticated = [&]() -> std::optional<Caller> {
    auto verified = verifyCaller(msg, anonKey_, serviceKey_, config_.jwtSecret);
    if (auto* refusal = std::get_if<AuthRefusal>(&verified)) {
      failAuth(msg, *refusal);
      return std::nullopt;
    }
    return std::get<Caller>(std::move(verified));
  };

  // Bulk removal is a DELETE on the bucket itself with no slash; "attachments/" has a slash and an
  // empty name, so it fails the name check instead.
  if (kind == Kind::Plain && method == "DELETE" && slash == std::string::npos) {
    if (auto caller = authenticated()) remove(msg, *caller, bucket);
    return;
  }
  // Every route below needs a valid name, checked before any authentication or database work.
  if (!validObjectName(name)) {
    fail(msg, 400, "InvalidKey", "Invalid object name");
    return;
  }
  if (kind == Kind::Public && read) {
    download(msg, roleCaller("anon"), Access::Public, bucket, name);
  } else if (kind == Kind::Sign && read) {
    // The last token parameter wins; a missing one leaves the token empty, which checkToken
    // refuses.
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    std::string token;
    if (const auto pairs = splitQuery(query ? query : "")) {
      for (const auto& [k, v] : *pairs) {
        if (k == "token") token = v;
      }
    }
    const auto url = checkToken(token);
    if (!url || *url != bucket + "/" + name) {
      fail(msg, 400, "InvalidSignature", "The signature is invalid or has expired");
      return;
    }
    // Runs as service_role because the checked token is the permission.
    download(msg, roleCaller("service_role"), Access::Signed, bucket, name);
  } else if (kind == Kind::Sign && method == "POST") {
    if (auto caller = authenticated()) sign(msg, *caller, bucket, name);
  } else if ((kind == Kind::Plain || kind == Kind::Authenticated) && read) {
    if (auto caller = authenticated()) download(msg, *caller, Access::Authenticated, bucket, name);
  } else if (kind == Kind::Plain && method == "POST" && bucket == "exports") {
    // Exports are written by the export function alone.
    fail(msg, 403, "Unauthorized", "exports are made by the export function");
  } else if (kind == Kind::Plain && method == "POST") {
    if (auto caller = authenticated()) upload(msg, *caller, bucket, name);
  } else {
    fail(msg, 405, "method_not_allowed", "method not served here");
  }
}

void StorageService::upload(SoupServerMessage* msg, const Caller& caller, const std::string& bucket,
                            const std::string& name) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  // The whole body is flattened into memory before the size limit is checked.
  std::shared_ptr<GBytes> bytes(soup_message_body_flatten(body), g_bytes_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size > config_.maxUploadBytes) {
    respondText(msg, 413, tooLargeBody());
    return;
  }
  // Only team picture paths are checked by their bytes; other names accept any content.
  if (isTeamPicturePath(name) && !isTeamPictureBytes(std::string_view(data ? data : "", size))) {
    fail(msg, 415, "invalid_mime_type", "a team picture must be a PNG, JPEG, GIF or WebP image");
    return;
  }
  const std::string mimeType = storableHeader(requestHeader(msg, "Content-Type"), 255).value_or(kDefaultType);
  const std::optional<std::string> cacheControl = storableHeader(requestHeader(msg, "Cache-Control"), 255);
  const char* upsertHeader = requestHeader(msg, "x-upsert");
  // Only "true" in any case turns upsert on; any other value or no header means off.
  const bool upsert = upsertHeader != nullptr && g_ascii_strcasecmp(upsertHeader, "true") == 0;

  // The random version names the file, so each upload gets a fresh file and ETag.
  const std::string version = randomHex(16);
  if (version.empty()) {
    fail(msg, 500, "internal", "no random source");
    return;
  }
  if (auto error = writeVersion(bucketDir(bucket), version, data ? data : "", size)) {
    log::line("storage", "upload of " + bucket + "/" + name + " failed: " + *error);
    fail(msg, 500, "internal", "the object could not be stored");
    return;
  }
  const std::string file = versionFile(bucket, version);
  runAs(pool_, msg, caller,
        statement(
            "select status, id, old_version from storage.put_object($1, $2, $3, $4::bigint, $5, $6, "
            "$7::boolean)",
            {bucket, name, version, std::to_string(size), mimeType, cacheControl, upsert ? "true" : "false"}),
        [this, bucket, name, file](HeldMessage& held, PgOutcome& outcome) {
          SoupServerMessage* m = held.get();
          // On a database error there is no result, so status stays empty and the file is handled
          // as a failure.
          const PGresult* r = outcome.error ? nullptr : outcome.results[1].get();
          const std::string status = r != nullptr && PQntuples(r) == 1 ? cell(r, 0, 0) : std::string();
          // Anything but ok removes the new file, unless the connection was lost (class 08). On
          // ok, a returned old version's file is removed, as that version was replaced.
          if (status != "ok") {
            // After a lost connection the row may have been written: keep the file then.
            const bool uncertain = outcome.error && outcome.error->sqlstate.rfind("08", 0) == 0;
            if (!uncertain) removeFile(file);
          } else if (const std::string old = cell(r, 0, 2); !old.empty()) {
            removeFile(versionFile(bucket, old));
          }
          // File cleanup above happens even when the client has left; only the answer is skipped.
          if (held.gone()) return;
          if (outcome.error) {
            failDatabase(m, *outcome.error);
          } else if (status == "exists") {
            fail(m, 409, "Duplicate", "The resource already exists");
          } else if (status == "forbidden") {
            fail(m, 403, "Unauthorized", "new row violates row-level security policy");
          } else if (status == "ok") {
            respondText(m, 200, nlohmann::json({{"Key", bucket + "/" + name}, {"Id", cell(r, 0, 1)}}).dump());
          } else {
            fail(m, 500, "internal", "unexpected answer of the database");
          }
        });
}

void StorageService::download(SoupServerMessage* msg, const Caller& caller, Access access,
                              const std::string& bucket, const std::string& name) {
  // Refuses SVG names early; the check repeats below with the stored type.
  if (access == Access::Public && isSvg(name, "")) {
    fail(msg, 403, "Unauthorized", "SVG images are not served from public addresses");
    return;
  }
  runAs(
      pool_, msg, caller,
      statement("select version, size, mime_type, cache_control, updated_at from storage.get_object($1, $2, "
                "$3::boolean)",
                {bucket, name, access == Access::Public ? "true" : "false"}),
      [this, access, bucket, name](HeldMessage& held, PgOutcome& outcome) {
        if (held.gone()) return;
        SoupServerMessage* m = held.get();
        if (outcome.error) {
          failDatabase(m, *outcome.error);
          return;
        }
        const PGresult* r = outcome.results[1].get();
        // Any row count other than one is answered as not found.
        if (PQntuples(r) != 1) {
          notFound(m);
          return;
        }
        const std::string mimeType = cell(r, 0, 2);
        const bool svg = isSvg(name, mimeType);
        if (access == Access::Public && svg) {
          fail(m, 403, "Unauthorized", "SVG images are not served from public addresses");
          return;
        }
        gchar* data = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        // The whole file is read into memory; SOUP_MEMORY_TAKE below hands data to libsoup, so it
        // is freed here only on the refusal path.
        if (!g_file_get_contents(versionFile(bucket, cell(r, 0, 0)).c_str(), &data, &size, &error)) {
          log::line("storage", "the file of " + bucket + "/" + name + " cannot be read: " + error->message);
          g_clear_error(&error);
          fail(m, 500, "internal", "the object's data is missing");
          return;
        }
        std::string type = mimeType;
        // Public reads drop the stored type for one taken from the bytes or name; anything that is
        // no picture is refused after reading.
        if (access == Access::Public) {
          const auto picture = pictureType(name, std::string_view(data, size));
          if (!picture) {
            g_free(data);
            fail(m, 403, "Unauthorized", "Only pictures are served from public addresses");
            return;
          }
          type = *picture;
        }
        soup_server_message_set_status(m, 200, nullptr);
        soup_server_message_set_response(m, type.c_str(), SOUP_MEMORY_TAKE, data, size);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(m);
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        // The version, quoted, serves as the ETag.
        soup_message_headers_replace(headers, "ETag", ("\"" + cell(r, 0, 0) + "\"").c_str());
        if (const std::string cache = cell(r, 0, 3); !cache.empty()) {
          soup_message_headers_replace(headers, "Cache-Control", cache.c_str());
        }
        // Only pictures show inline; anything else (and SVG, which runs script)
        // is handed over as a download.
        if (svg || !showsInline(type)) {
          soup_message_headers_replace(headers, "Content-Disposition", "attachment");
        }
      });
}

void StorageService::remove(SoupServerMessage* msg, const Caller& caller, const std::string& bucket) {
  const nlohmann::json body = objectBody(msg);
  const auto prefixes = body.is_object() ? body.find("prefixes") : body.end();
  // The body must be {"prefixes": [...]} with 1 to kMaxRemoveNames entries.
  if (!body.is_object() || prefixes == body.end() || !prefixes->is_array() || prefixes->empty() ||
      prefixes->size() > kMaxRemoveNames) {
    fail(msg, 400, "InvalidRequest", "expected {\"prefixes\": [1 to 1000 object names]}");
    return;
  }
  std::set<std::string> names;
  // One non-string entry refuses the whole request; invalid names are dropped, and the set removes
  // duplicates.
  for (const auto& p : *prefixes) {
    if (!p.is_string()) {
      fail(msg, 400, "InvalidRequest", "object names must be texts");
      return;
    }
    // A name that breaks the rules cannot exist, so it is simply not removed.
    const std::string name = p.get<std::string>();
    if (validObjectName(name)) names.insert(name);
  }
  // When every name was invalid the answer is an empty list without asking the database.
  if (names.empty()) {
    respondText(msg, 200, "[]");
    return;
  }
  runAs(pool_, msg, caller,
        statement("select name, id, owner, version, size, mime_type, cache_control, created_at, updated_at"
                  " from storage.remove_objects($1, $2::jsonb)",
                  {bucket, nlohmann::json(names).dump()}),
        [this, bucket](HeldMessage& held, PgOutcome& outcome) {
          // Files of removed rows are deleted even if the client has left. A null size reads as ""
          // and atoll gives 0.
          nlohmann::json removed = nlohmann::json::array();
          if (!outcome.error) {
            const PGresult* r = outcome.results[1].get();
            for (int i = 0; i < PQntuples(r); ++i) {
              removeFile(versionFile(bucket, cell(r, i, 3)));
              const nlohmann::json metadata = {{"size", std::atoll(PQgetvalue(r, i, 4))},
                                               {"mimetype", cell(r, i, 5)},
                                               {"cacheControl", cell(r, i, 6)}};
              removed.push_back(
                  {{"name", cell(r, i, 0)},
                   {"bucket_id", bucket},
                   {"id", cell(r, i, 1)},
                   {"owner", PQgetisnull(r, i, 2) ? nlohmann::json() : nlohmann::json(cell(r, i, 2))},
                   {"created_at", cell(r, i, 7)},
                   {"updated_at", cell(r, i, 8)},
                   {"metadata", metadata}});
            }
          }
          if (held.gone()) return;
          if (outcome.error) {
            failDatabase(held.get(), *outcome.error);
          } else {
            respondText(held.get(), 200, removed.dump());
          }
        });
}

void StorageService::sign(SoupServerMessage* msg, const Caller& caller, const std::string& bucket,
                          const std::string& name) {
  const nlohmann::json body = objectBody(msg);
  const auto expires = body.is_object() ? body.find("expiresIn") : body.end();
  // expiresIn must be an integer from 1 to kMaxSignSeconds: 3600 passes, 0 and 3.5 do not.
  if (!body.is_object() || expires == body.end() || !expires->is_number_integer() ||
      expires->get<std::int64_t>() < 1 || expires->get<std::int64_t>() > kMaxSignSeconds) {
    fail(msg, 400, "InvalidRequest", "expiresIn must be a whole number of seconds, at least 1");
    return;
  }
  const std::int64_t expiresIn = expires->get<std::int64_t>();
  // A path is signed only when storage.get_object answers one row for the caller, with the public
  // flag off.
  runAs(pool_, msg, caller,
        statement("select version from storage.get_object($1, $2, false)", {bucket, name}),
        [this, bucket, name, expiresIn](HeldMessage& held, PgOutcome& outcome) {
          if (held.gone()) return;
          SoupServerMessage* m = held.get();
          if (outcome.error) {
            failDatabase(m, *outcome.error);
          } else if (PQntuples(outcome.results[1].get()) != 1) {
            notFound(m);
          } else {
            respondText(m, 200, nlohmann::json({{"signedURL", signedPath(bucket, name, expiresIn)}}).dump());
          }
        });
}

}  // namespace tamlo::server
