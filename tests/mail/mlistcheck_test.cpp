// mlistcheck_test.cpp - the lists' address checks: check return addresses made and parsed, the
// next check date with a replaced clock, the checks sent (who gets one, what it says), returned
// checks through the inbound router (removal with its notice, report and log lines, the
// maintainer's copy, delay notices, codes that prove nothing) and the cycle's mail step.
#include "mail/mlistcheck.h"

#include "mail/maintenance.h"
#include "mail/outbox.h"
#include "mail/pending.h"
#include "platform/clock.h"
#include "storage/dates.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;

TEST(ListNotices, EveryNoticeOnce) {
    EXPECT_EQ(std::size(kListNotices), 11u);
    EXPECT_EQ(ListNotice("list_verify").m_MessageClass, storage::mcMailingListVerification);
    EXPECT_STREQ(ListNotice("list_exverify").m_Subject, "List Subscription Removed");
    EXPECT_THROW(ListNotice("list_nothing"), std::logic_error);
}

TEST(NextVerifyDate, KeepsTheRhythmOrRestarts) {
    const storage::TDateTime now = 46000.5;
    struct Case {
        double lastAgo;
        int period;
        double expectedFromNow;
    };
    const Case cases[] = {
        {3, 7, 4},     // last + 7: 4 days ahead, not less than 3.5
        {20, 7, 7},    // too long ago: now + 7
        {6, 7, 8},     // last + 7 is 1 day ahead (< 3.5): last + 14
        {13, 7, 8},    // last + 7 = now - 6, then now + 1 (less than 3.5 ahead), then now + 8
        {0, 0, 15},    // period 0 counts as 15
        {-2, 7, 9},    // a last date in the future (a changed clock) keeps the rhythm
        {40000, 7, 7}, // never checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastAgo) + " days ago, period " + std::to_string(c.period));
        EXPECT_NEAR(NextVerifyDate(now - c.lastAgo, now, c.period), now + c.expectedFromNow, 1e-9);
    }
}

class ListCheckTest : public test::RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        storage::ForgetCodeKeys();
        m_list = Add("club", TConfigMailslot::kMailingList, false);
        m_list->m_Description = "The Club";
        m_list->m_Maintainer = "keeper";
        m_list->m_ExpandAliases = true;
        AddMailbox("keeper");
    }
    void TearDown() override {
        storage::ForgetCodeKeys();
        RouterFixture::TearDown();
    }
    std::shared_ptr<storage::TSubscriber> Member(const std::string& address, std::int32_t flags,
                                                 const std::string& delivery = "") {
        EXPECT_TRUE(m_list->AddSubscriber(address, address, delivery.empty() ? address : delivery));
        auto member = m_list->FindSubscriber(address);
        member->m_Flags = flags;
        return member;
    }
    // A bounce to the address, queued and routed by the inbound router.
    void Bounce(const std::string& to, const std::string& subject) {
        auto message = Make("", {to}, subject);
        storage::QueuePendingMessage(*message);
        TMailRouter router;
        router.RoutePendingFiles();
    }
    std::vector<std::unique_ptr<storage::TMailMessage>> Queued() {
        std::vector<std::unique_ptr<storage::TMailMessage>> messages;
        for (const std::string& name : PendingFiles())
            messages.push_back(PendingMessage(name));
        return messages;
    }

    std::shared_ptr<TConfigMailslot> m_list;
};

TEST_F(ListCheckTest, CheckAddressesMadeAndParsed) {
    const std::string code = storage::KeyedCode("check", "anna@example.com");
    EXPECT_EQ(MakeCheckAddress("club", "anna@example.com"), "club." + code + "@mail.example.org");
    struct Case {
        const char* address;
        bool parsed;
        const char* list;
        const char* code;
    };
    const Case cases[] = {
        {"club.0123ABCD@mail.example.org", true, "club", "0123abcd"},
        {"Club.0123abcd@MAIL.example.org", true, "club", "0123abcd"},
        {"club.0123abcd@localhost", true, "club", "0123abcd"},
        {"club.0123ABCD@example.com", false, "", ""},
        {"club.0123ABC@mail.example.org", false, "", ""},
        {"club.0123ABCDE@mail.example.org", false, "", ""},
        {"my.list.0123ABCD@mail.example.org", false, "", ""},
        {"club@mail.example.org", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string list;
        std::string parsedCode;
        EXPECT_EQ(ParseCheckAddress(c.address, list, parsedCode), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(list, c.list);
            EXPECT_EQ(parsedCode, c.code);
        }
    }
}

TEST_F(ListCheckTest, ChecksGoToEveryReceivingMember) {
    Member("anna@example.com", storage::kSfRecipient, "anna@home.example.net");
    Member("bob@example.com", storage::kSfSender);
    Member("carl@example.com", storage::kSfSuspended | storage::kSfRecipient);
    Member("dora@example.com", storage::kSfDigestText);
    m_list->m_VerifyDays = 7;
    const storage::TDateTime before = storage::Now();
    SendSubscriptionChecks(*m_list);
    EXPECT_GE(m_list->m_LastVerify, before);
    EXPECT_NEAR(m_list->m_NextVerify, m_list->m_LastVerify + 7, 1e-6);

    const auto queued = Queued();
    std::vector<std::string> to;
    for (const auto& message : queued) {
        const auto& header = message->GetHeaderLines();
        const std::string delivery = message->GetRecipients().Get(0);
        to.push_back(delivery);
        EXPECT_EQ(message->GetMessageClass(), storage::mcMailingListVerification);
        EXPECT_EQ(storage::GetSubject(&header), "Subscription Address Check");
        EXPECT_EQ(storage::GetHeaderField("From", &header), "\"The Club\" <club@mail.example.org>");
        const std::string check = storage::LowerCase(MakeCheckAddress("club", delivery));
        EXPECT_EQ(message->GetSender(), check) << "a bounce comes back to the check address";
        EXPECT_EQ(storage::LowerCase(storage::GetHeaderField("Errors-To", &header)), check);
    }
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"anna@home.example.net", "carl@example.com",
                                            "dora@example.com"}));
}

