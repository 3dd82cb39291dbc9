// digest_test.cpp - list digests with a replaced clock on the router fixture: when a digest is
// due (date, size, force) and how the dates move; the explode rhythm; the three kinds to the
// members who asked for them, with the collection's exact frame; a posting stored while the
// digest is built kept for the next one; nothing deleted when queueing fails; the cycle's mail
// step sending for a list with a digest date and not for one with only a size.
#include "mail/digest.h"

#include "mail/maintenance.h"
#include "mail/mlistcheck.h"
#include "platform/clock.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/queuefile.h"
#include "storage/subscriber.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TDateTime;
using storage::TMailMessage;

// Runs DeliverDigest on a mailing list named club and checks what it queues, what it deletes and
// which dates it moves. SetUp stops the clock at noon on 1 May 2024 and gives the list five
// members, of whom three get digests, so one digest makes three queue files. A test stores
// postings with Post, delivers, and reads the outcome back through Queued and the list's inbox;
// the last test goes through CycleMailboxMaintenance instead. The clock, the queue file fault and
// the loaded flag are set outside the fixture object, so TearDown has to reset them.
class DigestTest : public test::RouterFixture {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        platform::SetClockForTest(&m_clock);
        // Dates are counted in days, so the added 0.5 is noon. The time is set before the base
        // fixture starts, so whatever reads the clock there already gets this one.
        SetNow(storage::EncodeDate(2024, 5, 1) + 0.5);
        RouterFixture::SetUp();
        // Failures reach the log only once the configuration counts as loaded.
        runtime::SetConfigurationLoaded(true);
        storage::ForgetCodeKeys();
        m_list = Add("club", TConfigMailslot::kMailingList, false);
        m_list->m_Description = "The Club";
        m_list->m_Maintainer = "keeper";
        m_list->m_Options = TConfigMailslot::kMLDigest | TConfigMailslot::kMLDigestTime;
        m_list->m_DigestTime = 7;
        // Three days ahead: by date the digest is not due, so a test must force it, exceed a size
        // or move this date back.
        m_list->m_NextDigest = Now() + 3;
        m_list->m_LastDigest = Now() - 4;
        Member("mixed@example.com", storage::kSfDigest);
        Member("md@example.com", storage::kSfDigestMD);
        Member("text@example.com", storage::kSfDigestText);
        // Suspended, so it gets no digest in spite of its text flag, and the plain recipient below
        // has no digest flag. Both would push the count above three if they were served.
        Member("late@example.com", storage::kSfDigestText | storage::kSfSuspended);
        Member("plain@example.com", storage::kSfRecipient);
    }
    void TearDown() override {
        // The hook goes first, since one set by a test may refer to locals that are gone by now.
        storage::SetQueueFileFaultForTest({});
        storage::ForgetCodeKeys();
        runtime::SetConfigurationLoaded(false);
        RouterFixture::TearDown();
        // Comes last so that the base fixture still closes down under the test clock, and must
        // happen before m_clock is destroyed, because the platform was given its address.
        platform::SetClockForTest(nullptr);
    }

    TDateTime Now() const { return storage::TimePointToDateTime(m_clock.Now()); }
    void SetNow(TDateTime local) { m_clock.Set(storage::DateTimeToTimePoint(local)); }
    // The flags are set on the stored entry afterwards, as AddSubscriber is given none here. A
    // failed ASSERT leaves only this helper and not the calling test.
    void Member(const std::string& address, std::int32_t flags) {
        ASSERT_TRUE(m_list->AddSubscriber(address, address, address));
        m_list->FindSubscriber(address)->m_Flags = flags;
    }
    // A posting in the list's store, as the list keeps it for digests.
    void Post(const std::string& subject, const std::string& from = "Anna <anna@example.com>",
              int bodyLines = 1) {
        TMailMessage posting;
        posting.SetSender("keeper@mail.example.org");
        posting.AddLine("From: " + from);
        posting.AddLine("Subject: " + subject);
        posting.AddLine("Date: Wed, 01 May 2024 10:00:00 +0000");
        posting.AddLine("");
        for (int i = 0; i < bodyLines; ++i)
            posting.AddLine("Text of " + subject + " " + std::to_string(i));
        ASSERT_TRUE(posting.SaveToStore("mail\\inbox\\club\\", true));
    }
    // Reads the queue files in the order PendingFiles names them and leaves them in place, so a
    // test that counts a second digest has to call ClearQueue first.
    std::vector<std::unique_ptr<TMailMessage>> Queued() {
        std::vector<std::unique_ptr<TMailMessage>> messages;
        for (const std::string& name : PendingFiles())
            messages.push_back(PendingMessage(name));
        return messages;
    }
    void ClearQueue() {
        for (const std::string& name : PendingFiles())
            platform::DeleteFile(platform::JoinPath(m_db.File("mail\\pending\\"), name));
    }
    static std::string Field(const TMailMessage& message, const char* name) {
        return storage::GetHeaderField(name, &message.GetHeaderLines());
    }
    // Puts a newline after each line, the last one too, so an expected text must end in one.
    static std::string Body(const TMailMessage& message) {
        std::string text;
        const auto& body = message.GetBodyLines();
        for (int i = 0; i < body.GetCount(); ++i)
            text += body.Get(i) + "\n";
        return text;
    }

    platform::ManualClock m_clock{std::chrono::system_clock::now()};
    std::shared_ptr<TConfigMailslot> m_list;
};

