// The stand-in's realtime endpoint as its clients see it: joins and their
// replies, filters, rights per role, large rows, rejoins, token refresh,
// heartbeats, commit order, one user's backlog beside another's changes, and
// stalled sockets.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <set>

#include "jwt.h"
#include "request_context.h"
#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"
#include "server/realtime/realtime_client.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::json;

json todosOf(const std::string& userId) {
  return json::array(
      {{{"event", "*"}, {"schema", "public"}, {"table", "todos"}, {"filter", "user_id=eq." + userId}}});
}

json everything() {
  return json::array({{{"event", "*"}, {"schema", "public"}, {"table", "todos"}},
                      {{"event", "*"}, {"schema", "public"}, {"table", "todo_notes"}}});
}

json todo(const std::string& userId, const std::string& id, json extra = json::object()) {
  json row = {{"user_id", userId}, {"id", id}, {"parent_id", "root"}, {"text", "Task " + id}};
  row.update(extra);
  return row;
}

// `base` is taken by value, so the caller's object stays untouched. Keys in `extra` overwrite the
// same keys in the copy.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

// Deletes through the REST endpoint with an id filter under the user's own token. The server's row
// rights decide which row matches. Callers expect 204.
Reply removeTodo(const std::string& id, const std::string& token) {
  RequestOptions options;
  options.token = token;
  return request("DELETE", "/rest/v1/todos?id=eq." + id, {}, options);
}

// "return=minimal" means a successful insert answers 201 with no body, which is the status every
// caller checks.
Reply post(const std::string& table, const json& rows, const std::string& token) {
  RequestOptions options;
  options.token = token;
  // With an empty token the request is sent with the service key instead. The markers use this to
  // insert rows for several different users in one request.
  if (token.empty()) options.apikey = serviceKey();
  options.prefer = "return=minimal";
  return request("POST", "/rest/v1/" + table, rows.dump(), options);
}

// Connects and joins in one step. It uses EXPECT instead of ASSERT because gtest's ASSERT macros
// only work in functions returning void. On failure the client is still returned, and the caller's
// later waits simply time out.
std::unique_ptr<RealtimeClient> joined(const std::string& topic, const json& changes,
                                       const std::string& token, const std::string& url = backendUrl()) {
  auto client = std::make_unique<RealtimeClient>();
  EXPECT_TRUE(client->connect(url, anonKey()));
  const auto reply = client->join(topic, changes, token);
  // The reply may be empty, so the message prints its dump or "no reply" to show which join
  // failed.
  EXPECT_TRUE(reply && (*reply)["payload"]["status"] == "ok") << (reply ? reply->dump() : "no reply");
  return client;
}

// Waits, up to take's default, for the system frame the server sends once a join's
// postgres_changes are set up. Frames received before it stay queued for later calls, so a test
// can wait for this without losing changes.
bool subscribed(RealtimeClient& client, const std::string& topic) {
  return client
      .take([&](const json& f) {
        return f["topic"] == topic && f["event"] == "system" && f["payload"]["status"] == "ok" &&
               f["payload"]["message"] == "Subscribed to PostgreSQL";
      })
      .has_value();
}

// Signs a token with the claims of a logged-in user whose expiry is `lifetime` seconds from now. A
// negative lifetime gives an already expired token: -10 sets exp to now - 10. The random
// session_id makes every token distinct.
std::string tokenFor(const TestUser& user, std::int64_t lifetime) {
  const std::int64_t now = unixSeconds();
  return signJwt({{"sub", user.id},
                  {"role", "authenticated"},
                  {"aud", "authenticated"},
                  {"iat", now},
                  {"exp", now + lifetime},
                  {"session_id", randomId("s")}},
                 jwtSecret());
}

