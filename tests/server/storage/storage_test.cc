// Storage through the app's client against the running stand-in: names,
// rights, public and signed addresses, removal and the files behind objects.
#include "platform/backend/storage_client.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "server/backend/backend_fixture.h"
#include "server/backend/client_support.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using platform::backend::StorageClient;
using platform::backend::StorageError;
using tamlo::testing::runSync;

// Each test gets two users, each with a client bound to their own session: `owner` writes objects
// and `stranger` probes what another signed-in user is refused.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    owner = createUser();
    stranger = createUser();
    ownerClient = clientAs<StorageClient>(owner);
    strangerClient = clientAs<StorageClient>(stranger);
  }

  // A fresh name in the owner's folder.
  std::string ownName(const std::string& leaf) const {
    // The first segment is the owner's id, which is what decides who may write (a name with no
    // folder is refused in the rights test). The random middle segment keeps repeated leaves
    // apart, e.g. `"u1/<random>/a.txt"`.
    return owner.id + "/" + randomId("task") + "/" + leaf;
  }

  // Builds options carrying only the user's token, for raw `request()` calls that skip the client
  // so status and headers can be read directly.
  static RequestOptions as(const TestUser& user) {
    RequestOptions options;
    options.token = user.token;
    return options;
  }
  // The URL must start with `backendUrl()`. Cutting that prefix leaves the path that `request()`
  // expects, and a shorter URL makes `substr` throw `std::out_of_range`.
  static std::string pathOf(const std::string& url) { return url.substr(backendUrl().size()); }

  // Temporary upload files in a bucket's folder that stay. Other tests upload
  // into the same folder at the same time, so a file seen once may be one of
  // theirs in flight: only one still there after a few seconds is left over.
  static std::vector<std::string> lingeringUploads(const std::filesystem::path& folder) {
    // `rfind(".upload-", 0) == 0` is a prefix test, so only names that begin with `.upload-` are
    // collected.
    auto temporaries = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".upload-", 0) == 0) names.push_back(std::move(name));
      }
      return names;
    };
    // Only names present in this first snapshot are tracked. A temporary file that appears later
    // is never added, so another test's new upload cannot be reported.
    std::vector<std::string> seen = temporaries();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 20 ms and drops each name that has since disappeared. The loop stops as soon as
    // none are left, or after 5 seconds, and whatever remains is returned.
    while (!seen.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::vector<std::string> now = temporaries();
      std::erase_if(seen, [&](const std::string& name) {
        return std::find(now.begin(), now.end(), name) == now.end();
      });
    }
    return seen;
  }

  TestUser owner, stranger;
  std::unique_ptr<StorageClient> ownerClient, strangerClient;
};

TEST_F(StorageTest, ATakenNameIsRefusedUnlessUpsertReplacesIt) {
  const std::string name = ownName("notes.txt");
  // A successful upload answers with the bucket-qualified key, `"attachments/" + name`.
  EXPECT_EQ(runSync(ownerClient->upload("attachments", name, "first", "text/plain")), "attachments/" + name);
  // The backing file is captured before the upsert so the test can later check that replacing the
  // object removed it.
  const auto firstFile = storedFileOf("attachments", name);
  ASSERT_TRUE(std::filesystem::exists(firstFile));

  std::string code;
  // `storageRefusal` yields the HTTP status of a failed call and fills in the error code.
  EXPECT_EQ(storageRefusal(ownerClient->upload("attachments", name, "second", "text/plain"), &code), 409);
  EXPECT_EQ(code, "Duplicate");
  // The refused upload left the first content in place.
  EXPECT_EQ(runSync(ownerClient->download("attachments", name)), "first");

  runSync(ownerClient->upload("attachments", name, "second", "text/plain", true));
  EXPECT_EQ(runSync(ownerClient->download("attachments", name)), "second");
  // The replaced version's file goes; no upload leaves a temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(firstFile));
  // Scans the folder that held the first file.
  EXPECT_EQ(lingeringUploads(firstFile.parent_path()), std::vector<std::string>{});

  // The same name in the other bucket is another object.
  runSync(ownerClient->upload("mail-files", name, "mail", "message/rfc822"));
  EXPECT_EQ(runSync(ownerClient->download("mail-files", name)), "mail");
  // A bucket that does not exist answers 404 rather than storing the object.
  EXPECT_EQ(storageRefusal(ownerClient->upload("photos", name, "x")), 404);
}

