// maintenance_test.cpp - mailbox upkeep on a temporary database with a replaced clock: expiry's
// interval, its stop at the first young entry, its notices and forwards (and an entry kept when
// its forward fails); mail-group accounting's periods, reports, counters, walk order and
// failures; released and resent messages through the router; the loop notice; the period
// arithmetic, the address-in-list test and the address-text check as tables, and what the check
// hands its message box.
#include "mail/maintenance.h"

#include "mail/sendlimits.h"

#include "platform/clock.h"
#include "storage/configmailgroup.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace vorlix::mail {
namespace {

using storage::EncodeDate;
using storage::EncodeTime;
using storage::TConfigMailslot;
using storage::TDateTime;
using storage::TMailGroup;
using storage::TMailMessage;

// TDateTime counts in days, so an hour is 1/24 and a minute 1/1440 of its unit, and plain numbers
// added to a date below are whole days.
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;

// The date gives the whole days and the time the fraction: At(2024, 5, 1, 8) is midnight of 1 May
// plus a third of a day.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0);
}

std::string DateText(TDateTime value) {
    // Text down to the minute makes expected dates readable and hides tiny rounding in the day
    // fractions. Minutes are "nn" because "mm" is the month.
    return storage::FormatDateTime("yyyy-mm-dd hh:nn", value);
}

// Records every template expansion ("name~owner: VAR=value,..."), and fails the owner named.
struct TRecordingScripting : TMailScripting {
    std::vector<std::string> expansions;
    // Empty means that no expansion fails.
    std::string failFor;
    bool ExpandTemplateFile(const std::string& name, const std::string& owner, TMailMessage*,
                            platform::TStrings& lines, const platform::TStrings& variables,
                            TMailMessage&) override {
        // Thrown before the text is recorded, so a failed expansion leaves no trace in expansions.
        // The walk test relies on this when it lists the groups that were reported.
        if (!failFor.empty() && owner == failFor)
            throw std::runtime_error("template engine failed");
        std::string text = name + "~" + owner + ":";
        for (int i = 0; i < variables.GetCount(); ++i)
            text += (i ? "," : " ") + variables.Get(i);
        expansions.push_back(text);
        lines.Add("body of " + name);
        return true;
    }
};

// The router's world in UTC with a hand-moved clock and a recording template engine.
class MaintenanceTest : public test::RouterFixture {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // The clock and its first time are set before the base fixture starts, so that the
        // configuration and the database are created at the test's time and not at the real one.
        // With the zone fixed to UTC no daylight saving shift can move the expected times.
        platform::SetClockForTest(&m_clock);
        SetNow(At(2024, 5, 1, 8));
        RouterFixture::SetUp();
        SetMailScripting(&m_scripting);
        // The flag belongs to the process, not to the fixture, so TearDown has to take it back for
        // the tests that follow.
        runtime::SetConfigurationLoaded(true);
    }
    void TearDown() override {
        runtime::SetConfigurationLoaded(false);
        RouterFixture::TearDown();
        // Last, because the base teardown should still run under the test clock, and the pointer
        // must be gone before m_clock is destroyed with the fixture.
        platform::SetClockForTest(nullptr);
    }

    void SetNow(TDateTime local) { m_clock.Set(storage::DateTimeToTimePoint(local)); }

    // A mailbox that expires mail after the hours.
    std::shared_ptr<TConfigMailslot> AddExpiring(const std::string& name, int hours,
                                                 std::int32_t options = 0) {
        auto box = AddMailbox(name);
        // The given options are joined to kMBExpireMail, so a caller names only the extra ones,
        // such as notices or forwarding.
        box->SetOption(TConfigMailslot::kMBExpireMail | options, true);
        box->m_AutoDeleteAfter = hours;
        return box;
    }
    // Routes a message to the mailbox at the time; its entry name.
    std::string StoreAt(TDateTime when, const std::string& mailbox,
                        const std::string& from = "carl@example.com",
                        const std::string& subject = "Hello") {
        // The clock stays at this time after the call. A test must move it on itself before it
        // runs expiry, or the message just stored has no age.
        SetNow(when);
        auto message = Make(from, {mailbox}, subject);
        EXPECT_TRUE(RouteMailMessage(*message, 0).Succeeded());
        // Routing gives the message its name, so it can be read only after RouteMailMessage.
        return message->GetName();
    }
    std::string Description(const std::string& mailbox, const std::string& entry) {
        storage::TAFSStoreGuard store =
            m_database->HoldVolumeDirectory("mail\\inbox\\" + mailbox + "\\");
        // The entry is copied while the guard holds the directory, so the text returned stays good
        // after the guard is released.
        storage::TAFSDirectoryEntry copy;
        EXPECT_TRUE(store->CopyEntry(entry, copy));
        return copy.m_description;
    }
    // The queued messages, in the order of their names.
    std::vector<std::unique_ptr<TMailMessage>> Pending() {
        std::vector<std::unique_ptr<TMailMessage>> messages;
        for (const std::string& name : PendingFiles())
            messages.push_back(PendingMessage(name));
        return messages;
    }
    static std::string Field(const TMailMessage& message, const char* name) {
        return storage::GetHeaderField(name, &message.GetHeaderLines());
    }

    // A mail group below the parent (the root when null) with accounting.
    std::shared_ptr<TMailGroup> AddGroup(const std::string& name, int period, TDateTime next,
                                         const std::shared_ptr<TMailGroup>& parent = nullptr) {
        auto group = m_config->CreateMailGroup(parent);
        group->m_Name = name;
        group->m_Description = name + " people";
        // Inheritance is off so that the group goes by the values set here and not by those of its
        // parent.
        group->m_InheritAccounting = false;
        group->m_EnableAccounting = true;
        // The period codes are 0 for a day, 1 for a week, 2 for a month and 3 for a year, as
        // EachPeriodMovesOnByItsLength shows.
        group->m_AccountingPeriod = static_cast<std::uint8_t>(period);
        group->m_NextPeriod = next;
        // One day before the next date, whatever the period is. A test that checks the dates in a
        // report of a longer period sets its own value.
        group->m_LastPeriod = next - 1.0;
        group->m_SendReport = true;
        group->m_ReportTo = "boss@example.com";
        return group;
    }
    // A mailbox of the group with counters that a report clears.
    std::shared_ptr<TConfigMailslot> AddMember(const std::string& name,
                                               const std::shared_ptr<TMailGroup>& group) {
        auto box = AddMailbox(name);
        box->SetMailGroup(group->m_Id);
        // None of the counters starts at its cleared value, so a reset shows in each of them, and
        // a value of 12 messages afterwards proves that no reset took place.
        box->m_AccountingMessages = 12;
        box->m_AccountingVolume = 34567;
        box->m_AccountingWarning = true;
        return box;
    }
    std::vector<std::string> Reports() {
        std::vector<std::string> reports;
        // Only accounting reports are taken. The tilde keeps out any other template whose name
        // merely begins the same way.
        for (const std::string& text : m_scripting.expansions)
            if (text.rfind("accounting~", 0) == 0)
                reports.push_back(text);
        return reports;
    }

    // The starting time does not matter, since SetUp moves the clock before anything reads it.
    platform::ManualClock m_clock{std::chrono::system_clock::now()};
    TRecordingScripting m_scripting;
};