// One socket, one join with a filtered and an unfiltered binding. The test then checks the join
// reply, the system frame, a heartbeat, and the insert and delete frames of the filtered binding.
TEST(Realtime, JoinAnswersTheBindingsAndDeliversMatchingChanges) {
  REQUIRE_BACKEND();
  const TestUser me = createUser(), other = createUser();
  RealtimeClient client;
  ASSERT_TRUE(client.connect(backendUrl(), anonKey()));
  const std::string topic = "realtime:velkanstrom_tamlo_sync_" + me.id;
  const json changes = {
      {{"event", "*"}, {"schema", "public"}, {"table", "todos"}, {"filter", "user_id=eq." + me.id}},
      {{"event", "INSERT"}, {"schema", "public"}, {"table", "todo_trash"}}};
  const auto reply = client.join(topic, changes, me.token);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["payload"]["status"], "ok");
  // The reply echoes the bindings in the order sent, each with a server-given id. The binding sent
  // without a filter comes back with no "filter" key at all.
  const json bound = (*reply)["payload"]["response"]["postgres_changes"];
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0]["filter"], "user_id=eq." + me.id);
  EXPECT_EQ(bound[1]["event"], "INSERT");
  EXPECT_FALSE(bound[1].contains("filter"));
  const auto system = client.take([](const json& f) { return f["event"] == "system"; });
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)["payload"], json({{"status", "ok"},
                                        {"message", "Subscribed to PostgreSQL"},
                                        {"extension", "postgres_changes"},
                                        {"channel", "velkanstrom_tamlo_sync_" + me.id}}));

  // A heartbeat goes on the "phoenix" topic and is answered under the same ref, which is how take
  // finds it among the other frames.
  client.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "hb"}});
  const auto beat = client.take([](const json& f) { return f["ref"] == "hb"; });
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["payload"]["status"], "ok");

  // Another user's row first: the filter holds it back, so the next change is mine.
  ASSERT_EQ(post("todos", json::array({todo(other.id, "theirs")}), other.token).status, 201);
  // The `other` user's row, posted just before, does not match my filter. So the next change on my
  // topic must be this row.
  ASSERT_EQ(post("todos", json::array({todo(me.id, "mine", {{"device_id", "dev-1"}})}), me.token).status,
            201);
  const auto change = client.nextChange(topic);
  ASSERT_TRUE(change);
  const json& data = (*change)["payload"]["data"];
  EXPECT_EQ((*change)["payload"]["ids"], json::array({bound[0]["id"]}));
  EXPECT_EQ(data["type"], "INSERT");
  EXPECT_EQ(data["schema"], "public");
  EXPECT_EQ(data["table"], "todos");
  EXPECT_EQ(data["record"]["id"], "mine");
  EXPECT_EQ(data["record"]["device_id"], "dev-1");
  EXPECT_TRUE(data["errors"].is_null());
  // Only the length of commit_timestamp is checked, since its value depends on when the row
  // committed.
  EXPECT_EQ(data["commit_timestamp"].get<std::string>().size(), 24u);
  // "columns" lists each column's name and type. The check needs only one entry, updated_at, typed
  // timestamptz.
  EXPECT_TRUE(std::any_of(data["columns"].begin(), data["columns"].end(), [](const json& c) {
    return c["name"] == "updated_at" && c["type"] == "timestamptz";
  }));
  // The record carries the row as committed, with its final change stamp.
  const auto stored = adminSql(
      "select to_jsonb(t)->>'updated_at' from public.todos t where user_id = $1 and id = 'mine'", {me.id});
  // to_jsonb renders updated_at as text the same way the frame carries it. So equality here means
  // the frame holds the value stored at commit, not a stamp from before it.
  EXPECT_EQ(data["record"]["updated_at"], *stored.at(0).at(0));

  // Deleting under my own token must reach the same channel as a DELETE change.
  ASSERT_EQ(removeTodo("mine", me.token).status, 204);
  const auto deleted = client.nextChange(topic);
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)["payload"]["data"]["type"], "DELETE");
  // A delete has an empty record, and old_record holds exactly user_id and id, no other columns.
  EXPECT_EQ((*deleted)["payload"]["data"]["record"], json::object());
  EXPECT_EQ((*deleted)["payload"]["data"]["old_record"], json({{"user_id", me.id}, {"id", "mine"}}));
}

TEST(Realtime, RefusesJoinsItCannotServe) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  const json table = {{"event", "*"}, {"schema", "public"}, {"table", "todos"}};
  // Each case pairs a label for failure messages with bindings and a token the server must refuse.
  // They cover an unknown table, an unknown event, another schema, an unsupported filter operator,
  // a token whose last two characters were replaced, and a token that expired ten seconds ago.
  const struct {
    const char* name;
    json changes;
    std::string token;
  } cases[] = {
      {"unknown table", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "api_keys"}}}),
       me.token},
      {"unknown event", json::array({{{"event", "TRUNCATE"}, {"schema", "public"}, {"table", "todos"}}}),
       me.token},
      {"other schema", json::array({{{"event", "*"}, {"schema", "auth"}, {"table", "users"}}}), me.token},
      {"bad filter", json::array({with(table, {{"filter", "user_id=like.x"}})}), me.token},
      {"forged token", json::array({table}), me.token.substr(0, me.token.size() - 2) + "xx"},
      {"expired token", json::array({table}), tokenFor(me, -10)},
  };
  RealtimeClient client;
  ASSERT_TRUE(client.connect(backendUrl(), anonKey()));
  // Every case joins the same topic on one socket. Each refusal must therefore come back as an
  // error reply without closing the socket or blocking the next join.
  for (const auto& c : cases) {
    const auto reply = client.join("realtime:refused", c.changes, c.token);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ((*reply)["payload"]["status"], "error") << c.name;
  }
  // A wrong apikey is refused at the websocket upgrade itself, so connect returns false before any
  // join.
  RealtimeClient keyless;
  EXPECT_FALSE(keyless.connect(backendUrl(), "not-a-key"));
}

