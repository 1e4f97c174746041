// A MailBackend for tests of the mail services: records each call and
// answers what a test sets.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/mail_service.h"
#include "platform/clock.h"
#include "platform/preference_store.h"

namespace tamlo::mail::testing {

using platform::Task;

// Records calls; answers what a test sets, or throws where it says so.
class FakeMailBackend : public MailBackend {
 public:
  std::vector<std::string> calls;
  // Keyed by the exact name hit() records, arguments included, so failing["upload b p"] fails only
  // that upload.
  std::map<std::string, bool> failing;  // call name → throws
  nlohmann::json address = "box+t1@in.example";
  std::vector<nlohmann::json> attachmentRows;
  std::vector<std::string> pathsUsedElsewhere;
  std::map<std::string, std::string> bodyTexts;  // mail id → body_text
  std::map<std::string, std::string> objects;    // "bucket/path" → bytes
  MailFunctionAnswer answer{200, {{"mail_id", "m9"}, {"message_id", "<x>"}, {"stored", true}}};
  nlohmann::ordered_json lastBody;
  std::optional<platform::Completion<>> uploadGate;  // uploads wait for it when set
  std::optional<platform::Completion<>> invokeGate;  // function calls wait for it when set

  // Records before it throws, so a refused call still shows in calls. operator[] adds a false
  // entry for any name a test never set.
  void hit(const std::string& name) {
    calls.push_back(name);
    if (failing[name]) throw std::runtime_error(name + " refused");
  }
  Task<nlohmann::json> mailAddress(std::string) override {
    hit("mailAddress");
    co_return address;
  }
  Task<std::vector<nlohmann::json>> mailsOfTask(std::string) override {
    hit("mailsOfTask");
    co_return std::vector<nlohmann::json>{};
  }
  Task<nlohmann::json> mailBodyText(std::string id) override {
    hit("mailBodyText");
    auto it = bodyTexts.find(id);
    // An id without an entry yields a null JSON value, not an error.
    co_return it == bodyTexts.end() ? nlohmann::json() : nlohmann::json(it->second);
  }
  Task<std::vector<nlohmann::json>> attachmentsOfMail(std::string, bool withInline) override {
    hit(withInline ? "attachmentsOfMail+inline" : "attachmentsOfMail");
    co_return attachmentRows;
  }
  Task<std::vector<nlohmann::json>> newestUnread(std::string) override {
    hit("newestUnread");
    co_return std::vector<nlohmann::json>{};
  }
  Task<void> putRead(std::string, std::string, std::string) override {
    hit("putRead");
    co_return;
  }
  Task<void> deleteRead(std::string, std::string) override {
    hit("deleteRead");
    co_return;
  }
  Task<void> setLegacyReadAt(std::string, std::string, std::optional<std::string>) override {
    hit("setLegacyReadAt");
    co_return;
  }
  Task<void> softDelete(std::string, std::string) override {
    hit("softDelete");
    co_return;
  }
  Task<std::vector<std::string>> pathsOfOtherMails(std::string, std::vector<std::string>) override {
    hit("pathsOfOtherMails");
    co_return pathsUsedElsewhere;
  }
  Task<std::vector<std::string>> blockedAddresses(std::string) override {
    hit("blockedAddresses");
    // The same single blocked address comes back for every user.
    co_return std::vector<std::string>{"a@b.de"};
  }
  Task<void> addBlocked(std::string, std::string address) override {
    hit("addBlocked " + address);
    co_return;
  }
  Task<void> removeBlocked(std::string, std::string address) override {
    hit("removeBlocked " + address);
    co_return;
  }
  Task<std::string> download(std::string bucket, std::string path) override {
    // Only the bucket goes into the recorded name, so failing["download b"] fails every download
    // from bucket b. The object is looked up under bucket and path joined by a slash, and a
    // missing one throws "404".
    hit("download " + bucket);
    auto it = objects.find(bucket + "/" + path);
    if (it == objects.end()) throw std::runtime_error("404");
    co_return it->second;
  }
  Task<void> upload(std::string bucket, std::string path, std::string) override {
    hit("upload " + bucket + " " + path);
    // With uploadGate set, the coroutine suspends after recording until the test completes the
    // gate, so a test can look at the service while an upload is under way. Uploaded bytes are not
    // put into objects.
    if (uploadGate) co_await *uploadGate;
  }
  Task<void> removeObjects(std::string bucket, std::vector<std::string> paths) override {
    std::string joined;
    for (const auto& p : paths) joined += " " + p;
    hit("remove " + bucket + joined);
    co_return;
  }
  Task<MailFunctionAnswer> invoke(std::string name, nlohmann::ordered_json body) override {
    hit("invoke " + name);
    // The body is stored before the gate, so a test can read what was sent while invoke is still
    // held.
    lastBody = body;
    if (invokeGate) co_await *invokeGate;
    co_return answer;
  }
};

// Wires a MailService to the fake backend, an in-memory preference store and a FakeClock. service
// is declared last because it binds to the members above it, which must already be built. The user
// lambda reads user on each call, so setting it to nullopt later makes the service see no
// signed-in user.
struct Fixture {
  FakeMailBackend backend;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  std::optional<std::string> user = "u1";
  MailService service{backend, *prefs, clock, [this] { return user; }};
};

}  // namespace tamlo::mail::testing