// ---- expiry --------------------------------------------------------------------------------

TEST_F(MaintenanceTest, ExpiryStopsAtTheFirstYoungEntryAndRunsAtMostEveryQuarterOfTheAge) {
    // An age of two hours means a run at most every 30 minutes. The entries are stored with the
    // times 8:00, 11:00 and 8:00 in this order, and the order in the directory decides, not the
    // age.
    auto anna = AddExpiring("anna", 2);
    const TDateTime t0 = At(2024, 5, 1, 8);
    const std::string first = StoreAt(t0, "anna");
    const std::string young = StoreAt(t0 + 3 * kHour, "anna");
    // Stored after the young one, with an older date (the clock was set back).
    const std::string late = StoreAt(t0, "anna");
    // Read now because the entry is gone by the time the log is checked.
    const std::string description = Description("anna", first);

    test::TLogMark log;
    // At 12:50 the first entry is 4 h 50 min old and goes. The second is 1 h 50 min old and ends
    // the run, so the third stays although it is as old as the first.
    SetNow(t0 + 4 * kHour + 50 * kMinute);
    ExpireMailbox(*anna);
    EXPECT_EQ(Inbox("anna"), (std::vector<std::string>{young, late}));
    EXPECT_TRUE(log.Has("Expiring message " + first + " : " + description));
    EXPECT_FALSE(log.HasContaining("Expiring message " + late));

    // 20 minutes on the young entry is old enough, but the run is not due yet.
    SetNow(t0 + 5 * kHour + 10 * kMinute);
    // At 13:10 the last run is 20 minutes back, short of the 30, so both entries stay although the
    // young one has now reached 2 h 10 min.
    ExpireMailbox(*anna);
    EXPECT_EQ(Inbox("anna").size(), 2u);

    // 31 minutes after the last run both go; nothing was sent about any of them.
    SetNow(t0 + 5 * kHour + 21 * kMinute);
    ExpireMailbox(*anna);
    EXPECT_TRUE(Inbox("anna").empty());
    EXPECT_TRUE(PendingFiles().empty());
    EXPECT_TRUE(m_scripting.expansions.empty());
}

TEST_F(MaintenanceTest, ExpiryIntervals) {
    struct Case {
        int hours;
        int intervalMinutes; // 0: never runs
    };
    // Up to three hours the interval is a quarter of the age: 1 hour gives 15 minutes and 3 hours
    // give 45. From four hours on it is one day, not the 60 minutes a quarter would give. Zero and
    // negative ages switch expiry off.
    const std::vector<Case> cases = {{1, 15},     {2, 30}, {3, 45}, {4, 1440},
                                     {100, 1440}, {0, 0},  {-5, 0}};
    const TDateTime t0 = At(2024, 6, 3, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE("AutoDeleteAfter " + std::to_string(c.hours));
        // The 10 keeps the minus sign of -5 out of the mailbox name: the names run from "box5" to
        // "box110" and are all different.
        auto box = AddExpiring("box" + std::to_string(c.hours + 10), c.hours);
        // At 500 days the entry is older than any age in the table, so only the interval decides
        // whether it goes.
        const std::string old = StoreAt(t0 - 500.0, box->m_Name);
        box->m_LastExpiry = t0;
        if (c.intervalMinutes == 0) {
            SetNow(t0 + 400.0);
            ExpireMailbox(*box);
            // An unchanged m_LastExpiry shows that the run was turned away before it began, not
            // that it ran and found nothing.
            EXPECT_EQ(box->m_LastExpiry, t0);
            EXPECT_EQ(Inbox(box->m_Name).size(), 1u) << "no age set: nothing expires";
            continue;
        }
        // One minute before the interval ends and, further down, one minute after it. The margin
        // keeps rounding in the day fractions from deciding the result.
        SetNow(t0 + (c.intervalMinutes - 1) * kMinute);
        ExpireMailbox(*box);
        EXPECT_EQ(box->m_LastExpiry, t0);
        EXPECT_EQ(Inbox(box->m_Name).size(), 1u);
        const TDateTime due = t0 + (c.intervalMinutes + 1) * kMinute;
        SetNow(due);
        ExpireMailbox(*box);
        // A run that takes place records its own time, from which the next interval is counted.
        EXPECT_EQ(box->m_LastExpiry, due);
        EXPECT_TRUE(Inbox(box->m_Name).empty());
    }
    // A last run in the future (the clock went back) does not hold expiry off.
    auto back = AddExpiring("back", 2);
    StoreAt(t0 - 1.0, "back");
    // Thirty days ahead of the clock. If such a date were taken as it stands, the mailbox would
    // not expire anything for a month.
    back->m_LastExpiry = t0 + 30.0;
    SetNow(t0);
    ExpireMailbox(*back);
    EXPECT_TRUE(Inbox("back").empty());
}

