// localdelivery_test.cpp - RouteMailMessage against a temporary database: the stored form with
// Return-Path first (and the other header lines of later recipients kept), the hop guard's
// table, filters, one receipt ticket for two mailboxes, "%" routing and remote recipients in
// the outbox, aliases, rewriting and alternative names, forwarding, the autoresponder and its
// guards, full mailboxes, kinds whose processing comes later (kept, never dropped), mailboxes
// handed back with their counters, no second copy when a message is routed again, the unknown-
// recipient policy, and mail to a local newsgroup stored once.
#include "mail/localdelivery.h"

#include "storage/configmailgroup.h"
#include "storage/confignews.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TMailMessage;

// Counts occurrences of what in text. The search resumes one character after the start of the last
// match, so overlapping matches count too: "aa" is found twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Copies the header lines into a vector in their stored order, so that tests can check positions
// and repeated fields, which a lookup by field name does not show.
std::vector<std::string> HeaderOf(const TMailMessage& message) {
    std::vector<std::string> lines;
    for (int i = 0; i < message.GetHeaderLines().GetCount(); ++i)
        lines.push_back(message.GetHeaderLines().Get(i));
    return lines;
}

// The empty subclass gives these tests their own suite name. Helpers such as Make, AddMailbox,
// Inbox and PendingFiles come from RouterFixture, and googletest builds a new fixture object for
// each test.
class LocalDelivery : public test::RouterFixture {};

TEST_F(LocalDelivery, StoresTheStoredFormWithReturnPathFirst) {
    AddMailbox("anna");
    auto message = Make("bob@example.com", {"anna@mail.example.org"});
    // The name is the key to what follows: the inbox entry, the Message-ID and the log line are
    // all expected to be built from it.
    const std::string name = message->GetName();
    test::TLogMark log;
    RouteMailMessage(*message, 0);

    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{name});
    auto stored = Stored("mail\\inbox\\anna\\", name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetSender(), "bob@example.com");
    EXPECT_EQ(stored->GetRecipients().Get(0), "anna@mail.example.org");
    const auto header = HeaderOf(*stored);
    // This has to stop the test, because front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.front(), "Return-Path: <bob@example.com>");
    EXPECT_EQ(storage::GetHeaderField("Message-ID", &stored->GetHeaderLines()),
              "<" + name + "@mail.example.org>");
    // The message was made without an X-Hops line, so the stored copy starts the count at 1.
    EXPECT_EQ(storage::GetHeaderField("X-Hops", &stored->GetHeaderLines()), "1");
    EXPECT_EQ(storage::FindHeaderField("Return-Path", &message->GetHeaderLines()), -1)
        << "the routed message itself gets its header back";
    EXPECT_TRUE(log.HasContaining("Router: (Depth 0) " + name +
                                  " from bob@example.com for anna@mail.example.org"));
}

// The message already carries a Return-Path that is not its first header line. Each stored copy
// must lose that line and get the envelope sender's on top. Two recipients are needed, because a
// mistake in putting the header back after the first delivery would only show in the second
// mailbox.
TEST_F(LocalDelivery, AReturnPathFurtherDownKeepsTheOtherLinesForLaterRecipients) {
    AddMailbox("anna");
    AddMailbox("carl");
    auto message = Make("bob@example.com", {"anna", "carl"}, "Two of us",
                        {"Return-Path: <old@example.com>", "X-Custom: kept"});
    RouteMailMessage(*message, 0);
    for (const std::string box : {"anna", "carl"}) {
        SCOPED_TRACE(box);
        auto stored = Stored("mail\\inbox\\" + box + "\\", Inbox(box).at(0));
        const auto header = HeaderOf(*stored);
        EXPECT_EQ(header.front(), "Return-Path: <bob@example.com>");
        EXPECT_EQ(
            std::count_if(header.begin(), header.end(),
                          [](const std::string& l) { return l.rfind("Return-Path", 0) == 0; }),
            1);
        // Whole lines are compared. "To: <anna>" is expected in carl's copy as well: the header is
        // not rewritten for the mailbox that receives it.
        for (const std::string line :
             {"From: <bob@example.com>", "To: <anna>", "Subject: Two of us", "X-Custom: kept"})
            EXPECT_NE(std::find(header.begin(), header.end(), line), header.end()) << line;
    }
}

