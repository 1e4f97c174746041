// The stand-in's parser of query strings and tokens, without a database.
#include <gtest/gtest.h>

#include "jwt.h"
#include "query.h"

namespace tamlo::server {
namespace {

// Follows the server's own order: the raw query is first split into decoded key/value pairs, and
// the pairs are parsed only if that split succeeds. A failed split returns nullopt and leaves
// error unset.
std::optional<QueryParams> parse(const std::string& query, RequestError& error) {
  const auto pairs = splitQuery(query);
  if (!pairs) return std::nullopt;
  return parseQuery(*pairs, error);
}

TEST(QueryParser, LogicTreesKeepQuotedValuesWhole) {
  RequestError error;
  // Inside or=(...) the decoded %22 quotes shield commas and parentheses. So "a,b)" stays one
  // value and "y)z" one element of the in-list. Without quote handling, the first closing
  // parenthesis would end the tree early.
  const auto q = parse("or=(text.eq.%22a%2Cb)%22,and(id.in.(x,%22y)z%22),is_done.is.null))", error);
  ASSERT_TRUE(q) << error.message;
  ASSERT_EQ(q->conditions.size(), 1u);
  const Condition& tree = q->conditions[0];
  ASSERT_EQ(tree.kind, Condition::Kind::Or);
  ASSERT_EQ(tree.children.size(), 2u);
  EXPECT_EQ(tree.children[0].filter.value, "a,b)");
  const Condition& inner = tree.children[1];
  ASSERT_EQ(inner.kind, Condition::Kind::And);
  EXPECT_EQ(inner.children[0].filter.values, (std::vector<std::string>{"x", "y)z"}));
  EXPECT_EQ(inner.children[1].filter.op, "is");
}

TEST(QueryParser, TopLevelValuesAreTakenAsTheyAre) {
  RequestError error;
  // At top level a value is not quote-parsed, so the quotes, comma and parentheses come back
  // verbatim. not.is.null sets negated instead of changing op, and %7B/%7D decode to braces.
  const auto q = parse("text=eq.%22quoted%22%2C(x)&due_at=not.is.null&platforms=cs.%7Blinux%7D", error);
  ASSERT_TRUE(q) << error.message;
  EXPECT_EQ(q->conditions[0].filter.value, "\"quoted\",(x)");
  EXPECT_TRUE(q->conditions[1].negated);
  EXPECT_EQ(q->conditions[2].filter.value, "{linux}");
}

TEST(QueryParser, SelectOrderAndPaging) {
  RequestError error;
  // created_at.desc.nullslast gives descending with nullsFirst set to false; the bare id after the
  // comma is a second order term with default settings.
  const auto q = parse(
      "select=*,shared_lists(list_id,owner_id)&order=created_at.desc.nullslast,id&limit=10&offset=20", error);
  ASSERT_TRUE(q) << error.message;
  EXPECT_EQ(q->select.columns, std::vector<std::string>{"*"});
  ASSERT_EQ(q->select.embeds.size(), 1u);
  EXPECT_EQ(q->select.embeds[0].columns, (std::vector<std::string>{"list_id", "owner_id"}));
  ASSERT_EQ(q->order.size(), 2u);
  EXPECT_TRUE(q->order[0].descending);
  EXPECT_EQ(q->order[0].nullsFirst, std::optional<bool>(false));
  EXPECT_EQ(*q->limit, 10);
  EXPECT_EQ(*q->offset, 20);
}

TEST(QueryParser, RejectsMalformedInput) {
  // Each entry breaks one rule: stray punctuation in select, an unknown direction, a negative
  // limit, an operator with no value, an unknown operator, unbalanced parentheses or quotes, a
  // space in a column name, an empty group, a non-boolean is value, text after a list, an embed
  // inside an embed, a bad percent escape, or a very deep logic tree.
  const char* bad[] = {
      "select=id;drop",
      "order=id.sideways",
      "limit=-1",
      "id=like",
      "id=zz.1",
      "or=(id.eq.1",
      "or=(id.eq.\"x)",
      "id=in.(a,b",
      "x%20y=eq.1",
      "or=()",
      "text=is.maybe",
      "id=in.(a)junk",
      "select=a(b(c))",
      "%zz=eq.1",
      "or=(and(and(and(and(and(and(and(and(and(and(and(and(and(and(and(and(and(id.eq.1)))))))))))))))))",
  };
  for (const char* query : bad) {
    // A fresh RequestError for each query keeps one case's message out of another case's failure
    // output.
    RequestError error;
    EXPECT_FALSE(parse(query, error)) << query;
  }
}

TEST(Jwt, VerifiesSignatureExpiryAndRole) {
  const std::string secret(40, 'k');
  // A fixed clock makes expiry exact: exp at now + 60 passes, while exp at now - 1 is Expired.
  const std::int64_t now = 1'700'000'000;
  auto token = [&](nlohmann::json claims) { return signJwt(claims, secret); };
  EXPECT_TRUE(
      verifyJwt(token({{"role", "authenticated"}, {"sub", "u"}, {"exp", now + 60}}), secret, now).token);
  // The role key made by deriveRoleKey passes the same check as a user token signed with the
  // secret.
  EXPECT_TRUE(verifyJwt(deriveRoleKey("anon", secret), secret, now).token);

  EXPECT_EQ(verifyJwt(token({{"role", "authenticated"}, {"sub", "u"}, {"exp", now - 1}}), secret, now).error,
            JwtError::Expired);
  // A token signed with a different 40-character key is reported as BadSignature.
  EXPECT_EQ(verifyJwt(signJwt({{"role", "anon"}}, std::string(40, 'x')), secret, now).error,
            JwtError::BadSignature);
  // No subject, or a role the database must never take on.
  EXPECT_EQ(verifyJwt(token({{"role", "authenticated"}}), secret, now).error, JwtError::BadClaims);
  EXPECT_EQ(verifyJwt(token({{"role", "postgres"}, {"sub", "u"}}), secret, now).error, JwtError::BadClaims);
  // An unsigned token ("alg":"none") is refused.
  const std::string unsigned_ =
      base64UrlEncode(R"({"alg":"none"})") + "." + base64UrlEncode(R"({"role":"service_role"})") + ".";
  EXPECT_FALSE(verifyJwt(unsigned_, secret, now).token);
  EXPECT_FALSE(verifyJwt("not-a-token", secret, now).token);
  // Odd headers are refusals, not exceptions.
  for (const char* head : {R"({"alg":1})", R"({"alg":null})", R"([1])", R"("x")"}) {
    // The third segment is well-formed base64url, so the refusal has to come from the malformed
    // header, and must be a result rather than a thrown exception.
    const std::string t = base64UrlEncode(head) + "." + base64UrlEncode(R"({"role":"anon"})") + ".c2ln";
    EXPECT_FALSE(verifyJwt(t, secret, now).token) << head;
  }
}

}  // namespace
}  // namespace tamlo::server
