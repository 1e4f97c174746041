// The template store's documents: the legacy key's move, unreadable
// documents kept aside, and a save that reads back.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "templates/template_rows.h"
#include "templates/template_service.h"
#include "tree/tree_keys.h"

namespace tamlo::templates {
namespace {

// Every test gets a fresh in-memory store and a fake clock. The service's second argument is null.
class TemplateStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  TemplateService service{*prefs, nullptr, clock};

  // The encoded document of a templates root holding one folder with the given title.
  static std::string treeWith(const std::string& title) {
    auto root = makeTemplatesRoot();
    root->children.push_back(TodoNode::make("t1", title, true));
    return encodeTreeDocument(*root);
  }
};

// Loading while signed out finds no signed-out document, so it takes the legacy one. The legacy
// key is then moved and deleted.
TEST_F(TemplateStoreTest, LegacyDocumentMovesToTheFirstKeyLoaded) {
  prefs->setString(TemplateService::kLegacyKey, treeWith("Packing"));
  service.load(std::nullopt);
  ASSERT_EQ(service.root()->children.size(), 1u);
  EXPECT_EQ(service.root()->children[0]->text, "Packing");
  EXPECT_EQ(prefs->getString(TemplateService::kSignedOutKey), treeWith("Packing"));
  EXPECT_FALSE(prefs->containsKey(TemplateService::kLegacyKey));
  // A later sign-in starts empty: the legacy tree is not copied twice.
  service.load("u1");
  EXPECT_TRUE(service.root()->children.empty());
  EXPECT_EQ(service.root()->id, kTemplatesRootId);
}

// A user's own document is preferred, and the legacy document is left in place. "u2" has no
// document of its own, so it takes the legacy one, which removes it.
TEST_F(TemplateStoreTest, OwnDocumentWinsAndLegacyStaysUntilAKeyIsEmpty) {
  prefs->setString(TemplateService::keyFor("u1"), treeWith("Mine"));
  prefs->setString(TemplateService::kLegacyKey, treeWith("Old"));
  service.load("u1");
  EXPECT_EQ(service.root()->children.at(0)->text, "Mine");
  EXPECT_TRUE(prefs->containsKey(TemplateService::kLegacyKey));
  service.load("u2");
  EXPECT_EQ(service.root()->children.at(0)->text, "Old");
  EXPECT_FALSE(prefs->containsKey(TemplateService::kLegacyKey));
}

// Each input fails in a different way: not JSON, not an object, an id of the wrong type, a flag of
// the wrong type.
TEST_F(TemplateStoreTest, UnreadableDocumentIsKeptAsideAndAFreshTreeUsed) {
  for (const std::string bad :
       {"not json", "[1,2]", R"({"id":5})", R"({"id":"x","text":"t","isList":"yes"})"}) {
    SCOPED_TRACE(bad);
    const std::string key = TemplateService::keyFor("u1");
    prefs->setString(key, bad);
    // Advancing the clock gives each round a distinct copy key, since the key ends in the current
    // time.
    clock.advance(1);
    service.load("u1");
    EXPECT_TRUE(service.root()->children.empty());
    EXPECT_EQ(service.root()->id, kTemplatesRootId);
    EXPECT_EQ(prefs->getString(key), bad);
    // The copy's key is the document key, the infix and the time of the load.
    const std::string copy = key + kUnreadableCopyInfix + std::to_string(clock.nowMs());
    EXPECT_EQ(prefs->getString(copy), bad);
    // The next save may overwrite: the copy keeps what was there.
    service.root()->children.push_back(TodoNode::make("n", "New", false));
    EXPECT_TRUE(service.save());
    EXPECT_EQ(prefs->getString(copy), bad);
    EXPECT_NE(prefs->getString(key), bad);
  }
}

// One save notifies each listener once and raises the generation. Reloading the same key reads
// back a tree equal to the one saved, trash bin included.
TEST_F(TemplateStoreTest, SaveWritesTheWholeTreeUnderTheCurrentKey) {
  service.load("u1");
  int notified = 0;
  ListenerSubscription sub(service, [&] { ++notified; });
  auto folder = TodoNode::make("f", "Trip", true);
  folder->children.push_back(TodoNode::make("c", "Passport", false, {.isDone = true, .themeIndex = 3}));
  service.root()->children.push_back(folder);
  service.root()->trashBin.push_back({TodoNode::make("gone", "Old", false), kTemplatesRootId, 1, 42});
  const auto generation = service.generation();
  EXPECT_TRUE(service.save());
  EXPECT_EQ(notified, 1);
  EXPECT_GT(service.generation(), generation);
  auto saved = service.root();
  // Loading the signed-out key in between shows the service really rereads the store.
  service.load(std::nullopt);
  EXPECT_TRUE(service.root()->children.empty());
  service.load("u1");
  EXPECT_EQ(*service.root(), *saved);
}

}  // namespace
}  // namespace tamlo::templates