TEST_F(LocalDelivery, AMessageWithoutRecipientsGoesToThePostmaster) {
    auto message = Make("bob@example.com", {});
    test::TLogMark log;
    RouteMailMessage(*message, 0);
    EXPECT_EQ(Inbox("postmaster"), std::vector<std::string>{message->GetName()});
    EXPECT_TRUE(log.Has("Router: Message " + message->GetName() +
                        " had no recipients, routing for postmaster"));
}

// Up to 5 hops the message is delivered; from 6 on it ends as a "failed." entry at the postmaster.
// The number of reports in that entry is 8 minus the hops, so 6 gives two and 7 gives one, and it
// stays at zero from 8 upwards.
TEST_F(LocalDelivery, HopGuard) {
    struct Case {
        int hops;
        bool delivered;
        // Zero still expects a failed entry, one without any report text, so the case with no
        // entry at all needs a value of its own.
        int reports; // -1: no failed entry
    };
    const std::vector<Case> cases = {{0, true, -1}, {5, true, -1}, {6, false, 2},
                                     {7, false, 1}, {8, false, 0}, {50, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("X-Hops " + std::to_string(c.hops));
        // Each case gets its own mailbox, such as hop6, so that its inbox count is not raised by
        // earlier cases. The postmaster's inbox is shared and keeps filling up, which is why the
        // failed entry is looked up there by name and not by count.
        const std::string box = "hop" + std::to_string(c.hops);
        AddMailbox(box);
        auto message =
            Make("bob@example.com", {box}, "Loop", {"X-Hops: " + std::to_string(c.hops)});
        const std::string name = message->GetName();
        RouteMailMessage(*message, 0);
        EXPECT_EQ(Inbox(box).size(), c.delivered ? 1u : 0u);
        const auto postmaster = Inbox("postmaster");
        const bool failed =
            std::find(postmaster.begin(), postmaster.end(), "failed." + name) != postmaster.end();
        EXPECT_EQ(failed, c.reports >= 0);
        if (failed) {
            const std::string text =
                Stored("mail\\inbox\\postmaster\\", "failed." + name)->StoredText();
            EXPECT_EQ(CountOf(text, "MAIL ADMINISTRATION ERROR"), c.reports);
            // Even where two reports are stacked, the original subject must appear once: wrapping
            // the message again must neither lose nor repeat the first header.
            EXPECT_EQ(CountOf(text, "Subject: Loop"), 1) << "the original header is kept";
        }
    }
    // A depth beyond the limit stops at once.
    AddMailbox("deep");
    auto deep = Make("bob@example.com", {"deep"});
    // The message was made without an X-Hops line, so the depth passed here is what stops it.
    RouteMailMessage(*deep, 8);
    EXPECT_TRUE(Inbox("deep").empty());
}

// AppendLoopReport changes the message in place: a new header from the postmaster to the old
// sender replaces the original one, which moves into the body above the original text.
TEST_F(LocalDelivery, LoopReportPutsTheOldHeaderIntoTheBody) {
    auto message = Make("bob@example.com", {"x"}, "Original");
    AppendLoopReport(*message);
    const std::string text = message->StoredText();
    const auto header = HeaderOf(*message);
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0], "From: " + m_config->GetPostmasterAddress());
    EXPECT_EQ(header[1], "To: <bob@example.com>");
    EXPECT_EQ(header[2], "Subject: Delivery Report (Failure)");
    // The value depends on the time of the run, so only the field name is checked.
    EXPECT_EQ(header[3].rfind("Date: ", 0), 0u);
    // The hop count goes on in the report.
    auto counted = Make("bob@example.com", {"x"}, "Counted", {"X-Hops: 6"});
    AppendLoopReport(*counted);
    EXPECT_EQ(HeaderOf(*counted).back(), "X-Hops: 6");
    // One search for the whole block proves the order as well as the content: the blank line that
    // ends the new header, the report text, a rule of 60 dashes, the old header, its own blank
    // line and then the old body.
    EXPECT_NE(text.find("\r\n\r\nMAIL ADMINISTRATION ERROR\r\n"
                        "A mail-loop was detected during the delivery of this message\r\n"
                        "The original content is included below\r\n" +
                        std::string(60, '-') +
                        "\r\n\r\nFrom: <bob@example.com>\r\nTo: <x>\r\nSubject: Original\r\n\r\n"
                        "Body line one.\r\n"),
              std::string::npos)
        << text;
}

