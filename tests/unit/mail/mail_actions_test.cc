/*
 * Checks how reply, reply-all and forward fill a compose start from a received mail: recipients,
 * subject prefix, threading id and the mail to quote. Each case calls received() for a fresh copy,
 * so edits in one case never leak into another.
 */
#include "mail/mail_actions.h"

#include <gtest/gtest.h>

namespace tamlo::mail {
namespace {

models::TaskMail received() {
  models::TaskMail m;
  m.id = "m1";
  m.taskId = "t1";
  m.fromAddress = "Anna@Example.org";
  m.toAddresses = {"ME@example.org", "box+t1@in.tamlo.test", "Bob@example.org"};
  // The cc list holds a case-changed copy of the sender, a plus-address on the inbound host
  // written in upper case, a lower-case copy of a To address, and an empty entry.
  m.ccAddresses = {"anna@example.org", "box+t9@IN.tamlo.test", "carla@example.org", "bob@example.org", ""};
  m.subject = "Angebot";
  m.messageId = "<a1@example.org>";
  return m;
}

TEST(MailActionsTest, ReplyAndReplyAll) {
  const ComposeStart reply = replyStart(received());
  EXPECT_EQ(reply.taskId, "t1");
  EXPECT_EQ(reply.subject, "Re: Angebot");
  EXPECT_EQ(reply.to, std::vector<std::string>{"Anna@Example.org"});
  EXPECT_TRUE(reply.cc.empty());
  EXPECT_EQ(reply.inReplyTo, "<a1@example.org>");
  EXPECT_EQ(reply.quoteMailId, "m1");

  // The own address and both inbound-host addresses drop out whatever their case, and so do the
  // sender and the empty entry; only bob and carla remain, in this order and in lower case.
  const ComposeStart all = replyAllStart(received(), "me@example.org", "in.tamlo.test");
  EXPECT_EQ(all.to, std::vector<std::string>{"Anna@Example.org"});
  EXPECT_EQ(all.cc, (std::vector<std::string>{"bob@example.org", "carla@example.org"}));
}

TEST(MailActionsTest, ForwardPrefixIsExact) {
  auto m = received();
  EXPECT_EQ(forwardStart(m, "Fwd: ").subject, "Fwd: Angebot");
  m.subject = "Fwd: Angebot";
  EXPECT_EQ(forwardStart(m, "Fwd: ").subject, "Fwd: Angebot");
  // The prefix is matched with its exact case, so "FWD: " counts as different and gets a second
  // prefix.
  m.subject = "FWD: Angebot";
  const ComposeStart fwd = forwardStart(m, "Fwd: ");
  EXPECT_EQ(fwd.subject, "Fwd: FWD: Angebot");
  EXPECT_TRUE(fwd.to.empty());
  EXPECT_EQ(fwd.quoteMailId, "m1");
}

}  // namespace
}  // namespace tamlo::mail