// Five users with different standing toward one team each join the same topic with everything().
// The set of changes each one receives is compared with what that role may read.
TEST(Realtime, DeliversOnlyWhatEachRoleMayRead) {
  REQUIRE_BACKEND();
  const TestUser owner = createUser(), admin = createUser(), member = createUser(), observer = createUser(),
                 stranger = createUser();
  const std::string team =
      createTeam(admin, {{owner.id, "member"}, {member.id, "member"}, {observer.id, "observer"}});
  const std::vector<const TestUser*> users = {&owner, &admin, &member, &observer, &stranger};
  std::vector<std::unique_ptr<RealtimeClient>> clients;
  // Every user joins on a socket of their own. The shared topic name does not let one user's
  // frames leak into another's.
  for (const auto* user : users) clients.push_back(joined("realtime:all", everything(), user->token));

  // Random ids keep these rows distinct from earlier runs against the same database.
  const std::string task = randomId("task"), open = randomId("note"), secret = randomId("note"),
                    personal = randomId("task");
  ASSERT_EQ(post("todos", json::array({todo(owner.id, task, {{"owner_team_id", team}})}), owner.token).status,
            201);
  ASSERT_EQ(post("todos", json::array({todo(owner.id, personal)}), owner.token).status, 201);
  const json note = {{"user_id", owner.id}, {"todo_id", task}, {"owner_team_id", team}, {"content", "[]"}};
  ASSERT_EQ(post("todo_notes", json::array({with(note, {{"id", open}})}), owner.token).status, 201);
  ASSERT_EQ(post("todo_notes", json::array({with(note, {{"id", secret}, {"is_private", true}})}), owner.token)
                .status,
            201);
  // Removing the team task adds a DELETE that each user who could read the task should also see.
  ASSERT_EQ(removeTodo(task, owner.token).status, 204);
  // One marker per user, last: everything a user may see has arrived before it.
  json markers = json::array();
  for (const auto* user : users) markers.push_back(todo(user->id, "marker-" + user->id));
  // All markers go in one request under the service key, after every other write. Because delivery
  // follows commit order, a user's marker arriving means every earlier change for that user has
  // arrived too.
  ASSERT_EQ(post("todos", markers, "").status, 201);

  const std::string all[] = {"INSERT " + task, "INSERT " + personal, "INSERT " + open, "INSERT " + secret,
                             "DELETE " + task};
  const std::set<std::string> team_sees = {all[0], all[2], all[4]};
  // Indexed like `users`. The owner sees all five changes. The admin and member see the team task,
  // its open note and the task's deletion, but not the private note or the personal task. The
  // observer sees the task and its deletion. The stranger sees nothing.
  const std::set<std::string> expected[] = {{all[0], all[1], all[2], all[3], all[4]},
                                            team_sees,
                                            team_sees,
                                            {all[0], all[4]},
                                            {}};  // observers: no notes
  // Reads each user's changes until that user's own marker and collects them as "TYPE id" strings.
  // A missing marker fails the test after nextChange's default wait.
  for (std::size_t u = 0; u < users.size(); ++u) {
    std::set<std::string> seen;
    for (;;) {
      const auto change = clients[u]->nextChange("realtime:all");
      ASSERT_TRUE(change) << "user " << u << " got no marker";
      const json& data = (*change)["payload"]["data"];
      // A DELETE carries its row only in old_record, so the id has to be read from there.
      const json& row = data["type"] == "DELETE" ? data["old_record"] : data["record"];
      if (row["id"] == "marker-" + users[u]->id) break;
      seen.insert(data["type"].get<std::string>() + " " + row["id"].get<std::string>());
    }
    EXPECT_EQ(seen, expected[u]) << "user " << u;
  }
}

// PATCHes one membership row by id under the given token. "return=minimal" makes success a 204
// with no body.
Reply patchMembership(const std::string& rowId, const json& values, const std::string& token) {
  RequestOptions options;
  options.token = token;
  options.prefer = "return=minimal";
  return request("PATCH", "/rest/v1/team_members?id=eq." + rowId, values.dump(), options);
}

// A role taken away or a removal reaches the member's own channel, and
// nobody else's: the rows name only the team, and only to that member.
TEST(Realtime, AMembershipChangeReachesOnlyThatMember) {
  REQUIRE_BACKEND();
  const TestUser admin = createUser(), me = createUser(), other = createUser();
  const std::string team = createTeam(admin, {{me.id, "member"}, {other.id, "member"}});
  // Reads the membership row's id straight from internal.team_members with admin SQL, looked up by
  // team and user on every call.
  const auto rowOf = [&](const TestUser& user) {
    return *adminSql("select id from internal.team_members where team_id = $1 and user_id = $2",
                     {team, user.id})
                .at(0)
                .at(0);
  };
  const std::string topic = "realtime:velkanstrom_tamlo_teams_" + me.id;
  // The member's own channel is filtered to rows whose user_id is mine.
  auto mine = joined(topic,
                     json::array({{{"event", "*"},
                                   {"schema", "public"},
                                   {"table", "team_membership_changes"},
                                   {"filter", "user_id=eq." + me.id}}}),
                     me.token);
  ASSERT_TRUE(subscribed(*mine, topic));
  // The other member joins with no filter, so only the server's rights keep my rows away from
  // them.
  auto theirs =
      joined("realtime:all",
             json::array({{{"event", "*"}, {"schema", "public"}, {"table", "team_membership_changes"}}}),
             other.token);
  ASSERT_TRUE(subscribed(*theirs, "realtime:all"));

  // Turning me into an observer must give one change whose record names only the team (id) and me
  // (user_id).
  ASSERT_EQ(patchMembership(rowOf(me), {{"role", "observer"}}, admin.token).status, 204);
  auto change = mine->nextChange(topic);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], team);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["user_id"], me.id);

  // The same role again is no change.
  ASSERT_EQ(patchMembership(rowOf(me), {{"role", "observer"}}, admin.token).status, 204);
  RequestOptions asAdmin;
  asAdmin.token = admin.token;
  // After the same-role patch, the admin deletes my membership. The next change on my channel is
  // an UPDATE naming the team, not a DELETE.
  ASSERT_EQ(request("DELETE", "/rest/v1/team_members?id=eq." + rowOf(me), {}, asAdmin).status, 204);
  change = mine->nextChange(topic);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["type"], "UPDATE");
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], team);

  // The other member's first change is their own: mine never reached them.
  ASSERT_EQ(patchMembership(rowOf(other), {{"role", "observer"}}, admin.token).status, 204);
  // Had either of my changes reached the other member, their first frame would carry my user_id
  // instead of theirs.
  change = theirs->nextChange("realtime:all");
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["user_id"], other.id);
  // Nobody writes the rows by hand.
  EXPECT_NE(
      post("team_membership_changes", json::array({{{"user_id", me.id}, {"id", team}}}), me.token).status,
      201);
}