// "Hello" does not match *urgent* and "Very URGENT" does, so the comparison ignores case. Mail
// that the filter turns down is dropped without a trace in either inbox: it is not passed to the
// postmaster as undeliverable.
TEST_F(LocalDelivery, AFilterThatDoesNotMatchDeliversNothing) {
    auto anna = AddMailbox("anna");
    {
        // The lock covers the direct write to the field and is released at the end of the block,
        // before routing starts.
        std::lock_guard lock(anna->m_Lock);
        anna->m_Filter = "(All) subject=*urgent*";
    }
    RouteMailMessage(*Make("bob@example.com", {"anna"}, "Hello"), 0);
    RouteMailMessage(*Make("bob@example.com", {"anna"}, "Very URGENT"), 0);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    EXPECT_TRUE(Inbox("postmaster").empty());
}

// Both mailboxes have the ticket option set and both store the message, yet a single ticket is
// pending afterwards. The receipt is therefore tied to the message and not to each delivery.
TEST_F(LocalDelivery, TwoMailboxesThatAcknowledgeSendOneTicket) {
    for (const char* name : {"anna", "carl"})
        AddMailbox(name)->SetOption(TConfigMailslot::kMBDeliveryTickets, true);
    auto message = Make("bob@example.com", {"anna", "carl"}, "Receipt please",
                        {"Return-Receipt-To: Bob <bob@example.com>"});
    RouteMailMessage(*message, 0);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    EXPECT_EQ(Inbox("carl").size(), 1u);
    const auto queued = PendingFiles();
    ASSERT_EQ(queued.size(), 1u);
    auto ticket = PendingMessage(queued.front());
    EXPECT_EQ(ticket->GetMessageClass(), storage::mcDeliveryTicket);
    // The recipient is the bare address, without the display name that stands in the
    // Return-Receipt-To line.
    EXPECT_EQ(ticket->GetRecipients().Get(0), "bob@example.com");
    EXPECT_EQ(storage::GetSubject(&ticket->GetHeaderLines()), "Delivery Confirmation");
}

TEST_F(LocalDelivery, PercentRoutingAndRemoteRecipientsGoToTheOutbox) {
    AddMailbox("anna");
    auto message = Make("bob@example.com", {"joe%remote.example.net@mail.example.org", "anna",
                                            "sue@other.example.com"});
    const std::string name = message->GetName();
    RouteMailMessage(*message, 0);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    // Both remote recipients share one outbox entry, which keeps the name of the routed message.
    // The local recipient anna is not among its recipients, or she would be served twice.
    ASSERT_EQ(OutboxEntries(), std::vector<std::string>{name});
    auto out = Outbox(name);
    ASSERT_EQ(out->GetRecipients().GetCount(), 2);
    EXPECT_EQ(out->GetRecipients().Get(0), "joe@remote.example.net");
    EXPECT_EQ(out->GetRecipients().Get(1), "sue@other.example.com");
    EXPECT_EQ(storage::FindHeaderField("Return-Path", &out->GetHeaderLines()), -1);
}

