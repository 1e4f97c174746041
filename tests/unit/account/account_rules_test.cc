// The account page's decisions: body, key split and parsing, addresses,
// pictures, profile switches and the removal of second factors.
#include "account_page/account_rules.h"

#include <gtest/gtest.h>

#include <deque>

#include "models/iso_time.h"
#include "support/run_loop.h"

namespace tamlo::account {
namespace {

TEST(AccountBody, SignedOutNeverWaitsSignedInWaitsForItsLoad) {
  EXPECT_EQ(accountBodyFor(false, true), AccountBody::signedOut);
  EXPECT_EQ(accountBodyFor(false, false), AccountBody::signedOut);
  EXPECT_EQ(accountBodyFor(true, true), AccountBody::loading);
  EXPECT_EQ(accountBodyFor(true, false), AccountBody::signedIn);
  // Opened signed out, any sign-in closes; opened signed in, only another user's.
  EXPECT_TRUE(signInClosesPage(std::nullopt, "u1"));
  EXPECT_FALSE(signInClosesPage(std::string("u1"), "u1"));
  EXPECT_TRUE(signInClosesPage(std::string("u1"), "u2"));
}

// One day in epoch milliseconds (24 × 60 × 60 × 1000 = 86,400,000); every time in these key tests
// is a count of milliseconds.
constexpr int64_t kDay = 86'400'000;

// Fills only the fields the split and the row checks read; leaving revoked empty makes the key
// active.
ApiKeyInfo key(std::string id, int64_t created, std::optional<int64_t> revoked = {}) {
  ApiKeyInfo k;
  k.id = std::move(id);
  k.createdAtMs = created;
  k.revokedAtMs = revoked;
  return k;
}

// Reduces keys to their ids so one assertion compares both the members and the order of a whole
// group.
std::vector<std::string> ids(const std::vector<ApiKeyInfo>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.id);
  return out;
}

TEST(ApiKeySplit, RevokedKeysShowNinetyDaysLatestFirst) {
  // Puts now at day 1000 so revocation times such as now − 91 days stay positive.
  const int64_t now = 1000 * kDay;
  // Newest created first, as the list arrives.
  const std::vector<ApiKeyInfo> keys = {
      key("new-active", 99 * kDay), key("revoked-89d", 98 * kDay, now - 89 * kDay),
      key("revoked-1d", 50 * kDay, now - kDay), key("old-active", 10 * kDay),
      key("revoked-91d", 5 * kDay, now - 91 * kDay)};
  // With now at day 1000, revoked-1d and revoked-89d fall inside the ninety-day window and
  // revoked-91d falls outside it. Revoked keys come back latest revocation first (1d before 89d),
  // although the input held them the other way round. Active keys keep their arrival order.
  const SplitApiKeys split = splitApiKeys(keys, now);
  EXPECT_EQ(ids(split.active), (std::vector<std::string>{"new-active", "old-active"}));
  EXPECT_EQ(ids(split.revoked), (std::vector<std::string>{"revoked-1d", "revoked-89d"}));
  // When the only key was revoked more than ninety days ago, both groups come back empty and
  // nothing is reported as an error.
  const SplitApiKeys onlyOld = splitApiKeys({key("gone", 0, now - 91 * kDay)}, now);
  EXPECT_TRUE(onlyOld.active.empty() && onlyOld.revoked.empty());
}

TEST(ApiKeyRows, RequiredColumnsAndTimes) {
  // created_at ends in Z and revoked_at in +00:00, so the row covers both UTC spellings;
  // last_used_at is an explicit null.
  const auto row = nlohmann::json::parse(
      R"({"id":"k1","name":"n","prefix":"tamlo_ab","created_at":"2026-12-01T10:00:00Z",
          "last_used_at":null,"revoked_at":"2026-12-02T10:00:00+00:00"})");
  const ApiKeyInfo k = ApiKeyInfo::fromRow(row);
  EXPECT_EQ(k.createdAtMs, *models::parseIsoTime("2026-12-01T10:00:00Z"));
  EXPECT_FALSE(k.lastUsedAtMs);
  // The two stamps are exactly one day apart, which only holds if both offset forms are read as
  // the same UTC.
  EXPECT_EQ(*k.revokedAtMs - k.createdAtMs, kDay);
  // Each row breaks one rule: created_at that is not a time, a missing prefix, and an id that is a
  // number instead of a string. Each must throw runtime_error rather than return a partly filled
  // key.
  for (const char* broken : {R"({"id":"k","name":"n","prefix":"p","created_at":"yesterday"})",
                             R"({"id":"k","name":"n","created_at":"2026-12-01T10:00:00Z"})",
                             R"({"id":1,"name":"n","prefix":"p","created_at":"2026-12-01T10:00:00Z"})"}) {
    EXPECT_THROW(ApiKeyInfo::fromRow(nlohmann::json::parse(broken)), std::runtime_error) << broken;
  }
}