// Checks that a note of over 300 KiB comes through as one intact change.
TEST(Realtime, LargeRowArrivesWhole) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  const std::string topic = "realtime:velkanstrom_tamlo_notes_" + me.id;
  auto client = joined(topic,
                       json::array({{{"event", "*"},
                                     {"schema", "public"},
                                     {"table", "todo_notes"},
                                     {"filter", "user_id=eq." + me.id}}}),
                       me.token);
  std::string content;
  // Appends numbered lines holding the multibyte characters ü and € until the text reaches 300
  // KiB. That makes the frame both large and non-ASCII, and the final check compares it byte for
  // byte.
  for (int i = 0; content.size() < 300 * 1024; ++i) content += "line " + std::to_string(i) + " ü€\n";
  ASSERT_EQ(post("todo_notes",
                 json::array({{{"user_id", me.id}, {"id", "big"}, {"todo_id", "t"}, {"content", content}}}),
                 me.token)
                .status,
            201);
  const auto change = client->nextChange(topic);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["content"], content);
}

TEST(Realtime, RejoinSubscribesAgain) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  const std::string topic = "realtime:velkanstrom_tamlo_sync_" + me.id;
  auto client = joined(topic, todosOf(me.id), me.token);
  ASSERT_TRUE(subscribed(*client, topic));
  // Leaving is answered under ref "leave", and a phx_close for the topic follows.
  client->send({{"topic", topic}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "leave"}});
  const auto left = client->take([](const json& f) { return f["ref"] == "leave"; });
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["payload"]["status"], "ok");
  EXPECT_TRUE(client->take([](const json& f) { return f["event"] == "phx_close"; }));
  // Joining the topic again after the leave must subscribe afresh.
  ASSERT_TRUE(client->join(topic, todosOf(me.id), me.token));
  EXPECT_TRUE(subscribed(*client, topic));
  // The same topic joined again on the same socket replaces the channel: one delivery, not two.
  ASSERT_TRUE(client->join(topic, todosOf(me.id), me.token));
  EXPECT_TRUE(subscribed(*client, topic));
  ASSERT_EQ(post("todos", json::array({todo(me.id, "a"), todo(me.id, "b")}), me.token).status, 201);
  // If the second join had added a channel instead of replacing it, "a" would arrive twice and the
  // second read would be "a" again instead of "b".
  const auto first = client->nextChange(topic), second = client->nextChange(topic);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["payload"]["data"]["record"]["id"], "a");
  EXPECT_EQ((*second)["payload"]["data"]["record"]["id"], "b");

  // A new socket after the old one went away.
  client.reset();
  // The old client is destroyed, which closes its socket. A fresh socket must be able to join the
  // same topic again.
  auto again = joined(topic, todosOf(me.id), me.token);
  EXPECT_TRUE(subscribed(*again, topic));
}

