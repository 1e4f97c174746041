// Export and backup import of an account with 10 000 tasks, 2 000 notes and
// 100 attachments of 64 KiB (BACKUP_BENCH_FILE_KIB) through the stand-in, against the bare upserts of
// the same rows and uploads of the same files in the same run; prints the
// times, their ratio and the process's peak memory.
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
//   build/bin/backup_bench
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "attachments/attachment_service.h"
#include "backup/backup_parts.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "sync/device_service.h"

namespace {

using namespace tamlo;
using nlohmann::json;
using platform::backend::BackendEndpoint;
using platform::backend::Rows;
using tamlo::testing::runSync;

constexpr int kTasks = 10000, kNotes = 2000, kFiles = 100, kChunk = 1000;

// BACKUP_BENCH_FILE_KIB: larger files make a larger archive with the same
// rows, to see whether the import's memory follows the archive's size.
int fileBytes() {
  const char* v = std::getenv("BACKUP_BENCH_FILE_KIB");
  // A positive value in BACKUP_BENCH_FILE_KIB gives that many KiB; an unset, zero, negative or
  // non-numeric value gives 64. For example "256" gives 262144 bytes and no variable gives 65536.
  return (v && std::atoi(v) > 0 ? std::atoi(v) : 64) * 1024;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so every call either returns a non-empty
  // value or throws before any request is made.
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: start the throwaway stand-in");
  return v;
}

struct User {
  std::string id, token;
};

User createUser(const std::string& tag) {
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("POST", (env("TAMLO_BACKEND_URL") + "/_test/users").c_str());
  const std::string key = env("TAMLO_BACKEND_SERVICE_KEY");
  soup_message_headers_replace(soup_message_get_request_headers(msg), "apikey", key.c_str());
  // The address joins the tag with a std::rand number. The three calls in main also pass different
  // tags.
  const std::string body = json{{"email", tag + std::to_string(std::rand()) + "@bench.invalid"}}.dump();
  GBytes* b = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(msg, "application/json", b);
  g_bytes_unref(b);
  // Sends and reads synchronously. A failed send yields a null answer, which is then parsed as no
  // text.
  GBytes* answer = soup_session_send_and_read(session, msg, nullptr, nullptr);
  gsize size = 0;
  const auto* data = answer ? static_cast<const char*>(g_bytes_get_data(answer, &size)) : "";
  const json j = json::parse(std::string(data, size));
  if (answer) g_bytes_unref(answer);
  g_object_unref(msg);
  g_object_unref(session);
  // The account's id and access token are taken from the answer's JSON fields.
  return {j["id"], j["access_token"]};
}

struct Client {
  // All three clients are built on the same URL with the anon key, then switched to the user's
  // token in the body. As a result, every request runs as that account.
  explicit Client(User u)
      : user(std::move(u)),
        rest(BackendEndpoint{env("TAMLO_BACKEND_URL"), env("TAMLO_BACKEND_ANON_KEY")}),
        storage(BackendEndpoint{env("TAMLO_BACKEND_URL"), env("TAMLO_BACKEND_ANON_KEY")}),
        functions(BackendEndpoint{env("TAMLO_BACKEND_URL"), env("TAMLO_BACKEND_ANON_KEY")}),
        preferences(platform::makeInMemoryPreferenceStore()),
        devices(*preferences),
        parts({rest, storage, functions, devices, [this] { return user.id; }, nullptr, {}}) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
  }
  // Members are initialized in declaration order. The constructor relies on this: devices
  // dereferences preferences, and parts, fileBackend and files take references to the members
  // above them.
  User user;
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  std::shared_ptr<platform::PreferenceStore> preferences;
  DeviceService devices;
  backup::BackupParts parts;
  attachments::RestAttachmentBackend fileBackend{rest, storage};
  attachments::AttachmentService files{fileBackend};
};

// The first 100 tasks are lists directly under "root", and each later task i sits under task t(i %
// 100). For example, t250 goes under t50. Every third task is done.
Rows taskRows(const std::string& uid) {
  Rows rows;
  for (int i = 0; i < kTasks; ++i)
    rows.push_back({{"user_id", uid},
                    {"id", "t" + std::to_string(i)},
                    {"parent_id", i < 100 ? "root" : "t" + std::to_string(i % 100)},
                    {"sort_order", i},
                    {"text", "Task number " + std::to_string(i)},
                    {"is_list", i < 100},
                    {"is_done", i % 3 == 0},
                    {"details", R"([{"insert":"Some details of the task\n"}])"}});
  return rows;
}

// Each note n_i belongs to task t_i, so the 2000 notes cover t0 to t1999.
Rows noteRows(const std::string& uid) {
  Rows rows;
  for (int i = 0; i < kNotes; ++i)
    rows.push_back({{"user_id", uid},
                    {"id", "n" + std::to_string(i)},
                    {"todo_id", "t" + std::to_string(i)},
                    {"content", R"([{"insert":"A note written on the task, a line or two long.\n"}])"}});
  return rows;
}