TEST_F(StorageTest, OnlyTheOwnerReadsAndWritesItsFolder) {
  const std::string name = ownName("private.pdf");
  runSync(ownerClient->upload("attachments", name, "secret", "application/pdf"));

  // Someone else's object answers exactly like a missing one.
  std::string existingCode, missingCode;
  // The stranger gets the same status and the same code for an existing object as for a missing
  // one, so a probe cannot tell whether the name is taken.
  EXPECT_EQ(storageRefusal(strangerClient->download("attachments", name), &existingCode), 404);
  EXPECT_EQ(storageRefusal(strangerClient->download("attachments", ownName("missing.pdf")), &missingCode),
            404);
  EXPECT_EQ(existingCode, missingCode);
  // Signing is refused the same way as reading, so no address can be obtained for another user's
  // object.
  EXPECT_EQ(storageRefusal(strangerClient->createSignedUrl("attachments", name, 60)), 404);

  // Writes are refused with 403, even with upsert, unlike reads, which answer 404.
  EXPECT_EQ(storageRefusal(strangerClient->upload("attachments", name, "mine now", "text/plain", true)), 403);
  EXPECT_EQ(storageRefusal(strangerClient->upload("attachments", owner.id + "/x/planted.txt", "x")), 403);
  // A name outside any folder belongs to nobody.
  EXPECT_EQ(storageRefusal(ownerClient->upload("attachments", "loose.txt", "x")), 403);
  // This client has only the anonymous key and no user token.
  StorageClient anonymous(BackendEndpoint{backendUrl(), anonKey()});
  EXPECT_EQ(storageRefusal(anonymous.upload("attachments", name, "x", "text/plain", true)), 403);
  EXPECT_EQ(storageRefusal(anonymous.download("attachments", name)), 404);

  EXPECT_EQ(runSync(ownerClient->download("attachments", name)), "secret");
  // A raw read lets the test see that private downloads are served as attachments with `nosniff`,
  // and with the type given at upload.
  const Reply raw = request("GET", "/storage/v1/object/attachments/" + name, {}, as(owner));
  EXPECT_EQ(raw.headers.at("Content-Type"), "application/pdf");
  EXPECT_EQ(raw.headers.at("Content-Disposition"), "attachment");
  EXPECT_EQ(raw.headers.at("X-Content-Type-Options"), "nosniff");
}

TEST_F(StorageTest, PublicAddressesServeOnlyPicturesAndInlineImages) {
  const std::string team = createTeam(owner, {});
  const std::string task = randomId("task");
  struct Case {
    std::string bucket, name;
    bool isPublic;
  };
  // Each accepted shape is paired with a near miss: a different leaf suffix, an avatar folder
  // inside a task folder, a trailing extension, a team folder other than `avatar`, and the other
  // bucket.
  const Case cases[] = {
      {"attachments", owner.id + "/avatar/1700000000000.png", true},
      {"attachments", owner.id + "/" + task + "/0123456789abcdef01234567_image.png", true},
      {"attachments", "teams/" + team + "/avatar/1700000000000.jpg", true},
      {"attachments", owner.id + "/" + task + "/0123456789abcdef01234567_photo.png", false},
      {"attachments", owner.id + "/" + task + "/avatar/1.png", false},
      {"attachments", owner.id + "/" + task + "/x_image.png.pdf", false},
      {"attachments", "teams/" + team + "/logo/1.png", false},
      {"mail-files", owner.id + "/avatar/1.png", false},
  };
  for (const auto& c : cases) {
    // Team pictures are stored only when their bytes are a picture.
    const std::string bytes = c.name.starts_with("teams/") ? std::string("\xff\xd8\xff picture") : "picture";
    runSync(ownerClient->upload(c.bucket, c.name, bytes, "image/png"));
    // Sent with no options, so the public address is fetched without any token.
    const Reply r = request("GET", pathOf(ownerClient->publicUrl(c.bucket, c.name)));
    EXPECT_EQ(r.status, c.isPublic ? 200 : 404) << c.bucket << "/" << c.name;
    if (c.isPublic) {
      EXPECT_EQ(r.body, bytes);
      EXPECT_EQ(r.headers.at("X-Content-Type-Options"), "nosniff");
      // Here the served type follows the name's extension, because the `image/png` the uploader
      // sent is ignored.
      EXPECT_EQ(r.headers.at("Content-Type"), c.name.ends_with(".jpg") ? "image/jpeg" : "image/png");
      EXPECT_EQ(r.headers.count("Content-Disposition"), 0u) << "pictures show inline";
    }
  }
}

