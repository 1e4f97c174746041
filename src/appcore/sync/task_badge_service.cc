/*
 * Computes and keeps per-task mail, unread-mail and attachment counts for the signed-in user.
 * refresh reads the user id, and compute pages through the backend's mail and attachment rows plus
 * any separate read marks to build a fresh map, which replaces badges_. Each change to badges_
 * goes through changed, or through update for single tasks, which notifies listeners and writes
 * the whole map to the preference store. loadCache fills the map back from that stored text. The
 * local apply methods adjust one task's counts between refreshes.
 */
#include "sync/task_badge_service.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/log.h"
#include "platform/preference_store.h"
#include "sync/sync_paging.h"

namespace tamlo {

namespace {

// Missing, non-integer or out-of-range counts read as 0, so a damaged cache entry degrades to
// zeros.
int64_t intOrZero(const nlohmann::json& value) {
  return value.is_number_integer() ? value.get<int64_t>() : 0;
}

// The task id of a row; anything but a text is a fault of the whole answer.
std::string taskIdOf(const nlohmann::ordered_json& row) {
  // Throwing here aborts compute, so refresh keeps the previous map rather than storing counts
  // under a wrong key.
  auto it = row.find("task_id");
  if (it == row.end() || !it->is_string()) throw std::runtime_error("task_id is not a text");
  return it->get<std::string>();
}

}  // namespace

TaskBadges TaskBadges::fromJson(const nlohmann::json& value) {
  // Fewer than three entries or a non-list gives all-zero badges rather than failing the whole
  // cache load.
  if (!value.is_array() || value.size() < 3) return {};
  return {intOrZero(value[0]), intOrZero(value[1]), intOrZero(value[2])};
}

std::string TaskBadges::toString() const {
  return "TaskBadges(mail: " + std::to_string(mailUnread) + "/" + std::to_string(mailTotal) +
         ", att: " + std::to_string(attachments) + ")";
}

TaskBadgeService::TaskBadgeService(std::shared_ptr<platform::PreferenceStore> store,
                                   platform::backend::RestClient* rest,
                                   std::function<std::optional<std::string>()> userId)
    : store_(std::move(store)), rest_(rest), userId_(std::move(userId)) {}

TaskBadges TaskBadgeService::badgesFor(const std::string& taskId) const {
  auto it = badges_.find(taskId);
  return it == badges_.end() ? TaskBadges{} : it->second;
}

void TaskBadgeService::changed() {
  notifyListeners();
  // The stored form maps each task id to [total, unread, attachments], the layout fromJson reads
  // back.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [id, badges] : badges_) object[id] = badges.toJson();
  if (!store_->setString(kCacheKey, object.dump())) log::line("badges", "saveCache failed: not written");
}

void TaskBadgeService::update(const std::string& taskId, const std::function<void(TaskBadges&)>& change) {
  // A task without an entry starts from zeros, so any local change creates its entry.
  TaskBadges badges = badgesFor(taskId);
  change(badges);
  badges_[taskId] = badges;
  changed();
}

platform::Task<TaskBadgeService::BadgeMap> TaskBadgeService::compute(std::string userId) {
  using platform::backend::BoundQuery;
  platform::backend::RestClient& rest = *rest_;
  auto mails =
      sync::fetchAllPages(sync::pagesOf([&rest, userId] {
                            BoundQuery q = rest.from("task_mails");
                            q.select("id,task_id,read_at").eq("user_id", userId).isFalse("is_deleted");
                            return q;
                          }),
                          "task_mails-badges");
  auto files = sync::fetchAllPages(sync::pagesOf([&rest, userId] {
                                     BoundQuery q = rest.from("task_attachments");
                                     q.select("id,task_id").eq("user_id", userId);
                                     return q;
                                   }),
                                   "task_attachments-badges");
  // Both page fetches are started before either is awaited, so the mail and attachment queries run
  // side by side.
  platform::Completion<sync::WireRows> mailRows = platform::start(std::move(mails));
  platform::Completion<sync::WireRows> fileRows = platform::start(std::move(files));
  const sync::WireRows mailList = co_await mailRows;
  const sync::WireRows fileList = co_await fileRows;

  // Stays empty when the read-mark query fails. Unread is then judged by each mail's read_at
  // instead.
  std::optional<std::set<std::string>> readMarks;
  try {
    sync::PageFetch markPages = sync::pagesOf([&rest, userId] {
      BoundQuery q = rest.from("task_mail_reads");
      q.select("mail_id").eq("user_id", userId);
      return q;
    });
    auto marksRead = sync::fetchAllPages(std::move(markPages), "task_mail_reads", "mail_id");
    const sync::WireRows marks = co_await std::move(marksRead);
    readMarks.emplace();
    for (const auto& row : marks) {
      auto it = row.find("mail_id");
      if (it != row.end() && it->is_string()) readMarks->insert(it->get<std::string>());
    }
  } catch (...) {
    log::line("badges", "mail reads unavailable, using read_at: ");
  }

  // Tasks without any mail or attachment row get no entry. badgesFor then reports zeros for them.
  BadgeMap computed;
  for (const auto& row : mailList) {
    TaskBadges& badges = computed[taskIdOf(row)];
    auto id = row.find("id");
    auto readAt = row.find("read_at");
    // With read marks, a mail is unread when its id is not a text or is not among the marks.
    // Without them, it is unread when read_at is absent or null.
    const bool unread =
        readMarks ? !(id != row.end() && id->is_string() && readMarks->count(id->get<std::string>()))
                  : (readAt == row.end() || readAt->is_null());
    ++badges.mailTotal;
    if (unread) ++badges.mailUnread;
  }
  for (const auto& row : fileList) ++computed[taskIdOf(row)].attachments;
  co_return computed;
}

platform::Task<TaskBadgeService::BadgeMap> TaskBadgeService::refresh() {
  platform::AliveToken alive = lifetime_.token();
  // Without a signed-in user or a backend client, nothing is fetched and the current map is
  // returned unchanged.
  const std::optional<std::string> userId = userId_ ? userId_() : std::nullopt;
  if (!userId || !rest_) co_return badges_;
  try {
    BadgeMap computed = co_await compute(*userId);
    // If the service went away during the fetch, the result is returned without touching its
    // members.
    if (!alive) co_return computed;
    badges_ = std::move(computed);
    changed();
  } catch (...) {
    log::line("badges", "refresh failed: " + describeError(std::current_exception()));
  }
  co_return badges_;
}

void TaskBadgeService::loadCache() {
  try {
    std::optional<std::string> text = store_->getString(kCacheKey);
    if (!text || text->empty()) return;
    nlohmann::json decoded = nlohmann::json::parse(*text);
    if (!decoded.is_object()) return;
    // The map is cleared only after the stored text parsed as an object. A failed parse keeps the
    // current counts.
    badges_.clear();
    for (const auto& [id, value] : decoded.items()) badges_[id] = TaskBadges::fromJson(value);
    // Only listeners are told. The store already holds this text, so nothing is written back.
    notifyListeners();
  } catch (...) {
    log::line("badges", "loadCache failed: " + describeError(std::current_exception()));
  }
}

void TaskBadgeService::clear() {
  badges_.clear();
  notifyListeners();
  // Removing the key keeps a later loadCache, for example after a sign-out, from bringing old
  // counts back.
  if (!store_->remove(kCacheKey)) log::line("badges", "clear failed: not removed");
}

void TaskBadgeService::applyLocalAttachmentDelta(int64_t change, const std::string& taskId) {
  // Clamped at zero: a count of 1 with change -3 becomes 0.
  update(taskId, [change](TaskBadges& b) { b.attachments = std::max<int64_t>(0, b.attachments + change); });
}

void TaskBadgeService::setAttachmentCount(int64_t count, const std::string& taskId) {
  // An equal count returns early, skipping the notification and the store write.
  if (badgesFor(taskId).attachments == count) return;
  update(taskId, [count](TaskBadges& b) { b.attachments = std::max<int64_t>(0, count); });
}

void TaskBadgeService::applyLocalMailDeleted(const std::string& taskId, bool wasUnread) {
  update(taskId, [wasUnread](TaskBadges& b) {
    b.mailTotal = std::max<int64_t>(0, b.mailTotal - 1);
    if (wasUnread) b.mailUnread = std::max<int64_t>(0, b.mailUnread - 1);
  });
}

void TaskBadgeService::applyLocalRead(bool read, const std::string& taskId) {
  update(taskId, [read](TaskBadges& b) {
    // Marking read never drops below zero. Marking unread raises total to at least unread, so
    // total 0 and unread 0 become 1 and 1.
    b.mailUnread = read ? std::max<int64_t>(0, b.mailUnread - 1) : b.mailUnread + 1;
    b.mailTotal = std::max(b.mailTotal, b.mailUnread);
  });
}

void TaskBadgeService::removeTask(const std::string& taskId) {
  // Notifies and saves only when an entry was actually removed.
  if (badges_.erase(taskId) == 0) return;
  changed();
}

}  // namespace tamlo
