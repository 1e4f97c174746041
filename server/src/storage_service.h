// /storage/v1 of the published protocol: objects in the buckets "attachments"
// and "mail-files". Uploads, authenticated downloads, removal by names,
// signed addresses with an expiry and public reads of pictures. The rights
// live in the database (storage.may_write in server/sql/public/); the bytes in files named
// by a random version under <data_dir>/storage/<bucket>/, never by the
// object's name.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "pg_pool.h"
#include "request_context.h"

namespace tamlo::server {

// Object names: at most 1024 bytes of UTF-8, no leading "/", no empty, "."
// or ".." segment, no control character and no backslash.
bool validObjectName(std::string_view name);
bool knownBucket(std::string_view bucket);

class StorageService {
 public:
  StorageService(const Config& config, PgPool& pool, std::string anonKey, std::string serviceKey);

  // path starts with /storage/v1/.
  void handle(SoupServerMessage* msg, const std::string& path);

  // "/object/sign/<bucket>/<name>?token=…", relative to /storage/v1, valid
  // for expiresIn seconds from now.
  std::string signedPath(const std::string& bucket, const std::string& name, std::int64_t expiresIn) const;
  // The file that holds one stored version of an object of the bucket.
  std::string versionFile(const std::string& bucket, const std::string& version) const;

  // Writes bytes as a new version file of the bucket (no row); its version,
  // or none when it could not be written.
  std::optional<std::string> writeNewVersion(const std::string& bucket, const std::string& bytes) const;

  // The 413 answer of an upload past max_upload_bytes, as raw JSON.
  static std::string tooLargeBody();

 private:
  enum class Access { Authenticated, Public, Signed };

  void upload(SoupServerMessage* msg, const Caller& caller, const std::string& bucket,
              const std::string& name);
  void download(SoupServerMessage* msg, const Caller& caller, Access access, const std::string& bucket,
                const std::string& name);
  void remove(SoupServerMessage* msg, const Caller& caller, const std::string& bucket);
  void sign(SoupServerMessage* msg, const Caller& caller, const std::string& bucket, const std::string& name);
  // The token's object when its signature holds and it has not expired.
  std::optional<std::string> checkToken(std::string_view token) const;
  std::string bucketDir(const std::string& bucket) const;

  const Config& config_;
  PgPool& pool_;
  std::string anonKey_;
  std::string serviceKey_;
  std::string signingKey_;
};

}  // namespace tamlo::server