TEST_F(MaintenanceTest, ExpiryNoticeAndForward) {
    auto anna = AddExpiring("anna", 2,
                            TConfigMailslot::kMBExpireNotify | TConfigMailslot::kMBExpireForward);
    anna->m_Description = "Anna Smith";
    // The maintainer becomes the envelope sender and the Reply-To of the notice, while From shows
    // the mailbox itself with its description.
    anna->m_Maintainer = "boss@mail.example.org";
    anna->m_ExpireForward = "keeper";
    AddMailbox("keeper");
    const TDateTime t0 = At(2024, 5, 1, 8);
    StoreAt(t0, "anna", "carl@example.com", "From Carl");
    // An empty sender marks a bounce, which has nobody to write back to.
    StoreAt(t0, "anna", "", "A bounce");
    SetNow(t0 + 3 * kHour);
    ExpireMailbox(*anna);

    EXPECT_TRUE(Inbox("anna").empty());
    const auto notices = Pending();
    // Only the two notices are queued. The forwarded messages go to a local mailbox and are looked
    // for there.
    ASSERT_EQ(notices.size(), 2u);
    std::vector<std::string> recipients;
    for (const auto& notice : notices) {
        SCOPED_TRACE(notice->StoredText());
        recipients.push_back(notice->GetRecipients().Get(0));
        EXPECT_EQ(notice->GetSender(), "boss@mail.example.org");
        EXPECT_EQ(Field(*notice, "From"), "\"Anna Smith\" <anna@mail.example.org>");
        EXPECT_EQ(Field(*notice, "Reply-To"), "boss@mail.example.org");
        EXPECT_EQ(Field(*notice, "Subject"), "Mail Expiry Notification");
        // A notice is a new message, so its hop count starts at 0 whatever the expired message
        // had.
        EXPECT_EQ(Field(*notice, "X-Hops"), "0");
        EXPECT_EQ(notice->GetMessageClass(), storage::mcMailboxNotification);
    }
    // Sorted because the queue's names need not follow the order in which the notices were made.
    std::sort(recipients.begin(), recipients.end());
    // The bounce's notice goes to the postmaster, not back into the void.
    EXPECT_EQ(recipients,
              (std::vector<std::string>{"carl@example.com", "postmaster@mail.example.org"}));
    EXPECT_EQ(m_scripting.expansions,
              (std::vector<std::string>(2, "expiry_notify~anna: MAILBOX=anna")));

    // Both were forwarded with their own envelope senders.
    const auto kept = Inbox("keeper");
    // Expiry may delete an entry only after its forward succeeded, so an empty inbox for anna has
    // to go with two messages here.
    ASSERT_EQ(kept.size(), 2u);
    std::vector<std::string> senders;
    for (const std::string& name : kept) {
        auto message = Stored("mail\\inbox\\keeper\\", name);
        senders.push_back(message->GetSender());
    }
    std::sort(senders.begin(), senders.end());
    // The bounce keeps its empty sender on the way, so it is still a bounce for the keeper and
    // cannot cause a reply.
    EXPECT_EQ(senders, (std::vector<std::string>{"", "carl@example.com"}));
}

TEST_F(MaintenanceTest, AnEntryWhoseForwardFailsStaysForTheNextRun) {
    auto anna = AddExpiring("anna", 2, TConfigMailslot::kMBExpireForward);
    anna->m_ExpireForward = "keeper";
    // The keeper's store cannot be written: a folder stands where its volume file goes.
    AddMailbox("keeper");
    const std::string volume = m_db.File("mail\\inbox\\keeper.afv");
    // The folder takes the path of the volume file, so the store cannot create that file and the
    // delivery to the keeper fails.
    platform::MakeFolderTree(volume);
    const TDateTime t0 = At(2024, 5, 1, 8);
    const std::string name = StoreAt(t0, "anna");
    test::TLogMark log;
    SetNow(t0 + 3 * kHour);
    ExpireMailbox(*anna);
    // The entry is still there under its old name. A failed forward must not cost the only copy of
    // the message.
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{name});
    EXPECT_TRUE(log.HasContaining("Expired message " + name + " could not be forwarded"));

    // Once the keeper's store can be written, the next run forwards and deletes it.
    ASSERT_TRUE(platform::RemoveFolder(volume));
    // An hour after the failed run, well past the 30 minutes that an age of two hours asks for, so
    // the interval does not hold the second attempt back.
    SetNow(t0 + 4 * kHour);
    ExpireMailbox(*anna);
    EXPECT_TRUE(Inbox("anna").empty());
    EXPECT_EQ(Inbox("keeper").size(), 1u);
}