TEST(Realtime, RefreshedTokenKeepsTheChannelAndAnExpiredOneClosesIt) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  // Long enough that every join lands before it runs out on a loaded machine.
  const std::string shortLived = tokenFor(me, 3);
  // Two channels join with the 3-second token. Only "realtime:kept" gets a fresh token below, so
  // "realtime:left" is the one that must expire.
  auto client = joined("realtime:kept", todosOf(me.id), shortLived);
  const auto left = client->join("realtime:left", todosOf(me.id), shortLived);
  ASSERT_TRUE(left && (*left)["payload"]["status"] == "ok");
  // "realtime:bad" joins with a long-lived token. Its error below therefore comes only from the
  // malformed token sent to it later.
  const auto bad = client->join("realtime:bad", todosOf(me.id), me.token);
  ASSERT_TRUE(bad && (*bad)["payload"]["status"] == "ok");
  // access_token on a topic replaces that channel's token. Here the long-lived token keeps
  // "realtime:kept" open past the first token's expiry.
  client->send({{"topic", "realtime:kept"},
                {"event", "access_token"},
                {"payload", {{"access_token", me.token}}},
                {"ref", "r1"}});
  client->send({{"topic", "realtime:bad"},
                {"event", "access_token"},
                {"payload", {{"access_token", "x.y.z"}}},
                {"ref", "r2"}});
  const auto invalid = client->take([](const json& f) {
    return f["topic"] == "realtime:bad" && f["event"] == "system" && f["payload"]["status"] == "error";
  });
  ASSERT_TRUE(invalid);
  EXPECT_EQ((*invalid)["payload"]["extension"], "system");
  // Waits up to 8 s because the server only notices expiry after the 3-second lifetime runs out.
  const auto expired = client->take(
      [](const json& f) {
        return f["topic"] == "realtime:left" && f["event"] == "system" && f["payload"]["status"] == "error";
      },
      8000);
  ASSERT_TRUE(expired);
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // "Token has expired".
  EXPECT_EQ((*expired)["payload"]["message"].get<std::string>().rfind("Token has expired", 0), 0u);
  EXPECT_TRUE(
      client->take([](const json& f) { return f["topic"] == "realtime:left" && f["event"] == "phx_close"; }));

  // Posted after the expiry: only the refreshed channel should still deliver it.
  ASSERT_EQ(post("todos", json::array({todo(me.id, "after")}), me.token).status, 201);
  const auto change = client->nextChange("realtime:kept");
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], "after");
}

// Runs `sql` in its own transaction without committing it.
PGconn* openTransaction(const std::string& sql) {
  // Each call opens its own connection, so two transactions can be open at the same time.
  PGconn* conn = PQconnectdb(std::getenv("TAMLO_TEST_DATABASE_URL"));
  // Provisional stamps: the writers must not wait on each other's stamp lock.
  PQclear(PQexec(conn, "begin; select set_config('tamlo.stamp_at_commit', 'on', true);"));
  // The insert runs inside the open transaction and stays uncommitted, so commit() alone decides
  // the order in which the rows become visible.
  PGresult* r = PQexec(conn, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn);
  PQclear(r);
  return conn;
}

// Commits and closes the connection. The handle must not be used afterwards.
void commit(PGconn* conn) {
  PQclear(PQexec(conn, "commit"));
  PQfinish(conn);
}

TEST(Realtime, DeliversInCommitOrder) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  const std::string topic = "realtime:order";
  auto client = joined(topic, todosOf(me.id), me.token);
  // Builds one multi-row insert with one row per character. For example, "xy" gives values
  // ('<id>', 'x', 'root'),('<id>', 'y', 'root').
  const auto insert = [&](const std::string& ids) {
    std::string values;
    for (char id : ids) {
      values += std::string(values.empty() ? "" : ",") + "('" + me.id + "', '" + id + "', 'root')";
    }
    return "insert into public.todos (user_id, id, parent_id) values " + values;
  };
  // The first transaction inserts x and y before the second inserts z, but it commits last. The
  // expected order "zxy" therefore follows commit order, not insert order.
  PGconn* first = openTransaction(insert("xy"));
  PGconn* second = openTransaction(insert("z"));
  commit(second);
  commit(first);
  std::string order;
  for (int i = 0; i < 3; ++i) {
    const auto change = client->nextChange(topic);
    ASSERT_TRUE(change);
    order += (*change)["payload"]["data"]["record"]["id"].get<std::string>();
  }
  EXPECT_EQ(order, "zxy");
}

// `n` rows of `userId`'s, w1 … wn, written in one transaction.
void writeMany(const std::string& userId, int n) {
  // One statement builds the rows w1 through wn with generate_series, so all n rows commit
  // together in a single transaction.
  adminSql(
      "insert into public.todos (user_id, id, parent_id)"
      " select $1, 'w' || n, 'root' from generate_series(1, $2::int) n",
      {userId, std::to_string(n)});
}

TEST(Realtime, AnotherUsersBacklogNeverHoldsBackABystander) {
  REQUIRE_BACKEND();
  const TestUser writer = createUser(), bystander = createUser();
  // Two users on separate sockets, each filtered to their own rows.
  auto writing = joined("realtime:writer", todosOf(writer.id), writer.token);
  auto watching = joined("realtime:bystander", todosOf(bystander.id), bystander.token);
  ASSERT_TRUE(subscribed(*writing, "realtime:writer"));
  ASSERT_TRUE(subscribed(*watching, "realtime:bystander"));
  // Committed first, so in commit order all of it comes before the bystander's row.
  constexpr int kRows = 5000;
  // The 5000 rows commit before the bystander's row, so the bystander's change lies behind all of
  // them in commit order.
  writeMany(writer.id, kRows);
  const gint64 sent = g_get_monotonic_time();
  ASSERT_EQ(post("todos", json::array({todo(bystander.id, "mine")}), bystander.token).status, 201);
  // The wait may last 10 s so that a slow arrival still reaches the timing check below instead of
  // failing as "no change".
  const auto change = watching->nextChange("realtime:bystander", 10000);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], "mine");
  // Checking the writer's rows one by one ahead of it took several seconds.
  EXPECT_LT(g_get_monotonic_time() - sent, 3 * G_USEC_PER_SEC);

  // The writer still gets every change of its own, in order.
  for (int i = 1; i <= kRows; ++i) {
    // Each of the writer's changes must still arrive, numbered from w1 in order, each within 10 s.
    const auto own = writing->nextChange("realtime:writer", 10000);
    ASSERT_TRUE(own) << i;
    ASSERT_EQ((*own)["payload"]["data"]["record"]["id"], "w" + std::to_string(i));
  }
}