TEST(ApiKeyRows, CreatedAnswerAsObjectOrList) {
  // The create answer may be a single object or a one-element list, and both give the api_key
  // value.
  EXPECT_EQ(createdKeySecret(nlohmann::json::parse(R"({"id":"k","api_key":"s"})")), "s");
  EXPECT_EQ(createdKeySecret(nlohmann::json::parse(R"([{"id":"k","api_key":"s"}])")), "s");
  // An empty list, an object without an id, a null secret and a bare string each throw instead of
  // yielding a secret.
  for (const char* broken : {R"([])", R"({"api_key":"s"})", R"({"id":"k","api_key":null})", R"("s")"}) {
    EXPECT_THROW(createdKeySecret(nlohmann::json::parse(broken)), std::runtime_error) << broken;
  }
}

// Only http and https count, with the scheme matched regardless of case, and a host must be
// present. File, script, custom app and mail schemes, a missing host, an embedded space or
// newline, and the empty string are all refused.
TEST(WebAddresses, OnlyHttpAndHttpsWithAHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://velkanstrom-tamlo.example/en/privacy", true},
      {"HTTP://example.test", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"velkanstrom-tamlo://callback#x", false},
      {"mailto:a@b.test", false},
      {"https://", false},
      {"https:///path", false},
      {"https://exa mple.test", false},
      {"https://example.test/\n", false},
      {"", false}};
  // The address is streamed into the failure message so a broken case names itself.
  for (const auto& [url, ok] : cases) EXPECT_EQ(isWebAddress(url), ok) << url;
}

// The kind is judged only from the leading bytes, never from a name. Markup that merely starts
// like an image gives nothing, as does the empty string, an input cut short of its full signature,
// or a container header without its subtype.
TEST(AvatarPictures, KindComesFromTheBytes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {std::string("\x89PNG\r\n\x1a\n....", 12), "png"},
      {"\xff\xd8\xff\xe0rest", "jpg"},
      {"GIF89a...", "gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {"RIFF", std::nullopt},
      {"<svg xmlns=...>", std::nullopt},
      {"", std::nullopt},
      {"\x89PN", std::nullopt}};
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(imageExtensionOf(bytes), kind);
}

TEST(Signature, OnlyANonEmptyDeltaListOpensAndUnreadableJsonIsNamed) {
  // A list holding one insert, the smallest delta that opens.
  const std::string delta = R"([{"insert":"Ann\n"}])";
  struct Case {
    std::optional<std::string> stored;
    std::string opens;
    bool unreadable;
  };
  const Case cases[] = {
      {std::nullopt, "", false}, {"  ", "", false},          {"{}", "", false},
      {"[]", "", false},         {"Kind regards", "", true}, {delta, delta, false},
  };
  // A missing value is printed as "none" so failing cases can be told apart.
  for (const auto& c : cases) {
    // Absent, blank, an object and an empty array all open nothing without complaint. Only plain
    // text that is not JSON both opens nothing and reports itself unreadable.
    const SignatureContent content = signatureContentOf(c.stored);
    EXPECT_EQ(content.json, c.opens) << c.stored.value_or("none");
    EXPECT_EQ(content.unreadable.has_value(), c.unreadable) << c.stored.value_or("none");
  }
}

TEST(ReminderTime, WrittenAsTheLanguageCountsHours) {
  const auto de = l10n::lookupAppLocalizations("de");
  const auto en = l10n::lookupAppLocalizations("en");
  // Minutes since midnight: 13 × 60 + 5 = 785 is 13:05. German uses a 24-hour clock with a
  // zero-padded hour, so 9 × 60 gives "09:00".
  EXPECT_EQ(timeOfDayText(*de, 13 * 60 + 5), "13:05");
  EXPECT_EQ(timeOfDayText(*de, 9 * 60), "09:00");
  const std::string afternoon = timeOfDayText(*en, 13 * 60 + 5);
  // rfind(x, 0) == 0 is a starts-with check. English counts twelve hours, so 785 minutes starts
  // "1:05" and carries PM; the separator before PM is left unchecked.
  EXPECT_EQ(afternoon.rfind("1:05", 0), 0u) << afternoon;
  EXPECT_NE(afternoon.find("PM"), std::string::npos) << afternoon;
  // The picker's hour alone follows the same clock.
  EXPECT_EQ(hourOfDayText(*de, 9), "09");
  // The hour picker follows the same rule: German 21 stays "21", while English 21 starts with "9"
  // and carries PM.
  EXPECT_EQ(hourOfDayText(*de, 21), "21");
  const std::string evening = hourOfDayText(*en, 21);
  EXPECT_EQ(evening.rfind("9", 0), 0u) << evening;
  EXPECT_NE(evening.find("PM"), std::string::npos) << evening;
}