// The first message passes through two lookups: Team matches the alias team in spite of its
// capital, the alias yields anna and charles, and charles leads to carl by his alternative name.
// The second goes from former to dora by the rewriting rule, with localhost counting as a local
// domain.
TEST_F(LocalDelivery, AliasesRewritingAndAlternativeNames) {
    AddMailbox("anna");
    auto carl = std::make_shared<TConfigMailslot>("carl");
    // Set before the mailbox is added to the configuration. Until then this test alone holds the
    // object, so no lock is needed.
    carl->m_AlternativeNames = {"charles"};
    ASSERT_TRUE(m_config->AddMailslot(carl));
    AddMailbox("dora");
    m_db.Write("configuration\\aliases", "team: anna, charles\r\n");
    Set([](storage::TServerSettings& s) { s.m_Rewriting = {"former=dora"}; });

    RouteMailMessage(*Make("bob@example.com", {"Team@mail.example.org"}), 0);
    RouteMailMessage(*Make("bob@example.com", {"former@localhost"}), 0);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    EXPECT_EQ(Inbox("carl").size(), 1u);
    EXPECT_EQ(Inbox("dora").size(), 1u);
    EXPECT_TRUE(Inbox("postmaster").empty());
}

// A member is skipped when the header already names it, since that person is expected to get the
// message directly. Of the three members here anna gets a local copy, ext goes to the outbox and
// carl is left out because of the Cc line.
TEST_F(LocalDelivery, ForwardingCopiesToMembersTheMessageDoesNotName) {
    AddMailbox("anna");
    AddMailbox("carl");
    auto team = Add("team", TConfigMailslot::kMailbox, false);
    {
        std::lock_guard lock(team->m_Lock);
        team->m_ExpandAliases = true;
    }
    for (const char* member : {"anna", "carl@mail.example.org", "ext@remote.example.net"})
        ASSERT_TRUE(team->AddMember(*m_config, member));

    auto message =
        Make("bob@example.com", {"team"}, "For the team", {"Cc: Carl <carl@mail.example.org>"});
    RouteMailMessage(*message, 0);
    EXPECT_EQ(Inbox("anna").size(), 1u);
    EXPECT_TRUE(Inbox("carl").empty()) << "named in Cc: no copy";
    EXPECT_TRUE(Inbox("team").empty()) << "the forwarding mailbox does not store";
    const auto out = OutboxEntries();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Outbox(out.front())->GetRecipients().Get(0), "ext@remote.example.net");
    // The forwarded copy keeps the original envelope sender and does not take the address of the
    // forwarding mailbox.
    EXPECT_EQ(Outbox(out.front())->GetSender(), "bob@example.com");

    // Every member named: nothing is routed (and nothing reaches the postmaster).
    auto named = Make("bob@example.com", {"team"}, "All named",
                      {"Cc: anna@mail.example.org, carl@mail.example.org, ext@remote.example.net"});
    RouteMailMessage(*named, 0);
    EXPECT_TRUE(Inbox("postmaster").empty());
    // The one message is still the copy from the first routing. The member is listed as plain
    // "anna" and the Cc line has the full address, so the short name must be completed before the
    // two are compared.
    EXPECT_EQ(Inbox("anna").size(), 1u);
}

TEST_F(LocalDelivery, AutoresponderAnswersButNeverABounceOrGeneratedMail) {
    auto anna = AddMailbox("anna");
    anna->SetOption(TConfigMailslot::kMBAutoResponder, true);
    {
        std::lock_guard lock(anna->m_Lock);
        anna->m_Description = "Anna Smith";
    }
    // The template is found by the mailbox name after the "~" in the file name.
    m_db.Write("templates\\autoresponder~anna.tpl", "I am away until Monday.\r\n");

    RouteMailMessage(*Make("bob@example.com", {"anna"}), 0);
    auto queued = PendingFiles();
    ASSERT_EQ(queued.size(), 1u);
    auto reply = PendingMessage(queued.front());
    EXPECT_EQ(reply->GetMessageClass(), storage::mcAutoresponder);
    EXPECT_EQ(reply->GetSender(), "anna@mail.example.org");
    EXPECT_EQ(reply->GetRecipients().Get(0), "bob@example.com");
    EXPECT_EQ(storage::GetHeaderField("From", &reply->GetHeaderLines()),
              "\"Anna Smith\" <anna@mail.example.org>");
    EXPECT_EQ(storage::GetSubject(&reply->GetHeaderLines()), "Automatic Response");
    // The line break in front makes sure that the template text starts on a line of its own.
    EXPECT_NE(reply->StoredText().find("\r\nI am away until Monday.\r\n"), std::string::npos);
    // The reply is removed so that an empty pending directory further down proves that neither of
    // the next two messages was answered.
    platform::DeleteFile(platform::JoinPath(m_db.File("mail\\pending\\"), queued.front()));

    test::TLogMark log;
    RouteMailMessage(*Make("", {"anna"}, "Returned mail"), 0);
    auto report = Make("postmaster@example.com", {"anna"}, "Delivery Report (Failure)");
    // This message has a return address, unlike the one before, so the message class is what must
    // hold the answer back. The two log texts below tell the two guards apart.
    report->SetMessageClass(storage::mcDeliveryReport);
    RouteMailMessage(*report, 0);
    // The guards stop the answer and not the delivery: one message from before and these two make
    // three.
    EXPECT_EQ(Inbox("anna").size(), 3u);
    EXPECT_TRUE(PendingFiles().empty());
    EXPECT_TRUE(log.HasContaining("(Trigger has no return address)"));
    EXPECT_TRUE(log.HasContaining("(Trigger is \"Delivery Report\")"));
}