TEST_F(StorageTest, PublicPicturesTakeTheirTypeFromBytesOrNameNeverFromTheUploader) {
  // The first 8 bytes are the PNG signature, and the explicit length of 26 is those 8 bytes plus
  // the 18-character text after them.
  const std::string png("\x89PNG\r\n\x1a\n rest of a picture", 26);
  const std::string page = "<html><script>alert(document.cookie)</script></html>";
  struct Case {
    std::string leaf, bytes, sentType;
    int status;
    std::string servedType;
  };
  // Read case by case: a mixed type is ignored, and `1.png` is served as `image/png` from its
  // name. PNG bytes win over a `.jpg` name. An HTML page named `.gif` is still `image/gif`. An
  // `.html` leaf is refused 403. A leaf with no extension takes its type from the bytes.
  const std::vector<Case> cases = {
      {"1.png", page, "image/png, text/html", 200, "image/png"},
      {"2.jpg", png, "text/html", 200, "image/png"},
      {"3.gif", page, "text/html; charset=utf-8", 200, "image/gif"},
      {"4.html", page, "image/png", 403, ""},
      {"5", png, "text/html", 200, "image/png"},
  };
  for (const auto& c : cases) {
    const std::string name = owner.id + "/avatar/" + c.leaf;
    runSync(ownerClient->upload("attachments", name, c.bytes, c.sentType));
    const Reply r = request("GET", pathOf(ownerClient->publicUrl("attachments", name)));
    EXPECT_EQ(r.status, c.status) << c.leaf << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.headers.at("Content-Type"), c.servedType) << c.leaf;
      EXPECT_EQ(r.headers.at("X-Content-Type-Options"), "nosniff");
    }
  }
  // A signed address opens in a browser too: a mixed type is handed over as a download.
  const std::string mixed = owner.id + "/avatar/1.png";
  const std::string signedUrl = runSync(ownerClient->createSignedUrl("attachments", mixed, 60));
  const Reply r = request("GET", pathOf(signedUrl));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.at("Content-Disposition"), "attachment");
}