// One call has to do both jobs: expire the mailboxes and the archives, and account for the mail
// groups that are due.
TEST_F(MaintenanceTest, TheCycleHookExpiresMailboxesAndArchivesAndAccounts) {
    const TDateTime t0 = At(2024, 5, 1, 8);
    AddExpiring("anna", 2);
    // The archive stores what it is sent itself (as its next numbered entry).
    auto archive = Add("files", TConfigMailslot::kArchive, false);
    archive->SetOption(TConfigMailslot::kMBExpireMail, true);
    archive->m_AutoDeleteAfter = 2;
    // A list with the same bit set means something else there: not expired.
    auto list = Add("news", TConfigMailslot::kMailingList);
    list->SetOption(TConfigMailslot::kMBExpireMail, true);
    list->m_AutoDeleteAfter = 2;
    // Kept in their own stores (the list's as mail for processing this server does not offer
    // yet).
    for (const char* name : {"anna", "files", "news"})
        StoreAt(t0, name);
    // Checked before the cycle, so that an empty archive afterwards means expired and not never
    // stored.
    ASSERT_EQ(Inbox("files").size(), 1u);
    ASSERT_EQ(Inbox("news").size(), 1u);
    // A daily group due at 9:00, with a member because a group without any mailbox gets no report.
    // The cycle at 11:00 finds it due.
    auto group = AddGroup("sales", 0, t0 + 1 * kHour);
    AddMember("dora", group);

    SetNow(t0 + 3 * kHour);
    CycleMailboxMaintenance();
    EXPECT_TRUE(Inbox("anna").empty());
    EXPECT_TRUE(Inbox("files").empty());
    EXPECT_EQ(Inbox("news").size(), 1u);
    EXPECT_EQ(Reports().size(), 1u);
}

// ---- accounting -----------------------------------------------------------------------------

TEST_F(MaintenanceTest, AMonthlyGroupOnThe31stReportsOnceAndMovesToTheEndOfFebruary) {
    auto group = AddGroup("sales", 2, At(2024, 1, 31));
    // AddGroup would put the last period on 30 January. The report's subject takes its first date
    // from here, so a monthly group needs the real start.
    group->m_LastPeriod = At(2023, 12, 31);
    auto dora = AddMember("dora", group);

    // Five minutes after the due time of midnight, so the group is taken by the ordinary walk and
    // needs no direct call.
    SetNow(At(2024, 1, 31, 0, 5));
    RunMailGroupAccounting();
    ASSERT_EQ(Reports(),
              std::vector<std::string>{"accounting~sales: MAILGROUP=" +
                                       std::to_string(group->m_Id) + ",DESC=sales people"});
    const auto reports = Pending();
    ASSERT_EQ(reports.size(), 1u);
    const TMailMessage& report = *reports.front();
    // The subject runs from the old m_LastPeriod to the old m_NextPeriod, day first, so it has to
    // be made before the dates move on.
    EXPECT_EQ(Field(report, "Subject"),
              "Accounting for Mail Group \"sales\" (31/12/2023 - 31/01/2024)");
    EXPECT_EQ(report.GetRecipients().Get(0), "boss@example.com");
    EXPECT_EQ(Field(report, "From"), m_config->GetPostmasterAddress());
    EXPECT_EQ(report.GetMessageClass(), storage::mcAccountingReport);
    EXPECT_EQ(Field(report, "X-Hops"), "0");
    // Sending the report and clearing the counters belong together, so the next period starts from
    // zero and its mail is not counted twice.
    EXPECT_EQ(dora->m_AccountingMessages, 0);
    EXPECT_EQ(dora->m_AccountingVolume, 0);
    EXPECT_FALSE(dora->m_AccountingWarning);
    EXPECT_EQ(DateText(group->m_LastPeriod), "2024-01-31 00:00");
    // A month after 31 January is cut to the last day of February, which is the 29th in the leap
    // year 2024.
    EXPECT_EQ(DateText(group->m_NextPeriod), "2024-02-29 00:00");

    // Later cycles of the same period send nothing more.
    for (int minutes : {10, 15, 60 * 24 * 28}) {
        // The last value is 28 days, which gives 28 February at midnight, still a day before the
        // next date.
        SetNow(At(2024, 1, 31) + minutes * kMinute);
        RunMailGroupAccounting();
    }
    EXPECT_EQ(Reports().size(), 1u);
    SetNow(At(2024, 2, 29, 0, 1));
    RunMailGroupAccounting();
    EXPECT_EQ(Reports().size(), 2u);
    // The next date is counted from 29 February, so it falls on 29 March. Once cut, the day does
    // not go back to the 31st.
    EXPECT_EQ(DateText(group->m_NextPeriod), "2024-03-29 00:00");
}

TEST_F(MaintenanceTest, EachPeriodMovesOnByItsLength) {
    struct Case {
        const char* name;
        int period;
        TDateTime next;
        const char* moved;
    };
    // Each run moves a group by a single period, however late it is: the daily one goes from 28 to
    // 29 February although the clock says 16 March. Its 6:00 is dropped too, since the new date
    // starts at midnight.
    const std::vector<Case> cases = {
        {"daily", 0, At(2024, 2, 28, 6), "2024-02-29 00:00"},
        {"weekly", 1, At(2024, 2, 26), "2024-03-04 00:00"},
        {"monthly", 2, At(2024, 3, 15), "2024-04-15 00:00"},
        {"yearly", 3, At(2024, 3, 15), "2025-03-15 00:00"},
        {"leapyear", 3, At(2024, 2, 29), "2025-02-28 00:00"},
        // A damaged period value still moves on, as a day.
        {"damaged", 9, At(2024, 3, 15), "2024-03-16 00:00"},
    };
    for (const Case& c : cases) {
        auto group = AddGroup(c.name, c.period, c.next);
        AddMember(std::string("m") + c.name, group);
    }
    SetNow(At(2024, 3, 16, 12));
    RunMailGroupAccounting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<TMailGroup> group;
        // The groups made in the first loop were not kept, so each is found again by name below
        // the root.
        for (const auto& child : m_config->MailGroupRoot()->Children())
            if (child->m_Name == c.name)
                group = child;
        ASSERT_TRUE(group);
        // The last period takes over the old next date exactly, with its time of day, and not the
        // time of the run. Periods therefore join without gaps.
        EXPECT_EQ(group->m_LastPeriod, c.next);
        EXPECT_EQ(DateText(group->m_NextPeriod), c.moved);
    }
    // One report for each group, so the damaged period value does not keep its group from being
    // reported.
    EXPECT_EQ(Reports().size(), cases.size());
}