TEST(LegalPages, GermanLocalesGetGermanPages) {
  const LegalAddresses a = defaultLegalAddresses();
  // A regional German locale such as de_AT still gets the German page, while a language with no
  // pages of its own (fr) gets English.
  EXPECT_EQ(legalAddressFor(a, LegalPage::privacyPolicy, "de_AT"), a.privacyDe);
  EXPECT_EQ(legalAddressFor(a, LegalPage::termsOfUse, "de"), a.termsDe);
  EXPECT_EQ(legalAddressFor(a, LegalPage::disclaimer, "fr"), a.disclaimerEn);
  EXPECT_EQ(legalAddressFor(a, LegalPage::privacyPolicy, "en_US"), a.privacyEn);
  // Every default address must pass the same web check the page applies before opening it.
  for (const auto& url : {a.privacyDe, a.privacyEn, a.termsDe, a.termsEn, a.disclaimerDe, a.disclaimerEn})
    EXPECT_TRUE(isWebAddress(url));
}

// A backend whose writes wait until the test settles them.
struct FlagBackend {
  // Every value handed to the writer, in call order, so tests see which writes were actually
  // started.
  std::vector<bool> written;
  // Writes not yet settled, oldest first; succeed and fail always settle the front one.
  std::deque<platform::Completion<void>> pending;
  // Each write records its value, then suspends on a new completion until the test settles it. The
  // coroutine captures this, so the backend must outlive every write.
  ProfileFlag::Writer writer() {
    return [this](bool v) -> platform::Task<void> {
      written.push_back(v);
      platform::Completion<void> done;
      pending.push_back(done);
      co_await done;
    };
  }
  void succeed() {
    // The completion is taken off the queue before it is resolved. Resolving can at once start the
    // next write, which pushes its own completion, and that new one must not be popped by mistake.
    auto c = pending.front();
    pending.pop_front();
    c.resolve();
  }
  void fail() {
    auto c = pending.front();
    pending.pop_front();
    // The rejection's message is the text the failure callback receives.
    c.reject(std::make_exception_ptr(std::runtime_error("permission denied")));
  }
};

TEST(ProfileFlags, DisabledWhileLoadingThenShowsStoredOrFallback) {
  FlagBackend backend;
  // Arguments are the fallback value, the writer and the callbacks. Until loaded arrives, the
  // switch shows the fallback but stays disabled.
  ProfileFlag notify(true, backend.writer(), {});
  EXPECT_FALSE(notify.enabled());
  EXPECT_TRUE(notify.shown());
  notify.toggle(false);  // ignored until loaded
  EXPECT_TRUE(backend.written.empty());
  notify.loaded(std::nullopt);  // unreadable: fallback, but usable
  EXPECT_TRUE(notify.enabled());
  EXPECT_TRUE(notify.shown());
  // A stored value wins over the fallback: fallback false, loaded true, shown true.
  ProfileFlag summary(false, backend.writer(), {});
  summary.loaded(true);
  EXPECT_TRUE(summary.shown());
}

TEST(ProfileFlags, FailedWriteRevertsAndTells) {
  FlagBackend backend;
  int changes = 0;
  std::vector<std::string> failures;
  ProfileFlag flag(false, backend.writer(),
                   {[&] { ++changes; }, [&](const std::string& e) { failures.push_back(e); }});
  flag.loaded(false);
  flag.toggle(true);
  EXPECT_TRUE(flag.shown());  // at once
  // The rejected write sets the switch back to what the backend last held, here the loaded false.
  backend.fail();
  EXPECT_FALSE(flag.shown());
  EXPECT_EQ(failures, (std::vector<std::string>{"permission denied"}));
  // Loading, the immediate toggle and the revert each notify, so the count is only bounded from
  // below.
  EXPECT_GE(changes, 3);
}