TEST_F(DigestTest, DueByDateMovesTheDateInSteps) {
    Post("One");
    const TDateTime now = Now();
    // With a period of 7 days the date steps from 21.25 days ago to 14.25, 7.25 and 0.25 days ago
    // and then to 6.75 days ahead. That is four steps, hence old + 28, and the digest keeps its
    // time of day.
    const TDateTime old = now - 21.25;
    m_list->m_NextDigest = old;
    DeliverDigest(*m_list, false);
    EXPECT_DOUBLE_EQ(m_list->m_NextDigest, old + 28);
    EXPECT_DOUBLE_EQ(m_list->m_LastDigest, now);
    EXPECT_EQ(Queued().size(), 3u);
    EXPECT_TRUE(Inbox("club").empty());

    // Not due again: nothing happens.
    ClearQueue();
    Post("Two");
    DeliverDigest(*m_list, false);
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(Inbox("club").size(), 1u);

    // A period below 1: a day from now.
    m_list->m_DigestTime = 0;
    // Forced, since the date is still 6.75 days off. The new date counts from now and not from the
    // old one.
    DeliverDigest(*m_list, true);
    EXPECT_DOUBLE_EQ(m_list->m_NextDigest, now + 1);
}

TEST_F(DigestTest, SizeComesBeforeTheDate) {
    m_list->m_Options |= TConfigMailslot::kMLDigestSize;
    // One short posting stays below this limit; the 80 body lines further down, each of at least
    // 15 characters, go over it.
    m_list->m_DigestSize = 1;
    const TDateTime next = m_list->m_NextDigest;
    Post("Small");
    DeliverDigest(*m_list, false);
    EXPECT_TRUE(Queued().empty());
    Post("Large", "Anna <anna@example.com>", 80);
    DeliverDigest(*m_list, false);
    EXPECT_EQ(Queued().size(), 3u);
    // A digest sent for its size leaves the next date alone, so the dated one still comes on
    // schedule. The last date moves all the same.
    EXPECT_DOUBLE_EQ(m_list->m_NextDigest, next);
    EXPECT_DOUBLE_EQ(m_list->m_LastDigest, Now());
}

TEST_F(DigestTest, ExplodesEveryNthDigest) {
    m_list->m_Options |= TConfigMailslot::kMLExplode;
    m_list->m_ExplodeCycle = 3;
    // The high half, which counts the digests, starts at 0 and the low half at 7, so mixing up the
    // two would show in the rhythm or in the final check.
    m_list->m_ExplodeCounters = 0x7;
    std::vector<int> exploded;
    for (int digest = 0; digest < 7; ++digest) {
        ClearQueue();
        Post("Posting " + std::to_string(digest));
        DeliverDigest(*m_list, true);
        const auto queued = Queued();
        ASSERT_EQ(queued.size(), 3u);
        bool checkSender = false;
        for (const auto& message : queued) {
            ASSERT_EQ(message->GetRecipients().GetCount(), 1);
            // An exploded digest has a sender made from the list and its one recipient, so that
            // address is computed again here. The other digests come from the maintainer.
            if (message->GetSender() ==
                MakeCheckAddress("club", message->GetRecipients().Get(0)))
                checkSender = true;
            else
                EXPECT_EQ(message->GetSender(), "keeper@mail.example.org");
        }
        if (checkSender)
            exploded.push_back(digest);
    }
    // With a cycle of 3 and a counter starting at 0, digests 0, 3 and 6 explode and those between
    // do not.
    EXPECT_EQ(exploded, (std::vector<int>{0, 3, 6}));
    // The low half (the postings' counter) is left alone.
    EXPECT_EQ(m_list->m_ExplodeCounters & 0xFFFF, 0x7);
}