TEST_F(MaintenanceTest, WhichGroupsAreAccounted) {
    const TDateTime now = At(2024, 3, 16, 12);
    // An hour back, at 11:00, so that the groups using it are due for one reason and differ only
    // in the setting under test.
    const TDateTime due = now - kHour;
    // Accounting on but no mailbox: no report, yet the period moves on.
    auto empty = AddGroup("empty", 0, due);
    // Not due, off, or without SendReport.
    auto early = AddGroup("early", 0, now + 1.0);
    AddMember("e1", early);
    auto off = AddGroup("off", 0, due);
    off->m_EnableAccounting = false;
    auto offMember = AddMember("o1", off);
    auto quiet = AddGroup("quiet", 0, due);
    quiet->m_SendReport = false;
    auto quietMember = AddMember("q1", quiet);
    // A blank ReportTo reports to the postmaster.
    auto blank = AddGroup("blank", 0, due);
    blank->m_ReportTo = "  ";
    AddMember("b1", blank);

    SetNow(now);
    RunMailGroupAccounting();
    // Of the five groups only blank is reported: empty has no mailbox, early is not due, off has
    // no accounting and quiet sends no report.
    EXPECT_EQ(Reports().size(), 1u);
    const auto reports = Pending();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front()->GetRecipients().Get(0), "postmaster@mail.example.org");
    EXPECT_EQ(empty->m_LastPeriod, due);
    // The old date, 16 March at 11:00, plus one day, with the time dropped.
    EXPECT_EQ(DateText(empty->m_NextPeriod), "2024-03-17 00:00");
    EXPECT_EQ(early->m_NextPeriod, now + 1.0);
    // With accounting off neither the dates nor the counters are touched, so the group is still
    // due at the same time if accounting is switched on later.
    EXPECT_EQ(off->m_NextPeriod, due);
    EXPECT_EQ(offMember->m_AccountingMessages, 12);
    EXPECT_EQ(quietMember->m_AccountingMessages, 0) << "counters reset without a report";

    // The dialog's "account now" takes a group whose period has not come: it starts today.
    RunMailGroupAccounting(early.get());
    EXPECT_EQ(Reports().size(), 2u);
    // For a group accounted ahead of its time the period ends now and not at the planned date of
    // 17 March, 12:00, and the next one is counted from today.
    EXPECT_EQ(early->m_LastPeriod, now);
    EXPECT_EQ(DateText(early->m_NextPeriod), "2024-03-17 00:00");
}

TEST_F(MaintenanceTest, DatesFarFromNowAreBroughtBack) {
    const TDateTime now = At(2024, 3, 16, 12);
    // Zero dates stand for a group that has never been accounted. Taken as they are they would put
    // a date from the end of the 19th century into the report.
    auto fresh = AddGroup("fresh", 0, 0.0);
    fresh->m_LastPeriod = 0.0;
    AddMember("f1", fresh);
    // Almost five and a half years ahead, with a last period that is in the future as well, so
    // both dates need to be replaced.
    auto future = AddGroup("future", 1, now + 2000.0);
    future->m_LastPeriod = now + 1500.0;
    AddMember("u1", future);
    SetNow(now);
    // The future group is not due, so it is named directly. The full walk after it takes fresh and
    // leaves future alone, whose next date is by then 23 March.
    RunMailGroupAccounting(future.get());
    RunMailGroupAccounting();
    const auto reports = Pending();
    std::vector<std::string> subjects;
    for (const auto& report : reports)
        subjects.push_back(Field(*report, "Subject"));
    std::sort(subjects.begin(), subjects.end());
    // Both reports cover the day before the clock's date up to that date, for the weekly group
    // too. Its next date then moves on by the full seven days.
    EXPECT_EQ(subjects, (std::vector<std::string>{
                            "Accounting for Mail Group \"fresh\" (15/03/2024 - 16/03/2024)",
                            "Accounting for Mail Group \"future\" (15/03/2024 - 16/03/2024)"}));
    EXPECT_EQ(fresh->m_LastPeriod, now);
    EXPECT_EQ(DateText(fresh->m_NextPeriod), "2024-03-17 00:00");
    EXPECT_EQ(DateText(future->m_NextPeriod), "2024-03-23 00:00");
}

TEST_F(MaintenanceTest, TheWalkGoesParentsFirstAndAFailingGroupStopsOnlyItsBranch) {
    const TDateTime now = At(2024, 3, 16, 12);
    // Every group here is overdue by a day, so only the order of the walk and the failure decide
    // what is reported.
    auto parent = AddGroup("parent", 0, now - 1.0);
    AddMember("p1", parent);
    auto child = AddGroup("child", 0, now - 1.0, parent);
    AddMember("c1", child);
    auto bad = AddGroup("bad", 0, now - 1.0);
    AddMember("x1", bad);
    auto below = AddGroup("below", 0, now - 1.0, bad);
    AddMember("y1", below);
    auto sibling = AddGroup("sibling", 0, now - 1.0);
    AddMember("s1", sibling);
    m_scripting.failFor = "bad";

    test::TLogMark log;
    SetNow(now);
    RunMailGroupAccounting();
    std::vector<std::string> owners;
    // Cut at the colon, "accounting~parent: MAILGROUP=..." leaves "accounting~parent", so the
    // order can be compared without the groups' ids.
    for (const std::string& report : Reports())
        owners.push_back(report.substr(0, report.find(':')));
    EXPECT_EQ(owners, (std::vector<std::string>{"accounting~parent", "accounting~child",
                                                "accounting~sibling"}));
    // The exception is caught for each group and logged with the group's name. It does not reach
    // the caller, and sibling is still handled.
    EXPECT_TRUE(log.Has("EXCEPTION (template engine failed) @ Accounting for bad"));
    // The failed group keeps its date and stays due, so a later walk takes it up again. The group
    // below it was not visited and stays due as well.
    EXPECT_EQ(bad->m_NextPeriod, now - 1.0);
    EXPECT_EQ(below->m_NextPeriod, now - 1.0);
}

