// The access matrix on the stand-in's own database: the same rules a hosted
// project applies, proven in plain SQL without HTTP.
#include "access_matrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tamlo::hosted_test {
namespace {

class AccessMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("TAMLO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') {
      GTEST_SKIP() << "TAMLO_TEST_DATABASE_URL is not set: run under scripts/lib/throwaway_backend.sh";
    }
    conn.reset(PQconnectdb(url));
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  }

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn{nullptr, &PQfinish};
};

std::string lines(const std::vector<std::string>& failures) {
  std::string text;
  for (const auto& f : failures) text += "  " + f + "\n";
  return text;
}

TEST_F(AccessMatrix, EveryRoleDoesWhatItsRulesAllow) {
  const auto failures = runAccessMatrix(conn.get());
  EXPECT_TRUE(failures.empty()) << lines(failures);
  // Nothing of the run stays behind in the shared database.
  EXPECT_EQ(PQtransactionStatus(conn.get()), PQTRANS_IDLE);
  PGresult* r = PQexec(conn.get(), "select count(*) from auth.users where email like '%@matrix.test'");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "0");
  PQclear(r);
}

TEST_F(AccessMatrix, AReusedTaskIdOpensNoOnesMailOrFiles) {
  const auto failures = runReusedTaskIdCheck(conn.get());
  EXPECT_TRUE(failures.empty()) << lines(failures);
}

}  // namespace
}  // namespace tamlo::hosted_test