TEST(Realtime, AChannelTooFarBehindIsToldToJoinAgain) {
  REQUIRE_BACKEND();
  // A separate server whose channels may fall only 100 changes behind before they are dropped.
  OwnServer server({.settings = "realtime_backlog_changes = 100\n"});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const TestUser writer = createUser(), bystander = createUser();
  const std::string topic = "realtime:velkanstrom_tamlo_sync_" + writer.id;
  auto writing = joined(topic, todosOf(writer.id), writer.token, server.url());
  auto watching = joined("realtime:bystander", todosOf(bystander.id), bystander.token, server.url());
  ASSERT_TRUE(subscribed(*writing, topic));

  // 1000 rows against a backlog of 100 pushes the writer's channel past its limit.
  writeMany(writer.id, 1000);
  // The form Phoenix clients answer by joining again: a system error, then phx_error.
  const auto system = writing->take([&](const json& f) { return f["event"] == "system"; });
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)["payload"]["status"], "error");
  EXPECT_EQ((*system)["payload"]["extension"], "postgres_changes");
  EXPECT_EQ((*system)["payload"]["channel"], "velkanstrom_tamlo_sync_" + writer.id);
  // The phx_error carries the channel's join_ref, which the client uses to tell which join to
  // redo.
  const auto error = writing->take([&](const json& f) { return f["event"] == "phx_error"; });
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["topic"], topic);
  EXPECT_FALSE((*error)["join_ref"].is_null());
  // Nothing more comes for the dropped channel; the socket and the others go on.
  ASSERT_EQ(post("todos", json::array({todo(bystander.id, "mine")}), bystander.token).status, 201);
  ASSERT_TRUE(watching->nextChange("realtime:bystander"));
  // A wait of 0 ms only looks at frames already received, so this checks that nothing for the
  // dropped channel is queued.
  EXPECT_FALSE(writing->nextChange(topic, 0));
  EXPECT_FALSE(writing->closed());

  // Joined again, the writer's channel carries its changes as before.
  ASSERT_TRUE(writing->join(topic, todosOf(writer.id), writer.token));
  ASSERT_TRUE(subscribed(*writing, topic));
  ASSERT_EQ(post("todos", json::array({todo(writer.id, "again")}), writer.token).status, 201);
  const auto change = writing->nextChange(topic);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], "again");
}

TEST(Realtime, SilentAndStalledSocketsAreDropped) {
  REQUIRE_BACKEND();
  // A heartbeat time-out of 4 s, a 64 KiB send queue per socket, and a 1-second body deadline that
  // a long-lived socket outlasts.
  OwnServer server({.settings = "realtime_heartbeat_timeout_ms = 4000\nrealtime_queue_bytes = 65536\n"
                                "body_timeout_s = 1\n"});
  ASSERT_TRUE(server.started());
  const TestUser me = createUser();
  const std::string topic = "realtime:stall";
  // Joins from a socket with a tiny receive buffer that never reads, so the server's queue for it
  // fills up.
  const int stalled = stalledJoin(server.port(), anonKey(), topic, todosOf(me.id), me.token);
  ASSERT_GE(stalled, 0);
  auto healthy = joined(topic, todosOf(me.id), me.token, server.url());
  const gint64 joinedAt = g_get_monotonic_time();

  // The healthy client reads each change as it comes; the stalled one falls behind.
  const std::string filler(100 * 1024, 'x');
  UseServer use(server.url());
  for (int i = 0; i < 12; ++i) {
    const std::string id = "big" + std::to_string(i);
    ASSERT_EQ(post("todos", json::array({todo(me.id, id, {{"details", filler}})}), me.token).status, 201);
    const auto change = healthy->nextChange(topic);
    ASSERT_TRUE(change) << i;
    EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], id);
    // Heartbeats keep the healthy socket open meanwhile.
    healthy->send(
        {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", nullptr}});
  }
  // The stalled one was cut off for its queue, well before its heartbeat time-out.
  EXPECT_TRUE(closedWithin(stalled, 1));
  // The cut-off must come from the queue limit, well before the 4-second heartbeat time-out.
  EXPECT_LT(g_get_monotonic_time() - joinedAt, 4000 * 1000);
  close(stalled);

  // A socket that stops sending heartbeats is closed after the time-out,
  // however long ago its request's body deadline passed.
  EXPECT_FALSE(healthy->closed());
  // After the loop no more heartbeats are sent, so the healthy socket must close within the 10 s
  // wait. The 4-second time-out applies even though the 1-second body deadline passed long ago.
  EXPECT_TRUE(healthy->waitClosed(10000));
}

