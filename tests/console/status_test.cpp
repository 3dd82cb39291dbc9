// status_test.cpp - the mini-status window's texts under a clock of the test's own and inputs
// given by the test (online, a reconnect due, a scheduled dial-up, idle with its 30-second
// spacing), its sizes at 120 dots per inch, and the status window that stays empty.
#include "console/status.h"
#include "platform/clock.h"
#include "platform/ui/controls.h"
#include "runtime/dialrequests.h"
#include "storage/configschedule.h"
#include "storage/dates.h"
#include "tests/support/qtfixture.h"

namespace vorlix::console {
namespace {

using namespace std::chrono_literals;

// Plain fields stand behind the three answers, so a test changes what the window sees by assigning
// one. The defaults mean offline, no reconnect pending and nothing scheduled.
class TGivenInputs : public TMiniStatusInputs {
public:
    bool IsOnline() override { return online; }
    storage::TDateTime ReconnectTime() override { return reconnect; }
    storage::TDateTime NextScheduledDialup() override { return scheduled; }

    bool online = false;
    storage::TDateTime reconnect = runtime::kNoReconnectTime;
    storage::TDateTime scheduled = storage::kNoScheduleTime;
};

// Clock and inputs are registered as bare pointers to members. The destructor body clears both
// before the members are destroyed, so neither registration outlives its object.
class MiniStatusTest : public testing::QtTest {
protected:
    MiniStatusTest() {
        platform::SetClockForTest(&m_clock);
        SetMiniStatusInputs(&m_inputs);
    }
    ~MiniStatusTest() override {
        SetMiniStatusInputs(nullptr);
        platform::SetClockForTest(nullptr);
    }

    static std::string Text() { return MiniStatusText(); }

    // The time is 14:03:00 UTC on 5 March 2024, two minutes before the dial-up scheduled further
    // down.
    platform::ManualClock m_clock{std::chrono::system_clock::time_point(1709647380s)};
    TGivenInputs m_inputs;
    TFormMiniStatus m_form;
};

TEST_F(MiniStatusTest, OnlineNeverChangesTheText) {
    EXPECT_EQ(Text(), "Vorlix! is Idle");
    SetMiniStatusText("Connected to Provider");
    m_inputs.online = true;
    m_inputs.reconnect = storage::Now();
    // Ten minutes is far past the 30-second spacing and the reconnect is overdue, so being online
    // is the one reason left for the text to stay.
    m_clock.Advance(10min);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Connected to Provider");
}

TEST_F(MiniStatusTest, ADueReconnectIsWrittenOnEveryRefresh) {
    // Times count in days, so 30 seconds is 30 divided by the seconds of a day.
    m_inputs.reconnect = storage::Now() + 30.0 / storage::kSecondsPerDay;
    const std::string expected =
        "Dial-up reconnect attempt at " + storage::FormatTimeHMS(m_inputs.reconnect);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), expected);
    SetMiniStatusText("Dialling Provider");
    RefreshMiniStatus();
    EXPECT_EQ(Text(), expected) << "regardless of the 30-second spacing";
    // Overdue still counts; a minute or more away does not.
    m_clock.Advance(5min);
    SetMiniStatusText("Dialling Provider");
    RefreshMiniStatus();
    EXPECT_EQ(Text(), expected);
    // This is one second past the one-minute limit. Setting a text right after it restarts the
    // spacing, which keeps the idle text from hiding the result.
    m_inputs.reconnect = storage::Now() + 61.0 / storage::kSecondsPerDay;
    SetMiniStatusText("Dialling Provider");
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Dialling Provider");
}

TEST_F(MiniStatusTest, IdleAndScheduledTextsWaitThirtySecondsAfterAnyText) {
    SetMiniStatusText("Disconnected");
    const storage::TDateTime setAt = LastMiniStatusTime();
    EXPECT_DOUBLE_EQ(setAt, storage::Now());
    // Exactly 30 seconds is still too early. The refresh at 31 seconds writes the idle text and
    // moves the last-written time forward.
    m_clock.Advance(30s);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Disconnected") << "not more than 30 seconds yet";
    m_clock.Advance(1s);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Vorlix! is Idle");
    EXPECT_GT(LastMiniStatusTime(), setAt);

    m_inputs.scheduled = storage::EncodeDate(2024, 3, 5) + storage::EncodeTime(14, 5, 0, 0);
    m_clock.Advance(20s);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Vorlix! is Idle") << "the idle text also starts the spacing";
    // 20 and 11 seconds make 31 since the idle text was written, so the scheduled text may now
    // replace it.
    m_clock.Advance(11s);
    RefreshMiniStatus();
    EXPECT_EQ(Text(), "Dial-up scheduled for 14:05 March 5");
}

TEST_F(MiniStatusTest, TrackingSizesScaleWithTheDisplay) {
    // 120 against 96 dots is a factor of 1.25: a height of 55 becomes 68.75, expected as 69. Equal
    // minimum and maximum heights leave only the width adjustable.
    m_form.ApplyTrackingSizes(120);
    EXPECT_EQ(m_form.minimumWidth(), 195);
    EXPECT_EQ(m_form.maximumWidth(), 640);
    EXPECT_EQ(m_form.minimumHeight(), 69);
    EXPECT_EQ(m_form.maximumHeight(), 69);
    // Back to 96 dots before the resize below, because a minimum height of 69 would not admit 55.
    m_form.ApplyTrackingSizes(96);
    MiniStatusOn();
    EXPECT_TRUE(m_form.isVisible());
    m_form.resize(400, 55);
    EXPECT_TRUE(RunUntil([&] { return m_form.width() == 400; }));
    EXPECT_EQ(m_form.LabelText->width(), 400 - m_form.LabelText->x() - 15);
    MiniStatusOff();
    EXPECT_TRUE(m_form.isVisible()) << "off changes nothing visible";
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Vorlix! Status"));
    testing::SaveScreenshot(m_form);
}

using StatusWindowTest = testing::QtTest;

TEST_F(StatusWindowTest, TenEmptyRowsThatTheStatusCallsLeaveAlone) {
    TFormStatus form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vorlix! Event Log"));
    // The count is asserted because the loop below dereferences each item, and a list widget
    // returns null for a row it lacks.
    ASSERT_EQ(form.ListBox->count(), TFormStatus::kRows);
    EXPECT_EQ(form.ListBox->currentRow(), 9);
    AddStatusLine("SMTP", "client.example.com", "mail.example.com");
    StatusSessionStarted("POP3", "client", "server");
    StatusSessionEnded("POP3", "client", "server");
    ShowRASStatus();
    HideRASStatus();
    for (int row = 0; row < TFormStatus::kRows; ++row) {
        EXPECT_TRUE(form.ListBox->item(row)->text().isEmpty());
    }
    EXPECT_EQ(form.StatusBar->currentMessage(), QStringLiteral("Mail Server Inactive"));
    EXPECT_FALSE(form.isVisible());
}

} // namespace
} // namespace vorlix::console