TEST_F(StorageTest, SvgIsNeverServedInline) {
  const std::string byName = owner.id + "/avatar/1.svg";
  const std::string byType = owner.id + "/avatar/2.png";
  // The same SVG text is stored once under an `.svg` name and once under a `.png` name with the
  // SVG type, so that either signal alone blocks inline serving.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
  runSync(ownerClient->upload("attachments", byName, svg, "image/svg+xml"));
  runSync(ownerClient->upload("attachments", byType, svg, "image/svg+xml"));
  for (const auto& name : {byName, byType}) {
    // Neither object gets a public address, whichever way it was marked as SVG.
    EXPECT_EQ(request("GET", pathOf(ownerClient->publicUrl("attachments", name))).status, 403) << name;
    // The owner can still read it, but only as a download with `nosniff`.
    const Reply own = request("GET", "/storage/v1/object/attachments/" + name, {}, as(owner));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.headers.at("Content-Disposition"), "attachment");
    EXPECT_EQ(own.headers.at("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(StorageTest, HostileNamesAreRefused) {
  const std::string id = owner.id;
  // This builds a name of exactly 1024 bytes: with a 36-byte id, 36 + 1 + 987 = 1024. Appending
  // one more `a` in the cases gives 1025, which must be refused.
  const std::string longName = id + "/" + std::string(1024 - id.size() - 1, 'a');
  // The cases cover an empty name, a leading slash, an empty segment, `.` and `..` segments, a
  // control byte, over-length, a backslash, a trailing slash, a byte that is not valid UTF-8, and
  // DEL.
  const std::string cases[] = {
      "",
      "/" + id + "/a",
      id + "//b",
      id + "/./b",
      id + "/../b",
      id + "/a\x01"
           "b",
      longName + "a",
      id + "/a\\b",
      id + "/a/",
      id + "/\xff.txt",
      id + "/a\x7f",
  };
  for (const auto& name : cases) {
    std::string code;
    EXPECT_EQ(storageRefusal(ownerClient->upload("attachments", name, "x"), &code), 400) << name;
    EXPECT_EQ(code, "InvalidKey") << name;
  }
  // 1024 bytes is still a name.
  EXPECT_EQ(storageRefusal(ownerClient->upload("attachments", longName, "x")), 0);
  EXPECT_EQ(runSync(ownerClient->download("attachments", longName)), "x");
  // Names that look odd but break no rule name themselves.
  for (const std::string leaf : {"50% off #1?.pdf", "..x", "a.", "Ünïcødé ✓.txt", "a+b&c=d"}) {
    const std::string name = ownName(leaf);
    runSync(ownerClient->upload("attachments", name, leaf));
    EXPECT_EQ(runSync(ownerClient->download("attachments", name)), leaf);
  }
}

TEST_F(StorageTest, RemovalByNamesRemovesOnlyWhatTheCallerMayWrite) {
  const std::string mine = ownName("a.txt"), kept = ownName("b.txt");
  const std::string theirs = stranger.id + "/t/c.txt";
  runSync(ownerClient->upload("attachments", mine, "a"));
  runSync(ownerClient->upload("attachments", kept, "b"));
  runSync(strangerClient->upload("attachments", theirs, "c"));
  const auto mineFile = storedFileOf("attachments", mine);

  // The list mixes an own object, the stranger's object, a missing name, a `..` path to the
  // stranger's object and an empty name. Only the first is removed, and the others do not make the
  // call fail.
  const auto removed = runSync(ownerClient->remove(
      "attachments", {mine, theirs, ownName("missing.txt"), owner.id + "/../" + theirs, ""}));
  EXPECT_EQ(removed, std::vector<std::string>{mine});
  EXPECT_FALSE(std::filesystem::exists(mineFile));
  EXPECT_EQ(storageRefusal(ownerClient->download("attachments", mine)), 404);
  EXPECT_EQ(runSync(ownerClient->download("attachments", kept)), "b");
  EXPECT_EQ(runSync(strangerClient->download("attachments", theirs)), "c");
  // The name is free again.
  runSync(ownerClient->upload("attachments", mine, "again"));

  // An empty list removes nothing and yields an empty result rather than an error.
  EXPECT_TRUE(runSync(ownerClient->remove("attachments", {})).empty());
  // The raw body sends `prefixes` as a string, not as a list of names, and it is refused with 400.
  const Reply bad = request("DELETE", "/storage/v1/object/attachments", R"({"prefixes":"a"})", as(owner));
  EXPECT_EQ(bad.status, 400);
}

TEST_F(StorageTest, SignedAddressReadsUntilItExpires) {
  const std::string name = ownName("report #1.txt");
  runSync(ownerClient->upload("attachments", name, "report", "text/plain"));

  const std::string url = runSync(ownerClient->createSignedUrl("attachments", name, 60));
  // A signed address points at the backend's `sign` route for the bucket.
  ASSERT_EQ(url.rfind(backendUrl() + "/storage/v1/object/sign/attachments/", 0), 0u) << url;
  // No key and no session needed.
  GError* error = nullptr;
  // The address is fetched with a plain libsoup session that carries no key and no token. The
  // body, message and session are each released after the check.
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, &error);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(soup_message_get_status(msg), 200u);
  EXPECT_EQ(std::string(static_cast<const char*>(g_bytes_get_data(body, nullptr)), g_bytes_get_size(body)),
            "report");
  g_bytes_unref(body);
  g_object_unref(msg);
  g_object_unref(session);

  const std::string path = pathOf(url);
  // Replaces the last two characters of the token with a pair that is sure to differ: `BB` when
  // the token ends in `A`, otherwise `AA`.
  const std::string tampered = path.substr(0, path.size() - 2) + (path.back() == 'A' ? "BB" : "AA");
  EXPECT_EQ(request("GET", tampered).status, 400);
  const std::string other = ownName("other.txt");
  runSync(ownerClient->upload("attachments", other, "other"));
  // This keeps the valid token from `name`'s address but puts it on another object's path.
  const std::string elsewhere = "/storage/v1/object/sign/attachments/" +
                                platform::backend::encodeObjectPath(other) +
                                path.substr(path.find("?token="));
  EXPECT_EQ(request("GET", elsewhere).status, 400) << "a token names one object";

  // Signed for 1 second, then read after 2.1 seconds, which leaves a margin past expiry.
  const std::string shortLived = pathOf(runSync(ownerClient->createSignedUrl("attachments", name, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const Reply expired = request("GET", shortLived);
  EXPECT_EQ(expired.status, 400);
  // The 60-second address from earlier still reads, so the refusal above came from expiry and not
  // from the object.
  EXPECT_EQ(request("GET", path).status, 200);

  // A zero lifetime is refused when signing, rather than producing an address that is already
  // dead.
  EXPECT_EQ(storageRefusal(ownerClient->createSignedUrl("attachments", name, 0)), 400);
}

TEST_F(StorageTest, TeamAdminsWriteTheTeamFolderMembersDoNot) {
  const TestUser member = createUser();
  // The owner creates the team and so holds the admin rights here. The second user joins only with
  // the `member` role.
  const std::string team = createTeam(owner, {{member.id, "member"}});
  const auto memberClient = clientAs<StorageClient>(member);
  const std::string picture = "teams/" + team + "/avatar/1700000000000.png";

  const std::string png("\x89PNG\r\n\x1a\n team picture", 21);
  // The picture is given PNG bytes because team pictures are stored only when their bytes are a
  // picture.
  runSync(ownerClient->upload("attachments", picture, png, "image/png"));
  EXPECT_EQ(storageRefusal(
                memberClient->upload("attachments", "teams/" + team + "/avatar/2.png", png, "image/png")),
            403);
  EXPECT_EQ(storageRefusal(strangerClient->upload("attachments", "teams/" + team + "/avatar/3.png", png)),
            403);
  // A member's removal reports nothing removed, and the next line confirms the picture is still
  // served publicly.
  EXPECT_TRUE(runSync(memberClient->remove("attachments", {picture})).empty());
  EXPECT_EQ(request("GET", pathOf(ownerClient->publicUrl("attachments", picture))).body, png);
  EXPECT_EQ(runSync(ownerClient->remove("attachments", {picture})), std::vector<std::string>{picture});
}

TEST_F(StorageTest, UploadsMayPassTheRestBodyLimitUpToTheirOwn) {
  // Larger than the 32 MiB of other requests, below the 50 MiB of uploads.
  const std::string big(33u * 1024u * 1024u, 'z');
  const std::string name = ownName("big.bin");
  runSync(ownerClient->upload("attachments", name, big));
  EXPECT_EQ(runSync(ownerClient->download("attachments", name)).size(), big.size());

  // Past the limit the stand-in answers from the headers, before any body.
  const std::string host = backendUrl().substr(backendUrl().find("//") + 2);
  GSocketClient* socketClient = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect_to_host(socketClient, host.c_str(), 80, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  // Only headers are sent, declaring 50 MiB + 1 = 52428801 bytes. The expected 413 shows the limit
  // is checked before any body arrives.
  const std::string head = "POST /storage/v1/object/attachments/" + owner.id +
                           "/t/huge.bin HTTP/1.1\r\nHost: " + host + "\r\napikey: " + anonKey() +
                           "\r\nAuthorization: Bearer " + owner.token +
                           "\r\nContent-Length: " + std::to_string(50u * 1024u * 1024u + 1u) + "\r\n\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  ASSERT_TRUE(g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr));
  char answer[64] = {};
  gsize got = 0;
  // Reads exactly the 12 bytes of the status line's start, or fewer if the connection closes, and
  // `got` records how many arrived.
  g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection)), answer, 12, &got, nullptr,
                          nullptr);
  EXPECT_EQ(std::string(answer, got), "HTTP/1.1 413");
  g_object_unref(connection);
  g_object_unref(socketClient);
}

}  // namespace
}  // namespace tamlo::server::testing