TEST_F(DigestTest, TheThreeKindsToTheirMembers) {
    m_list->m_Options |= TConfigMailslot::kMLDigestContents;
    Post("First", "Anna <anna@example.com>");
    Post("Second", "\"Bob B\" <bob@example.com>");
    // The period runs from 27 April to 1 May 2024, the four days SetUp put between the last digest
    // and now.
    const std::string period = "Digest for the period " + storage::FormatLocalDate(Now() - 4) +
                               " - " + storage::FormatLocalDate(Now());
    DeliverDigest(*m_list, true);
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 3u);
    std::map<std::string, const TMailMessage*> byRecipient;
    for (const auto& message : queued) {
        ASSERT_EQ(message->GetRecipients().GetCount(), 1);
        // The map borrows the pointers; queued owns the messages and must outlive it.
        byRecipient[message->GetRecipients().Get(0)] = message.get();
    }
    ASSERT_EQ(byRecipient.size(), 3u);
    for (const auto& [recipient, message] : byRecipient) {
        SCOPED_TRACE(recipient);
        EXPECT_EQ(message->GetSender(), "keeper@mail.example.org");
        EXPECT_EQ(Field(*message, "Subject"), period);
        EXPECT_EQ(Field(*message, "To"), "\"Digest Recipients\" <club@mail.example.org>");
        EXPECT_EQ(Field(*message, "From"), "\"The Club\" <club@mail.example.org>");
        EXPECT_EQ(Field(*message, "Reply-To"), Field(*message, "From"));
        EXPECT_EQ(Field(*message, "MIME-Version"), "1.0");
    }
    // The boundary names the collection message (the queue file read back has a name of its
    // own).
    const TMailMessage& mixed = *byRecipient.at("mixed@example.com");
    const std::string mixedType = Field(mixed, "Content-Type");
    const std::string prefix = "multipart/mixed; boundary=\"Next_Part_";
    ASSERT_EQ(mixedType.rfind(prefix, 0), 0u) << mixedType;
    // The prefix ends in the 10 characters of Next_Part_, which belong to the boundary, so the cut
    // starts 10 before its end. The length is the rest plus 10, less 1 for the closing quote: for
    // Next_Part_X it is 2 + 9 = 11.
    const std::string boundary =
        mixedType.substr(prefix.size() - 10, mixedType.size() - prefix.size() + 9);
    EXPECT_EQ(boundary.rfind("Next_Part_", 0), 0u);
    const std::string b = "--" + boundary;
    // The contents come as the first part, then each posting whole with its own headers, in the
    // order stored. The last boundary alone carries the closing dashes.
    EXPECT_EQ(Body(mixed),
              "\n" + b + "\nContent-Type: text/plain; charset=\"us-ascii\"\n"
              "Content-Transfer-Encoding: 7bit\n\nTable of contents\n" + std::string(54, '-') +
              "\nFirst (Anna)\nSecond (Bob B)\n" + b +
              "\nContent-Type: message/rfc822\nContent-Transfer-Encoding: 7bit\n\n"
              "From: Anna <anna@example.com>\nSubject: First\n"
              "Date: Wed, 01 May 2024 10:00:00 +0000\n\nText of First 0\n" + b +
              "\nContent-Type: message/rfc822\nContent-Transfer-Encoding: 7bit\n\n"
              "From: \"Bob B\" <bob@example.com>\nSubject: Second\n"
              "Date: Wed, 01 May 2024 10:00:00 +0000\n\nText of Second 0\n" + b + "--\n");
    const TMailMessage& md = *byRecipient.at("md@example.com");
    EXPECT_EQ(Field(md, "Content-Type").rfind("multipart/digest; boundary=\"Next_Part_", 0), 0u);
    const TMailMessage& text = *byRecipient.at("text@example.com");
    EXPECT_EQ(Field(text, "Content-Type"), "text/plain; charset=\"us-ascii\"");
    // The plain text kind has no parts: 54 dashes underline the contents, 56 separate the
    // postings, and From is cut to the display name.
    EXPECT_EQ(Body(text), "\nTable of contents\n" + std::string(54, '-') +
                              "\nFirst (Anna)\nSecond (Bob B)\n\n" + std::string(56, '-') +
                              "\nFrom: Anna  Date: Wed, 01 May 2024 10:00:00 +0000\n"
                              "Subject: First\n\nText of First 0\n\n" + std::string(56, '-') +
                              "\nFrom: Bob B  Date: Wed, 01 May 2024 10:00:00 +0000\n"
                              "Subject: Second\n\nText of Second 0\n");
}