TEST_F(MaintenanceTest, ACountDuringTheResetIsNeitherLostNorTorn) {
    auto group = AddGroup("sales", 0, At(2030, 1, 1));
    // The loop below resets many times, and without this each pass would also send a report.
    group->m_SendReport = false;
    auto dora = AddMember("dora", group);
    {
        // AddMember sets 12 messages and 34567 bytes. The check at the end needs a volume of ten
        // times the messages, so both start from zero.
        std::lock_guard lock(dora->m_Lock);
        dora->m_AccountingMessages = 0;
        dora->m_AccountingVolume = 0;
    }
    constexpr int kMessages = 150;
    // Written by the sending thread and read by this one, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i)
            AccountSentMessage(m_config.get(), "dora@mail.example.org", 10);
        done = true;
    });
    int resets = 0;
    // At least one reset runs even when the sender has finished before the loop starts.
    while (!done || resets == 0) {
        // The group is named directly because its date in 2030 is not due and the walk would pass
        // it over.
        RunMailGroupAccounting(group.get());
        ++resets;
    }
    sender.join();
    std::lock_guard lock(dora->m_Lock);
    EXPECT_GT(resets, 0);
    // Only an upper limit can be checked, since how many messages arrived after the last reset
    // depends on the threads.
    EXPECT_LE(dora->m_AccountingMessages, kMessages);
    // Each message adds 1 and 10 in one step, so the ratio holds at any moment if the reset also
    // clears both in one step. A message counted between two separate clearings would leave, for
    // example, 1 message with a volume of 0.
    EXPECT_EQ(dora->m_AccountingVolume, dora->m_AccountingMessages * 10);
}

TEST(AddPeriod, CalendarTable) {
    struct Case {
        TDateTime date;
        int years, months, days;
        const char* expected;
    };
    // A day that the target month lacks is cut to its last day: 31 August 2023 and 18 months reach
    // February 2025 and give the 28th. 2000 is a leap year and 2100 is not. The time of day is
    // dropped, so 14:30 on 10 May and 7 days give 17 May at midnight. Months may be negative and
    // cross into the year before.
    const std::vector<Case> cases = {
        {At(2023, 3, 15), 0, 1, 0, "2023-04-15 00:00"},
        {At(2023, 1, 31), 0, 1, 0, "2023-02-28 00:00"},
        {At(2024, 1, 31), 0, 1, 0, "2024-02-29 00:00"},
        {At(2023, 3, 31), 0, 1, 0, "2023-04-30 00:00"},
        {At(2023, 11, 15), 0, 3, 0, "2024-02-15 00:00"},
        {At(2023, 8, 31), 0, 18, 0, "2025-02-28 00:00"},
        {At(2023, 12, 15), 0, 12, 0, "2024-12-15 00:00"},
        {At(2024, 2, 29), 1, 0, 0, "2025-02-28 00:00"},
        {At(2024, 2, 29), 4, 0, 0, "2028-02-29 00:00"},
        {At(2100, 1, 29), 0, 1, 0, "2100-02-28 00:00"},
        {At(2000, 1, 30), 0, 1, 0, "2000-02-29 00:00"},
        {At(2023, 12, 31), 0, 0, 1, "2024-01-01 00:00"},
        {At(2023, 5, 10, 14, 30), 0, 0, 7, "2023-05-17 00:00"},
        // The days come first: 30 January and a day is the 31st, and a month later February's end.
        {At(2023, 1, 30), 0, 1, 1, "2023-02-28 00:00"},
        {At(2023, 3, 15), 0, -3, 0, "2022-12-15 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DateText(c.date) + " + " + std::to_string(c.years) + "y " +
                     std::to_string(c.months) + "m " + std::to_string(c.days) + "d");
        EXPECT_EQ(DateText(AddPeriod(c.date, c.years, c.months, c.days)), c.expected);
    }
}

// ---- stored-message actions --------------------------------------------------------------------