// The limit is compared with what the mailbox already holds and not with the size the new message
// would lead to. The first message finds an empty mailbox and is stored although it is larger than
// 100 by itself; the second finds the limit passed and is refused with a report to its sender.
TEST_F(LocalDelivery, AFullMailboxRefusesAndTellsTheSender) {
    auto group = m_config->CreateMailGroup(m_config->MailGroupRoot());
    group->m_EnableAccounting = true;
    group->m_EnableMailboxLimit = true;
    group->m_MailboxLimit = 100;
    auto anna = AddMailbox("anna");
    // The limit belongs to the group, so it applies to anna only through this link by identifier.
    anna->SetMailGroup(group->m_Id);

    RouteMailMessage(*Make("bob@example.com", {"anna"}), 0);
    ASSERT_EQ(Inbox("anna").size(), 1u) << "below the limit";
    RouteMailMessage(*Make("bob@example.com", {"anna"}), 0);
    EXPECT_EQ(Inbox("anna").size(), 1u) << "over the limit";
    auto queued = PendingFiles();
    ASSERT_EQ(queued.size(), 1u);
    auto report = PendingMessage(queued.front());
    EXPECT_EQ(report->GetMessageClass(), storage::mcDeliveryReport);
    EXPECT_EQ(report->GetRecipients().Get(0), "bob@example.com");
    EXPECT_EQ(storage::GetSubject(&report->GetHeaderLines()), "Delivery Report (Failure)");
    // Clears the first report, so that the single pending file found next must belong to the
    // bounce.
    platform::DeleteFile(platform::JoinPath(m_db.File("mail\\pending\\"), queued.front()));

    // A bounce's report goes to the postmaster, never back out.
    RouteMailMessage(*Make("", {"anna"}), 0);
    queued = PendingFiles();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(PendingMessage(queued.front())->GetRecipients().Get(0),
              "postmaster@mail.example.org");
}