TEST(Realtime, SlowReadersTogetherAreCappedToo) {
  REQUIRE_BACKEND();
  // Each stalled socket stays far below its own bound; only their sum passes the server's.
  OwnServer server({.settings = "realtime_queue_bytes = 67108864\nrealtime_total_queue_bytes = 1048576\n"});
  ASSERT_TRUE(server.started());
  const TestUser me = createUser();
  const std::string topic = "realtime:crowd";
  const int first = stalledJoin(server.port(), anonKey(), topic, todosOf(me.id), me.token);
  const int second = stalledJoin(server.port(), anonKey(), topic, todosOf(me.id), me.token);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto healthy = joined(topic, todosOf(me.id), me.token, server.url());

  const std::string filler(100 * 1024, 'x');
  UseServer use(server.url());
  for (int i = 0; i < 12; ++i) {
    const std::string id = "crowd" + std::to_string(i);
    ASSERT_EQ(post("todos", json::array({todo(me.id, id, {{"details", filler}})}), me.token).status, 201);
    const auto change = healthy->nextChange(topic);
    ASSERT_TRUE(change) << i;
    EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], id);
  }
  // The server may pick either stalled socket to drop, so at least one closing is enough. If the
  // first has closed, the second is not checked.
  const bool firstClosed = closedWithin(first, 1);
  EXPECT_TRUE(firstClosed || closedWithin(second, 1));
  EXPECT_FALSE(healthy->closed());
  close(first);
  close(second);
}

// A heartbeat whose text is padded to about `size` bytes, for sending in fragments.
std::string paddedHeartbeat(const std::string& ref, std::size_t size) {
  // A heartbeat with an extra "pad" field of `size` x's, so the message is a few dozen bytes
  // longer than `size`.
  return R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":")" + ref + R"(","pad":")" +
         std::string(size, 'x') + R"("})";
}

bool answersHeartbeat(int fd, const std::string& ref) {
  // The third argument false makes parse return a discarded value instead of throwing. An empty
  // read (end or time-out) or a non-JSON frame therefore fails is_object.
  const json reply = json::parse(readTextFrame(fd), nullptr, false);
  return reply.is_object() && reply["ref"] == ref && reply["payload"]["status"] == "ok";
}

TEST(Realtime, UnfinishedMessagesAreCappedPerSocketAndPerAddress) {
  REQUIRE_BACKEND();
  // This test talks to the backend server's port directly, with raw sockets.
  const int port = portOf(backendUrl());
  // A message in fragments, a ping between them, under the cap: read whole.
  const int fd = rawWebsocket(port, anonKey(), "127.0.0.61");
  ASSERT_GE(fd, 0);
  const std::string beat = paddedHeartbeat("split", 100 * 1024);
  const std::size_t third = beat.size() / 3;
  // A non-final text frame, a ping, a continuation, then a final continuation. A control frame may
  // come between fragments. The last piece starts at 2 * third and takes whatever remains after
  // integer division.
  ASSERT_TRUE(sendAll(fd, maskedFrame(1, false, beat.substr(0, third)) + maskedFrame(9, true, "p") +
                              maskedFrame(0, false, beat.substr(third, third)) +
                              maskedFrame(0, true, beat.substr(2 * third))));
  EXPECT_TRUE(answersHeartbeat(fd, "split"));
  // 64 KiB fragments that never finish: the socket ends once they pass the cap.
  const std::string chunk(64 * 1024, 'y');
  // Up to 65 unfinished 64 KiB fragments, about 4 MiB. Sending stops at the first failed send,
  // since the server may already have closed the socket.
  bool sent = sendAll(fd, maskedFrame(1, false, chunk));
  for (int i = 0; i < 64 && sent; ++i) sent = sendAll(fd, maskedFrame(0, false, chunk));
  EXPECT_TRUE(closedWithin(fd, 5));
  close(fd);

  // Unfinished messages under the socket's cap still share one cap per address.
  const std::string part = paddedHeartbeat("held", 120 * 1024);
  const std::string head = part.substr(0, part.size() - 2), tail = part.substr(part.size() - 2);
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(rawWebsocket(port, anonKey(), "127.0.0.62"));
    ASSERT_GE(held.back(), 0);
    ASSERT_TRUE(sendAll(held.back(), maskedFrame(1, false, head)));
  }
  const int over = rawWebsocket(port, anonKey(), "127.0.0.62");
  ASSERT_GE(over, 0);
  // The send's result is ignored because the server may close this socket while it is still
  // sending.
  sendAll(over, maskedFrame(1, false, head));
  EXPECT_TRUE(closedWithin(over, 5));
  close(over);
  // Another address is not held back by this one.
  const int elsewhere = rawWebsocket(port, anonKey(), "127.0.0.63");
  ASSERT_TRUE(sendAll(elsewhere, maskedFrame(1, false, head) + maskedFrame(0, true, tail)));
  EXPECT_TRUE(answersHeartbeat(elsewhere, "held"));
  close(elsewhere);
  // A finished message gives its share back.
  ASSERT_TRUE(sendAll(held[0], maskedFrame(0, true, tail)));
  EXPECT_TRUE(answersHeartbeat(held[0], "held"));
  const int after = rawWebsocket(port, anonKey(), "127.0.0.62");
  ASSERT_TRUE(sendAll(after, maskedFrame(1, false, head) + maskedFrame(0, true, tail)));
  EXPECT_TRUE(answersHeartbeat(after, "held"));
  close(after);
  for (const int h : held) close(h);
}

