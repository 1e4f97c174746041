// Who may read, write and call what: the row rules of the public tables and
// the procedures clients call, checked in plain SQL under the request roles
// (anon, or authenticated with a person's claims), without any server code in
// the path. Seven people: the owner of the rows, a team's admin, member and
// observer, the member of a list the owner shares, a stranger and an
// anonymous caller.
//
// Everything runs in one transaction that is rolled back, each probe in a
// savepoint of its own, so the database is left as it was. The SQL holds for
// user ids as text or as uuid (ids are written as untyped literals).
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace tamlo::hosted_test {

// `conn`: a migrated database, connected as a superuser (the fixture rows are
// written past the rules). Returns one line per probe whose outcome differs
// from the rule, naming each public table or procedure clients reach that has
// no probes, or describing why the run could not be made; empty when every
// rule holds.
std::vector<std::string> runAccessMatrix(PGconn* conn);

// A stranger's team task that reuses the id of the owner's task opens none
// of the owner's mails, mail attachments or task attachments.
std::vector<std::string> runReusedTaskIdCheck(PGconn* conn);

}  // namespace tamlo::hosted_test