TEST_F(ListCheckTest, AReturnedCheckRemovesTheMembersOfItsCode) {
    // Two members share one delivery address, so one code.
    Member("anna@example.com", storage::kSfRecipient, "shared@example.net");
    Member("anne@example.com", storage::kSfRecipient, "shared@example.net");
    Member("bob@example.com", storage::kSfRecipient);
    const std::string check = MakeCheckAddress("club", "shared@example.net");
    test::TLogMark log;
    Bounce(storage::LowerCase(check), "Undeliverable: Subscription Address Check");
    EXPECT_FALSE(m_list->FindSubscriber("anna@example.com"));
    EXPECT_FALSE(m_list->FindSubscriber("anne@example.com"));
    EXPECT_TRUE(m_list->FindSubscriber("bob@example.com"));
    EXPECT_TRUE(log.Has("anna@example.com (anna@example.com) Removed by List Verification"));
    EXPECT_TRUE(log.Has("anne@example.com (anne@example.com) Removed by List Verification"));

    // The maintainer has the returned message, marked.
    const auto names = Inbox("keeper");
    ASSERT_EQ(names.size(), 1u);
    auto kept = Stored("mail\\inbox\\keeper\\", names.front());
    const auto& header = kept->GetHeaderLines();
    EXPECT_EQ(storage::GetSubject(&header), "Undeliverable: Subscription Address Check (ACM)");
    EXPECT_EQ(storage::GetHeaderField("X-VLX-ACM", &header),
              "club: anna@example.com (anna@example.com)");

    // Each removed member is told ("list_exverify"): queued, or already routed to the outbox.
    int told = 0;
    auto messages = Queued();
    for (const std::string& name : OutboxEntries())
        messages.push_back(Outbox(name));
    for (const auto& message : messages) {
        const auto& h = message->GetHeaderLines();
        if (storage::GetSubject(&h) != "List Subscription Removed")
            continue;
        ++told;
        EXPECT_EQ(message->GetRecipients().Get(0), "shared@example.net");
        EXPECT_EQ(message->GetMessageClass(), storage::mcMailingListResponse);
        EXPECT_EQ(storage::GetHeaderField("Reply-To", &h), "keeper");
    }
    EXPECT_EQ(told, 2);
}

TEST_F(ListCheckTest, DelaysAndForgedCodesKeepTheMember) {
    Member("anna@example.com", storage::kSfRecipient);
    const std::string check = MakeCheckAddress("club", "anna@example.com");
    const std::string unkeyed = "club." +
                                storage::HashToText(storage::StringHash("anna@example.com")) +
                                "@mail.example.org";
    test::TLogMark log;
    Bounce(check, kDelaySubject);
    Bounce(check, "Warning: message DELAYED 4 hours");
    Bounce(check, "Still waiting for delivery");
    EXPECT_TRUE(m_list->FindSubscriber("anna@example.com"));
    EXPECT_TRUE(log.Has("anna@example.com (anna@example.com) Returned a \"Delayed Message\" "
                        "Notification"));
    EXPECT_EQ(Inbox("keeper").size(), 3u) << "delay notices still reach the maintainer";

    std::string maintainer;
    std::string note;
    auto bounce = Make("", {unkeyed}, "Undeliverable");
    EXPECT_FALSE(HandleCheckReturn(*bounce, unkeyed, maintainer, note));
    EXPECT_TRUE(m_list->FindSubscriber("anna@example.com"));

    // Without a maintainer the returned check is dropped once handled.
    m_list->m_Maintainer = "";
    Bounce(check, "Undeliverable");
    EXPECT_FALSE(m_list->FindSubscriber("anna@example.com"));
    EXPECT_EQ(Inbox("keeper").size(), 3u);
}

TEST_F(ListCheckTest, TheCycleSendsDueChecksOfListsOnly) {
    Member("anna@example.com", storage::kSfRecipient);
    m_list->SetOption(TConfigMailslot::kMLAutoVerify, true);
    m_list->m_NextVerify = storage::Now() - 1;
    auto later = Add("later", TConfigMailslot::kMailingList, false);
    later->SetOption(TConfigMailslot::kMLAutoVerify, true);
    later->m_NextVerify = storage::Now() + 1;
    EXPECT_TRUE(later->AddSubscriber("bob@example.com", "bob@example.com", "bob@example.com"));
    auto off = Add("off", TConfigMailslot::kMailingList, false);
    off->m_NextVerify = storage::Now() - 1;
    EXPECT_TRUE(off->AddSubscriber("carl@example.com", "carl@example.com", "carl@example.com"));
    // A mailbox with the same bit (its own meaning there) gets no checks.
    auto box = AddMailbox("fwd");
    box->SetOption(TConfigMailslot::kMBExpireForward, true);
    box->m_NextVerify = storage::Now() - 1;

    CycleMailboxMaintenance();
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front()->GetRecipients().Get(0), "anna@example.com");
    EXPECT_GT(m_list->m_NextVerify, storage::Now());
}

} // namespace
} // namespace vorlix::mail
