// Names other people see are stored without direction controls, whichever
// road writes them: a profile's display name, a team's name, a list's title.
// Task texts and letters of right-to-left scripts stay as written.
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

// Reuses RestTest unchanged, so each test gets its `user` and the request helpers from that
// fixture.
class NameDirection : public RestTest {};

std::string storedText(const std::string& sql, const std::string& id) {
  const auto rows = adminSql(sql, {id});
  return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "<none>";
}

TEST_F(NameDirection, NamesLoseDirectionControlsOnEveryWrite) {
  const struct {
    const char* what;
    std::string written;
    std::string stored;
  } cases[] = {
      {"override", "\u202Emoc.knab-yruoy@ttam", "moc.knab-yruoy@ttam"},
      {"embeddings and marks", "\u202Aa\u202Bb\u202C\u200Ec\u200F\u061C", "abc"},
      {"isolates", "\u2066Team\u2069 \u2067B\u2068C\u2069", "Team BC"},
      {"right-to-left letters stay", "צוות ١٢٣", "צוות ١٢٣"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same profile is patched in every case, so each case overwrites the last one's name; the
    // read right after checks it before the next case replaces it.
    ASSERT_EQ(patch("profiles?id=eq." + user.id, {{"display_name", c.written}}, user).status, 200);
    EXPECT_EQ(storedText("select display_name from public.profiles where id = $1", user.id), c.stored);

    const std::string team = createTeam(user, {});
    ASSERT_EQ(patch("teams?id=eq." + team, {{"name", c.written}}, user).status, 200);
    EXPECT_EQ(storedText("select name from public.teams where id = $1", team), c.stored);

    // Fresh ids per case keep the list and task of one iteration from colliding with rows left by
    // an earlier one.
    const std::string list = randomId("list"), task = randomId("task");
    ASSERT_EQ(post("todos", nlohmann::json::array({todo(list, {{"text", c.written}, {"is_list", true}}),
                                                   todo(task, {{"text", c.written}, {"parent_id", list}})}))
                  .status,
              201);
    EXPECT_EQ(storedText("select text from public.todos where id = $1", list), c.stored);
    // The task receives exactly the same input as the list above it, yet must keep its direction
    // controls, while the list's title loses them.
    EXPECT_EQ(storedText("select text from public.todos where id = $1", task), c.written)
        << "a task's own text is the writer's";
  }
}

}  // namespace
}  // namespace tamlo::server::testing