// Runs its tests once per protocol version given by INSTANTIATE_TEST_SUITE_P.
class RealtimeVersion : public ::testing::TestWithParam<const char*> {};

// The client asks for its frames' form when it connects; every answer and
// change comes back in that form (the client's helper refuses any other).
TEST_P(RealtimeVersion, JoinDeliveryHeartbeatAndLeaveSpeakTheClientsVersion) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  RealtimeClient client;
  // The parameter is passed to connect as vsn and picks the frame form for the whole socket.
  ASSERT_TRUE(client.connect(backendUrl(), anonKey(), GetParam()));
  const std::string topic = "realtime:vsn_" + me.id;
  const auto reply = client.join(topic, todosOf(me.id), me.token);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["payload"]["status"], "ok");
  // A join's reply carries its own ref as join_ref.
  EXPECT_EQ((*reply)["join_ref"], (*reply)["ref"]);
  ASSERT_TRUE(subscribed(client, topic));

  client.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "hb"}});
  const auto beat = client.take([](const json& f) { return f["ref"] == "hb"; });
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["payload"]["status"], "ok");

  ASSERT_EQ(post("todos", json::array({todo(me.id, "v")}), me.token).status, 201);
  const auto change = client.nextChange(topic);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["type"], "INSERT");
  EXPECT_EQ((*change)["payload"]["data"]["record"]["id"], "v");

  // The leave names the join it ends through join_ref.
  client.send({{"topic", topic},
               {"event", "phx_leave"},
               {"payload", json::object()},
               {"ref", "bye"},
               {"join_ref", (*reply)["ref"]}});
  const auto left = client.take([](const json& f) { return f["ref"] == "bye"; });
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["payload"]["status"], "ok");
  EXPECT_TRUE(client.take([&](const json& f) { return f["event"] == "phx_close" && f["topic"] == topic; }));
  // A wait of 0 ms checks only frames already received. Any frame that arrived in the wrong form
  // would be kept under "unexpected".
  const auto unexpected = client.take([](const json& f) { return f.contains("unexpected"); }, 0);
  // gtest builds the streamed message only when the expectation fails, which is exactly when
  // `unexpected` holds a frame to dump.
  EXPECT_FALSE(unexpected) << unexpected->dump();
}

// A socket holds a bounded number of channels; a rejoin or a join after a
// leave still passes.
TEST_P(RealtimeVersion, ChannelsPerSocketAreCapped) {
  REQUIRE_BACKEND();
  const TestUser me = createUser();
  RealtimeClient client;
  ASSERT_TRUE(client.connect(backendUrl(), anonKey(), GetParam()));
  // A hundred channels with empty bindings fill the socket up to its limit.
  for (int i = 0; i < 100; ++i) {
    const auto reply = client.join("realtime:c" + std::to_string(i), json::array(), me.token);
    ASSERT_TRUE(reply && (*reply)["payload"]["status"] == "ok") << i;
  }
  const auto refused = client.join("realtime:c100", json::array(), me.token);
  ASSERT_TRUE(refused);
  // The 101st join gets exactly this error payload.
  EXPECT_EQ((*refused)["payload"],
            json({{"status", "error"}, {"response", {{"reason", "Too many channels"}}}}));
  // Joining an existing topic replaces its channel, so it passes even at the limit.
  const auto rejoined = client.join("realtime:c5", json::array(), me.token);
  EXPECT_TRUE(rejoined && (*rejoined)["payload"]["status"] == "ok");
  client.send(
      {{"topic", "realtime:c5"}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "bye"}});
  ASSERT_TRUE(client.take([](const json& f) { return f["ref"] == "bye"; }));
  // The leave freed one slot, so the join refused before now passes.
  const auto after = client.join("realtime:c100", json::array(), me.token);
  EXPECT_TRUE(after && (*after)["payload"]["status"] == "ok");
}

// Names the instances by the version's first character: "1.0.0" becomes V1 and any other value
// becomes V2.
INSTANTIATE_TEST_SUITE_P(Versions, RealtimeVersion, ::testing::Values("1.0.0", "2.0.0"),
                         [](const auto& info) { return info.param[0] == '1' ? "V1" : "V2"; });

TEST(Realtime, AnUnknownProtocolVersionIsRefused) {
  REQUIRE_BACKEND();
  RealtimeClient client;
  // An unsupported vsn is refused at connect, before any join.
  EXPECT_FALSE(client.connect(backendUrl(), anonKey(), "9.0.0"));
}

}  // namespace
}  // namespace tamlo::server::testing