TEST_F(MaintenanceTest, ReleaseSendsTheModeratedMessageOnAsTheModerator) {
    AddMailbox("moderator");
    Add("news", TConfigMailslot::kMailingList);
    // Built like a message held for approval: X-Moderate-For names the list it waits for and
    // X-Approve carries the token that the list is to see.
    auto copy =
        Make("carl@example.com", {"moderator"}, "For the list",
             {"X-Hops: 1", "X-Moderate-For: news@mail.example.org", "X-Approve: token-123"});
    ASSERT_TRUE(RouteMailMessage(*copy, 0).Succeeded());
    const std::string name = copy->GetName();
    ASSERT_EQ(Inbox("moderator"), std::vector<std::string>{name});

    // Nothing for a missing entry, an unknown slot, or an entry held for no list.
    ReleaseModeratedMessage("moderator", "no-such-entry");
    ReleaseModeratedMessage("nobody", name);
    ReleaseModeratedMessage("..\\moderator", name);
    auto plain = Make("carl@example.com", {"moderator"}, "Just mail");
    RouteMailMessage(*plain, 0);
    ReleaseModeratedMessage("moderator", plain->GetName());
    // Nothing was released so far, neither through the calls with wrong names nor for the plain
    // message, which has no X-Moderate-For. Both messages are still in the mailbox.
    EXPECT_EQ(Inbox("moderator").size(), 2u);
    EXPECT_TRUE(Inbox("news").empty());

    ReleaseModeratedMessage("Moderator", name);
    // The mailbox was named with a capital letter and still found. Unlike a resend, a release
    // takes the message out of the mailbox, and the plain one stays.
    EXPECT_EQ(Inbox("moderator"), std::vector<std::string>{plain->GetName()});
    const auto released = Inbox("news");
    ASSERT_EQ(released.size(), 1u);
    auto message = Stored("mail\\inbox\\news\\", released.front());
    // The moderator becomes the envelope sender and the Sender, while From keeps the author.
    EXPECT_EQ(message->GetSender(), "moderator@mail.example.org");
    EXPECT_EQ(message->GetRecipients().Get(0), "news@mail.example.org");
    const auto& header = message->GetHeaderLines();
    EXPECT_EQ(Field(*message, "Sender"), "moderator@mail.example.org");
    // One line below From, so the place in the header is checked along with the value.
    EXPECT_EQ(storage::FindHeaderField("Sender", &header),
              storage::FindHeaderField("From", &header) + 1);
    // The mark is removed because a released message is no longer held for anyone. The approval
    // token has to stay for the list.
    EXPECT_EQ(storage::FindHeaderField("X-Moderate-For", &header), -1);
    EXPECT_EQ(Field(*message, "X-Approve"), "token-123");
    EXPECT_EQ(Field(*message, "Subject"), "For the list");
    EXPECT_EQ(Field(*message, "From"), "<carl@example.com>");
}

TEST_F(MaintenanceTest, ResendGivesTheStoredMessageToANewRecipient) {
    AddMailbox("anna");
    AddMailbox("bob");
    auto original = Make("carl@example.com", {"anna"}, "Keep this");
    ASSERT_TRUE(RouteMailMessage(*original, 0).Succeeded());
    const std::string name = original->GetName();

    // A missing entry, a blank recipient and an unknown mailbox are each passed over without an
    // exception, and nothing is delivered.
    ResendStoredMessage("anna", "no-such-entry", "bob");
    ResendStoredMessage("anna", name, "   ");
    ResendStoredMessage("nobody", name, "bob");
    EXPECT_TRUE(Inbox("bob").empty());

    ResendStoredMessage("anna", name, "bob");
    EXPECT_EQ(Inbox("anna"), std::vector<std::string>{name}) << "the mailbox keeps its copy";
    const auto resent = Inbox("bob");
    ASSERT_EQ(resent.size(), 1u);
    auto message = Stored("mail\\inbox\\bob\\", resent.front());
    // The resending mailbox is the envelope sender, so delivery problems come back to anna and not
    // to the first author.
    EXPECT_EQ(message->GetSender(), "anna@mail.example.org");
    EXPECT_EQ(Field(*message, "Resent-From"), "anna@mail.example.org");
    const auto& header = message->GetHeaderLines();
    // The new field stands directly below From. The other fields, such as the subject, are passed
    // on as they were.
    EXPECT_EQ(storage::FindHeaderField("Resent-From", &header),
              storage::FindHeaderField("From", &header) + 1);
    EXPECT_EQ(Field(*message, "Subject"), "Keep this");
}

// ---- mailing-list helpers ----------------------------------------------------------------------

TEST_F(MaintenanceTest, LoopNotice) {
    // This message is not routed. It only supplies the header from which the notices are made.
    auto message = Make("carl@example.com", {"news"}, "Round and round", {"X-Hops: 4"});
    SendLoopNotice(*message, "news@mail.example.org", "keeper@example.com");
    // A blank second address falls back to the postmaster, so the notice has a recipient in any
    // case.
    SendLoopNotice(*message, "news@mail.example.org", " ");
    const auto notices = Pending();
    ASSERT_EQ(notices.size(), 2u);
    std::vector<std::string> recipients;
    for (const auto& notice : notices) {
        recipients.push_back(notice->GetRecipients().Get(0));
        EXPECT_EQ(Field(*notice, "From"), m_config->GetPostmasterAddress());
        EXPECT_EQ(Field(*notice, "Subject"), "Delivery Report (Message Loop)");
        // The hop count is taken over from the looping message and does not start at 0 as in an
        // expiry notice. If the notice itself gets into the loop, its count goes on from there.
        EXPECT_EQ(Field(*notice, "X-Hops"), "4");
        EXPECT_EQ(notice->GetMessageClass(), storage::mcDeliveryReport);
    }
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients,
              (std::vector<std::string>{"keeper@example.com", "postmaster@mail.example.org"}));
    EXPECT_EQ(m_scripting.expansions,
              (std::vector<std::string>(2, "delivery_loop~: RCPT=news@mail.example.org")));
}

TEST_F(MaintenanceTest, IsAddressInList) {
    platform::TStringList list;
    // The three forms an entry can take: a full local address, an address with a display name, and
    // a bare local name.
    list.Add("anna@mail.example.org");
    list.Add("Bob Jones <bob@example.com>");
    list.Add("carl");
    struct Case {
        const char* address;
        bool found;
    };
    const std::vector<Case> cases = {
        {"ANNA@Mail.Example.org", true}, {"anna@localhost", true},    {"anna", true},
        {"<bob@example.com>", true},     {"carl@127.0.0.1", true},    {"anna@example.com", false},
        {"bob@mail.example.org", false}, {"dave@example.com", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsAddressInList(list, c.address), c.found);
    }
    // An empty list contains nobody.
    EXPECT_FALSE(IsAddressInList(platform::TStringList(), "anna"));
}

// ---- the address-text check --------------------------------------------------------------------