// Bytes that do not compress, as photos and PDFs mostly do not.
std::string noise(int size, unsigned seed) {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (auto& c : out) {
    // A linear congruential step, with bits 16 to 23 of the seed kept as the byte. The same seed
    // always yields the same bytes, so source and bare get identical files.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// The bare writes: the same rows upserted in chunks, the same files uploaded.
void bareWrites(Client& c) {
  for (const auto& [table, rows] :
       {std::pair{"todos", taskRows(c.user.id)}, {"todo_notes", noteRows(c.user.id)}})
    for (std::size_t i = 0; i < rows.size(); i += kChunk) {
      Rows chunk(rows.begin() + static_cast<long>(i),
                 rows.begin() + static_cast<long>(std::min(rows.size(), i + kChunk)));
      std::vector<std::string> conflict{"user_id", "id"};
      // The upsert matches on (user_id, id), merges duplicates and asks for minimal returns. It
      // has the same 600000 limit as the export and import calls.
      runSync(c.rest.from(table).upsert(std::move(chunk), conflict, platform::backend::Duplicates::Merge,
                                        platform::backend::Returning::Minimal),
              600000);
    }
  // File i is named file<i>.bin and attached to task t_i. A falsy upload result stops the
  // benchmark with an exception.
  for (int i = 0; i < kFiles; ++i)
    if (!runSync(c.files.uploadFile(noise(fileBytes(), static_cast<unsigned>(i)),
                                    "file" + std::to_string(i) + ".bin", std::nullopt,
                                    "t" + std::to_string(i), c.user.id)))
      throw std::runtime_error("upload failed");
}

// Wall time on the steady clock, in seconds, across the whole call.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's high-water mark in kilobytes on Linux. It never goes down, so a
  // later reading is at least as large as an earlier one.
  return usage.ru_maxrss;
}

// Straight to the file, as a browser saves it: the archive is never in memory.
void download(const std::string& url, const std::string& path) {
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  GError* error = nullptr;
  // Returns a stream once the response headers are read, or null with error set.
  GInputStream* in = soup_session_send(session, msg, nullptr, &error);
  GFile* file = g_file_new_for_path(path.c_str());
  // The file is opened, replacing any earlier one, only when the request produced a stream.
  GFileOutputStream* out =
      in ? g_file_replace(file, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error) : nullptr;
  // Splice copies the whole body into the file and closes both streams. It returns -1 on failure,
  // which leaves saved false.
  const bool saved = out && g_output_stream_splice(
                                G_OUTPUT_STREAM(out), in,
                                static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                      G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                nullptr, &error) >= 0;
  // The message is copied before the error is freed, because the throw happens after the cleanup.
  const std::string reason = error ? error->message : "";
  if (error) g_error_free(error);
  if (out) g_object_unref(out);
  if (in) g_object_unref(in);
  g_object_unref(file);
  g_object_unref(msg);
  g_object_unref(session);
  if (!saved) throw std::runtime_error("download: " + reason);
}

}  // namespace

int main() {
  try {
    // Source holds the data that is exported, bare takes the timed plain writes, and target
    // receives the import.
    Client source(createUser("source")), bare(createUser("bare")), target(createUser("target"));
    // Seeding the source account is not timed; only the writes into bare are.
    bareWrites(source);
    // Taken after seeding, so the final peak shows how much the export and import raised memory
    // beyond the setup.
    const long beforeKib = peakKib();
    const double bareSeconds = seconds([&] { bareWrites(bare); });
    char* dir = g_dir_make_tmp("backup-bench-XXXXXX", nullptr);
    const std::string archive = std::string(dir) + "/export.zip";
    g_free(dir);
    // The export time covers both the request and the streaming of the archive to disk.
    const double exportSeconds = seconds([&] {
      const auto result = runSync(source.parts.ports().requestExport(), 600000);
      download(result.url, archive);
    });
    // If the final peak equals this value, the import never pushed memory above what the export
    // had already reached.
    const long beforeImportKib = peakKib();
    account::ImportResult imported;
    const double importSeconds =
        seconds([&] { imported = runSync(target.parts.ports().importBackup(archive), 600000); });
    GStatBuf st{};
    g_stat(archive.c_str(), &st);
    std::printf("archive            %.1f MiB\n", static_cast<double>(st.st_size) / (1 << 20));
    std::printf("bare upserts       %.2f s (%d tasks, %d notes, %d files)\n", bareSeconds, kTasks, kNotes,
                kFiles);
    std::printf("export + download  %.2f s\n", exportSeconds);
    std::printf("import             %.2f s  (%d tasks, %d notes, %d files restored)\n", importSeconds,
                imported.tasks, imported.notes, imported.attachmentsRestored);
    // For example, an import of 30 s against bare writes of 10 s prints 3.00.
    std::printf("import / bare      %.2f\n", importSeconds / bareSeconds);
    std::printf("peak memory        %ld KiB (before export and import: %ld KiB, before import: %ld KiB)\n",
                peakKib(), beforeKib, beforeImportKib);
    // Only the archive file is removed; the temporary directory made for it stays.
    g_remove(archive.c_str());
  } catch (const std::exception& e) {
    // Any exception, including a missing variable or a failed upload or download, ends the run
    // with status 1.
    std::fprintf(stderr, "backup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