TEST(ProfileFlags, QuickTogglesWriteInOrderOneAtATime) {
  FlagBackend backend;
  ProfileFlag flag(false, backend.writer(), {});
  flag.loaded(false);
  flag.toggle(true);
  flag.toggle(false);
  flag.toggle(true);
  // Four toggles start only one write; the three middle choices are never sent while a write is in
  // flight.
  flag.toggle(false);
  // One write in flight; the switch shows the last choice.
  EXPECT_EQ(backend.written, (std::vector<bool>{true}));
  EXPECT_FALSE(flag.shown());
  backend.succeed();
  // The backend holds true, the user wants false: one more write, then done.
  EXPECT_EQ(backend.written, (std::vector<bool>{true, false}));
  backend.succeed();
  // Four toggles ended in two writes, and no write is still waiting.
  EXPECT_TRUE(backend.pending.empty());
  EXPECT_FALSE(flag.shown());

  // A failure after a success goes back to what the backend holds.
  flag.toggle(true);
  // The backend now holds true.
  backend.succeed();
  flag.toggle(false);
  // The write of false fails, so the switch returns to true, the value last confirmed by a write,
  // not the false that was loaded.
  backend.fail();
  EXPECT_TRUE(flag.shown());
}

TEST(ProfileFlags, WriteFinishingAfterTheSwitchIsGoneTouchesNothing) {
  FlagBackend backend;
  bool called = false;
  {
    // The flag lives only in this scope, so it is destroyed while its write is still pending.
    ProfileFlag flag(false, backend.writer(),
                     {[&] { called = true; }, [&](const std::string&) { called = true; }});
    flag.loaded(false);
    flag.toggle(true);
    // Cleared after the toggle's own notification, so only calls made after destruction are
    // counted.
    called = false;
  }
  // Rejecting the write after the flag is gone must not reach its callbacks, whose captured
  // references would then be stale.
  backend.fail();
  EXPECT_FALSE(called);
}

// Every listed factor is tried. A refusal does not stop the ones after it, and each message is
// collected in order.
TEST(SecondFactors, AllAreRemovedAndEveryErrorReported) {
  std::vector<std::string> removed;
  auto list = []() -> platform::Task<std::vector<std::string>> {
    co_return std::vector<std::string>{"f1", "f2", "f3"};
  };
  auto unenroll = [&removed](std::string id) -> platform::Task<void> {
    // A throw inside the coroutine body becomes the task's exception, which removeAllFactors turns
    // into an error string.
    if (id == "f2") throw std::runtime_error("f2 refused");
    removed.push_back(id);
    co_return;
  };
  const auto errors = testing::runSync(removeAllFactors(list, unenroll));
  EXPECT_EQ(removed, (std::vector<std::string>{"f1", "f3"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"f2 refused"}));

  auto failingList = []() -> platform::Task<std::vector<std::string>> {
    throw std::runtime_error("offline");
    // This co_return makes the lambda a coroutine, so the throw surfaces through the task rather
    // than at the call.
    co_return std::vector<std::string>{};
  };
  EXPECT_EQ(testing::runSync(removeAllFactors(failingList, unenroll)), (std::vector<std::string>{"offline"}));
}

}  // namespace
}  // namespace tamlo::account

namespace {

// Taps at the given times; the taps that opened the diagnostics page.
std::vector<int> opening(const std::vector<int64_t>& tapsMs) {
  tamlo::account::VersionTapCounter counter;
  std::vector<int> opened;
  for (size_t i = 0; i < tapsMs.size(); ++i) {
    // Records 1-based tap numbers, matching how the tests count.
    if (counter.tap(tapsMs[i])) opened.push_back(static_cast<int>(i) + 1);
  }
  return opened;
}

}  // namespace

// Gaps of 1900 ms still continue a run. After the page opens the count restarts, so the eighth tap
// counts as one.
TEST(VersionLine, SevenQuickTapsOpenTheDiagnosticsAndAPauseStartsAgain) {
  const int64_t t = 1'000'000;
  // Seven taps 1.9 s apart open it; the eighth starts counting from one.
  EXPECT_EQ(opening({t, t + 1900, t + 3800, t + 5700, t + 7600, t + 9500, t + 11400, t + 11500}),
            std::vector<int>{7});
  // Six quick taps, a pause of two seconds, then six more: not yet.
  EXPECT_TRUE(opening({t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 2005, t + 2006, t + 2007, t + 2008, t + 2009,
                       t + 2010})
                  .empty());
  // Fourteen quick taps open it twice.
  std::vector<int64_t> quick;
  // Taps 100 ms apart open the page on the 7th and the 14th, because each opening resets the
  // count.
  for (int i = 0; i < 14; ++i) quick.push_back(t + i * 100);
  EXPECT_EQ(opening(quick), (std::vector<int>{7, 14}));
}