TEST(ValidateAddressText, KindsMessagesAndTheOldValue) {
    struct Case {
        // The last field is the text after the call: trimmed and in lower case when valid, or the
        // old value when not.
        const char* text;
        int kind;
        bool valid;
        const char* message;
        const char* after;
    };
    // The table keeps only pointers into these three strings, so they have to live as long as it
    // does. The blank is shown between two blanks, which makes three, and the umlaut is shown
    // whole although it takes two bytes in UTF-8.
    const std::string badBang = "Cannot place the character \" ! \" in the address";
    const std::string badSpace = "Cannot place the character \"   \" in the address";
    const std::string badUmlaut = "Cannot place the character \" \xC3\xBC \" in the address";
    // A warning leaves the text valid: "museum", "c" and a host without a dot are accepted with
    // the domain warning, while "com", "co" and "org" pass without one. The kind 7 is not a named
    // one and is checked like a mail address.
    const std::vector<Case> cases = {
        {"  Bob.Smith  ", kAddressTextUser, true, "", "bob.smith"},
        {"bob", kAddressTextUser, true, "", "bob"},
        {"bob@example.com", kAddressTextUser, false, kInvalidUserName, "old"},
        {"Mail.Example.COM", kAddressTextHost, true, "", "mail.example.com"},
        {"mail.example.co", kAddressTextHost, true, "", "mail.example.co"},
        {"mail.example.museum", kAddressTextHost, true, kDomainWarning, "mail.example.museum"},
        {"mail.example.c", kAddressTextHost, true, kDomainWarning, "mail.example.c"},
        {"localhost", kAddressTextHost, true, kDomainWarning, "localhost"},
        {"a@mail.example.com", kAddressTextHost, false, kInvalidHostName, "old"},
        {"@host.example.org", kAddressTextFinger, true, "", "@host.example.org"},
        {"bob@host.example.org", kAddressTextFinger, true, "", "bob@host.example.org"},
        {"host.example.org", kAddressTextFinger, false, kInvalidFingerAddress, "old"},
        {"Bob@Example.COM", kAddressTextMail, true, "", "bob@example.com"},
        {"bob+tag_x-y@example.org", 7, true, "", "bob+tag_x-y@example.org"},
        {"bob@localhost", kAddressTextMail, true, kDomainWarning, "bob@localhost"},
        {"bob", kAddressTextMail, false, kInvalidAddress, "old"},
        {"a@b@example.com", kAddressTextMail, false, kInvalidAddress, "old"},
        {"", kAddressTextMail, false, kInvalidAddress, "old"},
        {"bob!x@example.com", kAddressTextMail, false, badBang.c_str(), "old"},
        {"bob x@example.com", kAddressTextMail, false, badSpace.c_str(), "old"},
        {"b\xC3\xBCr@example.com", kAddressTextMail, false, badUmlaut.c_str(), "old"},
        {"bob_smith", kAddressTextUser, true, "", "bob_smith"},
        {"bob,smith", kAddressTextUser, false, "Cannot place the character \" , \" in the address",
         "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" kind " + std::to_string(c.kind));
        // The check returns its result and changes nothing. ValidateAddressText below has to come
        // to the same verdict and also writes the text back.
        const TAddressTextCheck check = CheckAddressText(c.text, c.kind);
        EXPECT_EQ(check.valid, c.valid);
        EXPECT_EQ(check.message, c.message);
        // A fresh copy for each case, because the call changes the string it is given.
        std::string text = c.text;
        EXPECT_EQ(ValidateAddressText(text, c.kind, "old", false), c.valid);
        EXPECT_EQ(text, c.after);
    }
}

TEST(ValidateAddressText, ShowPutsTheWarningOrTheErrorToTheMessageBox) {
    std::vector<std::string> shown;
    // The callback holds a reference to the local vector, so it has to be replaced before this
    // test ends. The empty function set further down does that.
    SetAddressTextMessageBox([&shown](const std::string& text, bool error) {
        shown.push_back(std::string(error ? "error: " : "warning: ") + text);
    });
    std::string text = "mail.example.museum";
    EXPECT_TRUE(ValidateAddressText(text, kAddressTextHost, "old", true));
    // The text is set anew before each call, since the one before may have replaced it with the
    // trimmed or the old value.
    text = "a@mail.example.com";
    EXPECT_FALSE(ValidateAddressText(text, kAddressTextHost, "old", true));
    // The flag tells the two kinds apart: an accepted text brings a warning, a refused one an
    // error.
    EXPECT_EQ(shown, (std::vector<std::string>{"warning: " + std::string(kDomainWarning),
                                               "error: " + std::string(kInvalidHostName)}));

    // Nothing to say, or show off: nothing is shown.
    shown.clear();
    text = "bob@example.com";
    // Here show is on but the address is fine, so there is no message. In the next two calls there
    // would be a warning and an error, but show is off.
    EXPECT_TRUE(ValidateAddressText(text, kAddressTextMail, "old", true));
    text = "mail.example.museum";
    EXPECT_TRUE(ValidateAddressText(text, kAddressTextHost, "old", false));
    text = "a@b";
    EXPECT_FALSE(ValidateAddressText(text, kAddressTextHost, "old", false));
    EXPECT_TRUE(shown.empty());

    // Without a message box the message is logged.
    SetAddressTextMessageBox({});
    // Starts after the message box is gone, so that only what the next call writes is looked at.
    test::TLogMark log;
    text = "bob";
    EXPECT_FALSE(ValidateAddressText(text, kAddressTextMail, "old", true));
    // An error that should be shown is not lost when there is nobody to show it to, and the call
    // still returns false.
    EXPECT_TRUE(log.Has("Error: " + std::string(kInvalidAddress)));
}

} // namespace
} // namespace vorlix::mail
