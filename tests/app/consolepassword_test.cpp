// consolepassword_test.cpp - the tray's console command and the console password: asked only
// with access restricted and not within five minutes of the last opening, a cancelled prompt
// leaving the console closed; through the real prompt, nobody at the screen means no console.
#include "app/main.h"

#include "console/forms.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/lifecycle.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/qtfixture.h"

#include <deque>

namespace vorlix::app {
namespace {

using namespace runtime;
using namespace std::chrono_literals;

// Each overridden step is empty, so the tests can create and free TFormMain without bringing up a
// server behind it.
struct TQuietLifecycle : TServerLifecycle {
    void BringUp(TMainFrame&) override {}
    void StartUp(TMainFrame&) override {}
    void Close(TMainFrame&, bool) override {}
    void Destroy(TMainFrame&) override {}
};

// Answers the password prompt from a script and counts the openings.
struct TPasswordLink : TConsoleLink {
    std::deque<bool> answers;
    int asked = 0;
    int shown = 0;
    bool AskConsolePassword() override {
        ++asked;
        // An empty script answers like a cancelled prompt, so a question the test did not expect
        // is counted and opens nothing.
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return answer;
    }
    void ShowConsole() override { ++shown; }
};

class ConsolePasswordTest : public testing::QtTest {
protected:
    // Time stands still unless a test advances it, which makes the five-minute limit testable to
    // the second.
    ConsolePasswordTest() : m_clock(std::chrono::system_clock::time_point{} + 24h * 20000) {
        platform::SetClockForTest(&m_clock);
        platform::SetRunFolder(m_run.Path());
        ResetMasterQueueForTest();
        ResetLogForTest();
        SetShuttingDown(false);
        SetServerLifecycle(std::make_unique<TQuietLifecycle>());
        SetServerConfig(&Config());
    }
    ~ConsolePasswordTest() override {
        // The link points to an object local to the test body, which is gone by now, so it is
        // cleared before anything else.
        SetConsoleLink(nullptr);
        SetServerConfig(nullptr);
        SetServerLifecycle(nullptr);
        SetShuttingDown(false);
        ResetMasterQueueForTest();
        ResetLogForTest();
        platform::SetRunFolder("");
        // m_clock is a member and dies after this body; the platform must stop using it first.
        platform::SetClockForTest(nullptr);
    }
    void Restrict(bool on, const std::string& password) {
        Config().ChangeSettings([&](storage::TServerSettings& settings) {
            settings.m_RestrictAccess = on;
            settings.m_AccessPassword = password;
        });
    }

    platform::ManualClock m_clock;
    testing::TTempFolder m_run;
};

TEST_F(ConsolePasswordTest, AskedOnlyWhenRestrictedAndNotRecentlyOpened) {
    TPasswordLink link;
    SetConsoleLink(&link);
    auto form = std::make_unique<TFormMain>(Application());

    Restrict(false, "secret");
    // Without restriction the console opens unasked, although a password is set.
    form->PConsoleClick();
    EXPECT_EQ(link.asked, 0);
    EXPECT_EQ(link.shown, 1);

    Restrict(true, "secret");
    // Six minutes put the opening above outside the limit, so the next click has to ask.
    m_clock.Advance(6min);
    link.answers = {false};
    form->PConsoleClick();
    EXPECT_EQ(link.asked, 1);
    EXPECT_EQ(link.shown, 1) << "a cancelled prompt leaves the console closed";

    // The clock has not moved since the cancelled prompt. Being asked again shows that a refusal
    // does not count as an opening.
    link.answers = {true};
    form->PConsoleClick();
    EXPECT_EQ(link.asked, 2);
    EXPECT_EQ(link.shown, 2);

    m_clock.Advance(4min);
    form->PConsoleClick();
    EXPECT_EQ(link.asked, 2) << "within five minutes of an opening nothing is asked";
    EXPECT_EQ(link.shown, 3);

    // Measured from the last opening, 5 minutes and 1 second lie just past the limit. The script
    // is empty by now, so the prompt is refused and shown stays at 3.
    m_clock.Advance(5min + 1s);
    form->PConsoleClick();
    EXPECT_EQ(link.asked, 3);
    EXPECT_EQ(link.shown, 3);
}

TEST_F(ConsolePasswordTest, WithNobodyToAnswerTheConsoleStaysClosed) {
    // The real prompt is used here without a scripted answer; this call lets it be answered
    // instead of failing the test.
    AllowUnscriptedQuestions();
    Restrict(true, "secret");
    auto form = std::make_unique<TFormMain>(Application());
    console::TConsoleForms forms;
    SetConsoleLink(&forms);
    form->PConsoleClick();
    EXPECT_FALSE(forms.FormConsole->isVisible());
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().caption, "Administration Password");
    EXPECT_EQ(Asked().back().answer, "Cancel");
    // forms is destroyed before form, so the link is taken away while both still exist.
    SetConsoleLink(nullptr);
}

} // namespace
} // namespace vorlix::app
