/*
 * Checks that a template copy is placed in the target root and deep-copied with the caller's
 * title, colour and owner, while the template itself stays unchanged. insertTemplateCopy takes the
 * root, the template, a TemplateUse and an optional per-node callback, which both tests pass as
 * nullptr or as an owner setter.
 */
#include "templates_pane/use_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tree_builders.h"

namespace tamlo::templates_pane {
namespace {

using tamlo::testing::builders::childIds;
using tamlo::testing::builders::Ids;
using tamlo::testing::builders::list;
using tamlo::testing::builders::task;

TEST(TemplateUse, InsertsAtTopOrBeforeTheFirstTaskOrDoneList) {
  auto root = makeEmptyRoot();
  root->children = {list("A"), task("B"), list("C", {}, true)};
  const auto tmpl = list("T");
  // Without atTop the copy lands after A and just before B, the first task; C stays behind it.
  auto copy = insertTemplateCopy(*root, *tmpl, {.title = "Mid"}, nullptr);
  EXPECT_EQ(childIds(*root), (Ids{"A", copy->id, "B", "C"}));
  auto top = insertTemplateCopy(*root, *tmpl, {.title = "Top", .atTop = true}, nullptr);
  EXPECT_EQ(root->children.front(), top);
  auto only = makeEmptyRoot();
  only->children = {list("open")};
  // The only child is a list, so nothing comes before the copy and it goes to the end.
  insertTemplateCopy(*only, *tmpl, {.title = "End"}, nullptr);
  EXPECT_EQ(only->children.back()->text, "End");
}

TEST(TemplateUse, DeepCopyTakesOwnerEverywhereAndColoursOnlyListsThroughLists) {
  const auto tmpl = list("T", {list("sub", {task("deep", {.themeIndex = 7})}), task("t", {.themeIndex = 3})});
  tmpl->children[0]->themeIndex = 1;
  auto root = makeEmptyRoot();
  const TemplateUse use{
      .title = "Copy", .themeIndex = 9, .colorTop = 0xFF112233, .colorBottom = std::nullopt};
  // The callback runs on every copied node, since all four checks below see the team owner it
  // sets.
  auto copy = insertTemplateCopy(*root, *tmpl, use, [](TodoNodePtr n) {
    n->ownerTeamId = "team";
    n->ownerIsExplicit = true;
    return n;
  });
  EXPECT_EQ(copy->text, "Copy");
  EXPECT_NE(copy->id, "T");
  const auto& sub = copy->children[0];
  const auto& deep = sub->children[0];
  const auto& t = copy->children[1];
  EXPECT_EQ(copy->themeIndex, 9);
  EXPECT_EQ(sub->themeIndex, 9);
  EXPECT_EQ(sub->customColorTop, 0xFF112233u);
  // Tasks keep their own theme index (3 and 7, even inside the copied sub-list) and get no custom
  // colour; only the copy and its lists take 9 and the top colour.
  EXPECT_EQ(t->themeIndex, 3);
  EXPECT_EQ(deep->themeIndex, 7);
  EXPECT_FALSE(t->customColorTop);
  for (const auto* n : {copy.get(), sub.get(), deep.get(), t.get()}) EXPECT_EQ(n->ownerTeamId, "team");
  EXPECT_EQ(tmpl->children[0]->themeIndex, 1);  // the template stays as it was
}

}  // namespace
}  // namespace tamlo::templates_pane