// The kinds fall back differently: an archive stores the mail in its own inbox, while mail for a
// list or a mail server goes to the postmaster under its own name, with a log line that says so.
TEST_F(LocalDelivery, KindsWhoseProcessingComesLaterKeepTheMail) {
    // The seam's own defaults, without the handlers the mail services install.
    SetDeliveryHandlers(nullptr);
    auto list = Add("friends", TConfigMailslot::kMailingList, false);
    {
        std::lock_guard lock(list->m_Lock);
        list->m_ExpandAliases = true;
    }
    Add("files", TConfigMailslot::kArchive, true);
    Add("server", TConfigMailslot::kMailServer, false);

    test::TLogMark log;
    auto toList = Make("bob@example.com", {"friends"});
    RouteMailMessage(*toList, 0);
    auto toArchive = Make("bob@example.com", {"files"});
    RouteMailMessage(*toArchive, 0);
    auto toServer = Make("bob@example.com", {"server"});
    RouteMailMessage(*toServer, 0);

    EXPECT_EQ(Inbox("files"), std::vector<std::string>{toArchive->GetName()});
    auto postmaster = Inbox("postmaster");
    // Both sides are sorted because the order in which the inbox lists its entries is not part of
    // what is tested.
    std::sort(postmaster.begin(), postmaster.end());
    std::vector<std::string> expected = {toList->GetName(), toServer->GetName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(postmaster, expected);
    EXPECT_TRUE(log.HasContaining("for the mailing list friends was kept in the postmaster's"));
    EXPECT_TRUE(log.HasContaining("for the mail server server was kept in the postmaster's"));

    // Once a handler takes the list's mail, nothing is kept for the postmaster.
    struct TTaker : TDeliveryHandlers {
        int taken = 0;
        bool ProcessListMessage(TConfigMailslot&, TMailMessage&, int) override {
            ++taken;
            // Returning true tells the router that the message has been dealt with, so the
            // fallback to the postmaster is skipped.
            return true;
        }
    } taker;
    SetDeliveryHandlers(&taker);
    RouteMailMessage(*Make("bob@example.com", {"friends"}), 0);
    EXPECT_EQ(taker.taken, 1);
    // Still the two messages from the first half of the test.
    EXPECT_EQ(Inbox("postmaster").size(), 2u);
}

TEST_F(LocalDelivery, MailboxesAreHandedBackWithTheirCounters) {
    AddMailbox("anna");
    RouteMailMessage(*Make("bob@example.com", {"anna"}), 0);
    RouteMailMessage(*Make("bob@example.com", {"anna"}), 0);
    // The counters are written lazily, not at every delivery: the configuration's save (at the
    // latest at shut-down) writes the mailbox's own file with them.
    EXPECT_EQ(m_config->FindMailslot("anna")->m_AccountingMessages, 2);
    ASSERT_TRUE(m_config->Save());
    // Reads a second object from the file, so the values checked next come from disk and not from
    // the mailbox in memory.
    auto reread = TConfigMailslot::CreateFromStore(m_db.Path(), "anna");
    EXPECT_EQ(reread->m_AccountingMessages, 2);
    // The exact volume depends on generated names and header lines, so a lower bound is used: more
    // than 100 on average for each of the two messages.
    EXPECT_GT(reread->m_AccountingVolume, 200);
}

// A message may be routed again under the same name, and the stored copy must then be recognised.
// Name and content both have to agree: a changed Message-ID or a changed body makes it another
// message, which is stored beside the first under a new name.
TEST_F(LocalDelivery, RoutingTheSameMessageAgainAddsNoCopy) {
    AddMailbox("anna");
    const std::string text =
        "FROM: bob@example.com\r\nRCPT: anna\r\nMessage-ID: <m1@example.com>\r\n"
        "Subject: Once\r\n\r\nBody\r\n";
    auto first = Parse(text);
    first->SetName("q1");
    RouteMailMessage(*first, 0);
    // The text is parsed again so that the second routing starts from a message untouched by the
    // first.
    auto again = Parse(text);
    again->SetName("q1");
    test::TLogMark log;
    RouteMailMessage(*again, 0);
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{"q1"});
    EXPECT_TRUE(log.HasContaining("is already stored for anna"));

    // Another message that happens to have the same name is stored under a new one.
    auto other = Parse("FROM: bob@example.com\r\nRCPT: anna\r\nMessage-ID: <m2@example.com>\r\n"
                       "Subject: Other\r\n\r\nBody\r\n");
    other->SetName("q1");
    RouteMailMessage(*other, 0);
    EXPECT_EQ(Inbox("anna").size(), 2u);

    // The same name and Message-ID with other content (a name drawn again after a crash, a
    // sender reusing its identifier) is another message: it is stored.
    auto reused = Parse("FROM: carl@example.com\r\nRCPT: anna\r\nMessage-ID: <m1@example.com>\r\n"
                        "Subject: Once\r\n\r\nAnother body\r\n");
    reused->SetName("q1");
    RouteMailMessage(*reused, 0);
    EXPECT_EQ(Inbox("anna").size(), 3u);

    // The whole stored form decides, however long the envelope.
    std::string big = "FROM: bob@example.com\r\n";
    // Each of these lines has 32 to 34 characters, so about 10,000 characters of envelope stand
    // before the header and body. A comparison that read just the beginning of the file would see
    // nothing but recipients.
    for (int i = 0; i < 300; ++i)
        big += "RCPT: anna+" + std::to_string(i) + "@elsewhere.example\r\n";
    big += "RCPT: anna\r\nSubject: Big envelope\r\n\r\nBody\r\n";
    for (int round = 0; round < 2; ++round) {
        auto message = Parse(big);
        message->SetName("q9");
        RouteMailMessage(*message, 0);
    }
    // Three messages from the steps above and one of the two big ones.
    EXPECT_EQ(Inbox("anna").size(), 4u) << "the second routing found its copy";
}