TEST_F(DigestTest, APostingStoredDuringTheBuildWaits) {
    Post("Before");
    bool posted = false;
    // Asked before the first queue file is made: the digest's entries are chosen by then.
    storage::SetQueueFileFaultForTest([&] {
        // One posting is enough, however often the hook runs. The flag is set before Post, so a
        // call from inside it would not post again.
        if (!posted) {
            posted = true;
            Post("During");
        }
        // Zero means no fault; the hook serves here as a moment to act in.
        return 0;
    });
    DeliverDigest(*m_list, true);
    const auto left = Inbox("club");
    // Before was sent and deleted, while During stays in the same folder, so deletion must go by
    // the entries chosen and not by what the folder holds at the end.
    ASSERT_EQ(left.size(), 1u);
    auto kept = Stored("mail\\inbox\\club\\", left[0]);
    EXPECT_EQ(Field(*kept, "Subject"), "During");
    for (const auto& message : Queued())
        EXPECT_EQ(Body(*message).find("During"), std::string::npos);
}

TEST_F(DigestTest, NothingDeletedWhenQueueingFails) {
    Post("Kept");
    const TDateTime next = m_list->m_NextDigest;
    const TDateTime last = m_list->m_LastDigest;
    // Each queue file fails as on a full disk, so no member's digest can be queued.
    storage::SetQueueFileFaultForTest([] { return ENOSPC; });
    test::TLogMark log;
    DeliverDigest(*m_list, true);
    storage::SetQueueFileFaultForTest({});
    EXPECT_EQ(Inbox("club").size(), 1u);
    // With the dates unmoved as well, a later call starts from the same state and can still send
    // the posting.
    EXPECT_DOUBLE_EQ(m_list->m_NextDigest, next);
    EXPECT_DOUBLE_EQ(m_list->m_LastDigest, last);
    EXPECT_TRUE(log.HasContaining("@ Delivering Digest for club"));
}

TEST_F(DigestTest, TheCycleSendsOnlyWithADigestDate) {
    auto sized = Add("sized", TConfigMailslot::kMailingList, false);
    sized->m_Options = TConfigMailslot::kMLDigest | TConfigMailslot::kMLDigestSize;
    // With a limit of 0 the posting below is not held back for being too small, so the missing
    // digest date is what the test shows.
    sized->m_DigestSize = 0;
    ASSERT_TRUE(sized->AddSubscriber("s@example.com", "s@example.com", "s@example.com"));
    sized->FindSubscriber("s@example.com")->m_Flags = storage::kSfDigest;
    TMailMessage posting;
    posting.AddLine("Subject: sized");
    posting.AddLine("");
    posting.AddLine("text");
    ASSERT_TRUE(posting.SaveToStore("mail\\inbox\\sized\\", true));

    Post("Timed");
    // A tenth of a day, or 2.4 hours, in the past, so club is due.
    m_list->m_NextDigest = Now() - 0.1;
    CycleMailboxMaintenance();
    const auto queued = Queued();
    EXPECT_EQ(queued.size(), 3u);
    for (const auto& message : queued)
        EXPECT_NE(message->GetRecipients().Get(0), "s@example.com");
    EXPECT_EQ(Inbox("sized").size(), 1u);
    EXPECT_TRUE(Inbox("club").empty());
}

} // namespace
} // namespace vorlix::mail