// Each policy value sends the message for an unknown local address to exactly one place: 1 to the
// postmaster, 5 to the outbox and 0 back to the sender as a pending report. The other two places
// must stay unchanged.
TEST_F(LocalDelivery, UnknownRecipientsFollowThePolicy) {
    struct Case {
        int option;
        bool postmaster;
        bool outbox;
        bool report;
    };
    for (const Case c :
         {Case{1, true, false, false}, Case{5, false, true, false}, Case{0, false, false, true}}) {
        SCOPED_TRACE("BounceOption " + std::to_string(c.option));
        Set([&](storage::TServerSettings& s) { s.m_BounceOption = c.option; });
        // The cases share one database, so the sizes are taken before routing and the checks look
        // at the difference.
        const auto before = Inbox("postmaster").size();
        const auto outBefore = OutboxEntries().size();
        const auto pendingBefore = PendingFiles().size();
        RouteMailMessage(*Make("bob@example.com", {"nobody@mail.example.org"}), 0);
        EXPECT_EQ(Inbox("postmaster").size() - before, c.postmaster ? 1u : 0u);
        EXPECT_EQ(OutboxEntries().size() - outBefore, c.outbox ? 1u : 0u);
        EXPECT_EQ(PendingFiles().size() - pendingBefore, c.report ? 1u : 0u);
    }
}

// The local part of the recipient address is the name of the group. The article is stored under
// its Message-ID without the angle brackets, so the second routing of the same text meets the
// existing entry and adds nothing.
TEST_F(LocalDelivery, MailToALocalNewsgroupIsStoredOnce) {
    auto group = std::make_shared<storage::TConfigNewsgroup>("local.test");
    group->SetOption(storage::kNGLocalGroup | storage::kNGEnableMailToNewsGW, true);
    m_config->AddNewsgroup(group);
    const std::string text = "FROM: bob@example.com\r\nRCPT: local.test@mail.example.org\r\n"
                             "From: Bob <bob@example.com>\r\nMessage-ID: <art1@example.com>\r\n"
                             "Received: from somewhere\r\nSubject: News by mail\r\n\r\nText\r\n";
    RouteMailMessage(*Parse(text), 0);
    RouteMailMessage(*Parse(text), 0);
    const auto entries = Entries("news\\groups\\local.test\\");
    ASSERT_EQ(entries, std::vector<std::string>{"art1@example.com"});
    auto article = Stored("news\\groups\\local.test\\", entries.front());
    // The conversion to an article adds Newsgroups and Path, which the mail did not have, and
    // removes the Received line, which belongs to mail transport.
    EXPECT_EQ(storage::GetHeaderField("Newsgroups", &article->GetHeaderLines()), "local.test");
    EXPECT_EQ(storage::GetHeaderField("Path", &article->GetHeaderLines()), "mail.example.org");
    EXPECT_EQ(storage::FindHeaderField("Received", &article->GetHeaderLines()), -1);
    // The repeated article counts as handled: it must not end up with the postmaster as
    // undeliverable mail.
    EXPECT_TRUE(Inbox("postmaster").empty());
}

} // namespace
} // namespace vorlix::mail
