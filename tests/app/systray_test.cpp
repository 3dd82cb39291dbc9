// systray_test.cpp - the tray icon on a recording notification area (with a tray and without
// one): the tip's limit and flag, adding once and the session end, the message procedure's
// tables with the shift bits, and Qt's activations turned into those messages.
#include "app/systray.h"

#include "tests/support/qtfixture.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::app {
namespace {

// Carries what a test sets and what it reads back. The fixture owns it, the shell passed to the
// icon holds a reference to it, and so a test can script the notification area and look at its
// calls although the icon has taken the shell itself.
struct TShellLog {
    // Becomes the result of add, modify and delete alike, so false plays a desktop without a
    // notification area.
    bool trayPresent = true;
    std::vector<std::string> calls;
    // A copy of the data from the latest call, whichever of the three it was.
    TNotifyIconData last;
};

// Keeps a reference to the log, not a copy, so the log has to outlive the icon that owns this
// shell.
class TRecordingShell final : public TShellNotifyIcon {
public:
    explicit TRecordingShell(TShellLog& log) : m_log(log) {}
    bool Add(const TNotifyIconData& data) override { return Note("add", data); }
    bool Modify(const TNotifyIconData& data) override { return Note("modify", data); }
    bool Delete(const TNotifyIconData& data) override { return Note("delete", data); }

private:
    // Records before it answers, so a call that fails for want of a tray is still listed.
    bool Note(const char* call, const TNotifyIconData& data) {
        m_log.calls.emplace_back(call);
        m_log.last = data;
        return m_log.trayPresent;
    }
    TShellLog& m_log;
};

class TrayIconTest : public testing::QtTest {
protected:
    // Builds an icon whose surroundings are all under the test's control: shell, keys and cursor
    // are replaced, and each event becomes one line of text in m_events. The lambdas capture the
    // fixture, so the icon must not outlive it.
    std::unique_ptr<TTrayIcon> Make() {
        auto icon =
            std::make_unique<TTrayIcon>(nullptr, std::make_unique<TRecordingShell>(m_shell));
        // Reads m_keys at the moment of the call, so a test can change the held keys after the
        // icon was made.
        icon->KeyboardShiftState = [this] { return m_keys; };
        // A fixed point makes the coordinates of a move predictable: "move 4 40,50".
        icon->CursorPosition = [](int& x, int& y) {
            x = 40;
            y = 50;
        };
        icon->OnClick = [this] { m_events.push_back("click"); };
        icon->OnDblClick = [this] { m_events.push_back("dblclick"); };
        icon->OnMouseMove = [this](unsigned shift, int x, int y) {
            m_events.push_back("move " + std::to_string(shift) + " " + std::to_string(x) + "," +
                               std::to_string(y));
        };
        // Written as button number and shift bits, for example "down 0 8" for the left button
        // without keys; the coordinates are dropped here and checked in the move event alone.
        icon->OnMouseDown = [this](TMouseButton button, unsigned shift, int, int) {
            m_events.push_back("down " + std::to_string(static_cast<int>(button)) + " " +
                               std::to_string(shift));
        };
        icon->OnMouseUp = [this](TMouseButton button, unsigned shift, int, int) {
            m_events.push_back("up " + std::to_string(static_cast<int>(button)) + " " +
                               std::to_string(shift));
        };
        return icon;
    }

    TShellLog m_shell;
    unsigned m_keys = 0;
    std::vector<std::string> m_events;
};

TEST_F(TrayIconTest, TheTipKeepsSixtyThreeCharactersAndAnEmptyHintClearsItsFlag) {
    // Has to come before Make(), because the new icon's tip is expected to hold the title already.
    Application().SetTitle("Vorlix!");
    auto icon = Make();
    EXPECT_EQ(icon->NotifyIconData().tip, "Vorlix!");
    EXPECT_EQ(icon->NotifyIconData().callbackMessage, 1025u);
    EXPECT_EQ(icon->NotifyIconData().size, 88u);
    EXPECT_EQ(icon->NotifyIconData().flags, nifMessage | nifIcon | nifTip);
    EXPECT_FALSE(icon->Shown()) << "not shown at creation";

    const std::string hundred(100, 'h');
    icon->SetHint(hundred);
    // The hint keeps all 100 characters; the cut to 63 is made on the way to the shell's data.
    EXPECT_EQ(icon->Hint(), hundred);
    EXPECT_EQ(m_shell.last.tip, std::string(63, 'h'));
    // The change is passed on as a modify although the icon has not been added yet.
    EXPECT_EQ(m_shell.calls, (std::vector<std::string>{"modify"}));
    icon->SetHint(hundred);
    EXPECT_EQ(m_shell.calls.size(), 1u) << "the same hint changes nothing";
    // An empty text drops the tip bit from the flags, and the next text that isn't empty sets it
    // again.
    icon->SetHint("");
    EXPECT_EQ(icon->NotifyIconData().flags & nifTip, 0u);
    icon->SetHint("Vorlix! (2 outgoing)");
    EXPECT_NE(icon->NotifyIconData().flags & nifTip, 0u);
}

TEST_F(TrayIconTest, ShowIconAddsOnceAndAfterASessionEndOnlyWhenTheSavedValueWants) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        // Assigned in place, so the address the shells refer to stays the same. The icon of the
        // previous round is already destroyed here and can't write into the fresh log.
        m_shell = TShellLog{};
        m_shell.trayPresent = tray;
        auto icon = Make();
        icon->ShowIcon();
        EXPECT_TRUE(m_shell.calls.empty()) << "not wanted yet";
        icon->SetWanted(true);
        icon->SetSavedWanted(true);
        icon->ShowIcon();
        icon->ShowIcon();
        // Shown follows the shell's answer to the add, whereas Wanted stays true even when the add
        // failed.
        EXPECT_EQ(icon->Shown(), tray);
        EXPECT_TRUE(icon->Wanted());
        // With a tray the icon is added once; without one every call tries again.
        const std::vector<std::string> adds =
            tray ? std::vector<std::string>{"add"} : std::vector<std::string>{"add", "add"};
        EXPECT_EQ(m_shell.calls, adds);

        m_shell.calls.clear();
        // The session end deletes the icon and clears Shown, with or without a tray. The saved
        // value is true here, so Wanted survives and the next ShowIcon adds again.
        icon->WndProc(kMsgEndSession, 0, 0);
        EXPECT_FALSE(icon->Shown());
        EXPECT_TRUE(icon->Wanted());
        icon->ShowIcon();
        EXPECT_EQ(m_shell.calls, (std::vector<std::string>{"delete", "add"}));
        EXPECT_EQ(icon->Shown(), tray);

        // A saved value of false keeps it out after the session end.
        icon->SetSavedWanted(false);
        icon->EndSession();
        // Cleared after EndSession, so that a delete made there is not mistaken for a call by
        // ShowIcon.
        m_shell.calls.clear();
        icon->ShowIcon();
        EXPECT_TRUE(m_shell.calls.empty());
        EXPECT_FALSE(icon->Wanted());
        EXPECT_FALSE(icon->Shown());
    }
}

TEST_F(TrayIconTest, TheMessageProcedureFiresTheEventsWithTheShiftBits) {
    auto icon = Make();
    // Under Windows a result of 1 to this message agrees to the session's end.
    EXPECT_EQ(icon->WndProc(kMsgQueryEndSession, 0, 0), 1);
    for (const unsigned message : {kMsgDestroy, kMsgClose, kMsgQuit}) {
        EXPECT_EQ(icon->WndProc(message, 0, 0), 0);
    }
    struct Case {
        const char* name;
        unsigned keys;
        std::vector<unsigned> mouse;
        std::vector<std::string> events;
    };
    // The shift number is the sum of the held keys and the button's own bit, which stays set on
    // release: Ctrl 4, Shift 1 and left 8 give 13; Alt 2 and right 16 give 18. The left button's
    // click comes between its down and its up. A double click message fires no down.
    const Case cases[] = {
        {"left press and release", 0, {513, 514}, {"down 0 8", "click", "up 0 8"}},
        {"a release without a press is no click", 0, {514}, {"up 0 8"}},
        {"Ctrl and Shift held", ssCtrl | ssShift, {513, 514}, {"down 0 13", "click", "up 0 13"}},
        {"right", ssAlt, {516, 517}, {"down 1 18", "up 1 18"}},
        {"middle", 0, {519, 520}, {"down 2 32", "up 2 32"}},
        {"double clicks of every button", 0, {515, 518, 521}, {"dblclick", "dblclick", "dblclick"}},
        {"a move", ssCtrl, {512}, {"move 4 40,50"}},
    };
    // One icon serves all the rows, so the release in the second row also shows that the press of
    // the first row was forgotten after its own release.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_keys = c.keys;
        m_events.clear();
        for (const unsigned mouse : c.mouse) {
            EXPECT_EQ(icon->WndProc(kMsgTrayCallback, 0, mouse), 0);
        }
        EXPECT_EQ(m_events, c.events);
    }
}

TEST_F(TrayIconTest, QtActivationsBecomeTheMouseMessagesAndTheRightClickOpensTheMenu) {
    auto icon = Make();
    QMenu menu;
    menu.setObjectName(QStringLiteral("TrayPopup"));
    menu.addAction(QStringLiteral("Vorlix! Console"));
    icon->SetPopupMenu(&menu);
    // Qt reports a single activation, which has to expand into the whole press and release pair
    // for the events to match those of real mouse messages.
    icon->Activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(m_events, (std::vector<std::string>{"down 0 8", "click", "up 0 8"}));
    m_events.clear();
    icon->Activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(m_events, (std::vector<std::string>{"dblclick"}));
    m_events.clear();
    icon->Activated(QSystemTrayIcon::Context);
    EXPECT_EQ(m_events, (std::vector<std::string>{"down 1 16", "up 1 16"}));
    // The menu is open when Activated returns, so opening it does not block the caller.
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    m_events.clear();
    icon->Activated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(m_events, (std::vector<std::string>{"down 2 32", "up 2 32"}));
}

TEST_F(TrayIconTest, MinimisingTakesTheWindowsOffTheTaskBarUntilRestored) {
    auto icon = Make();
    {
        // Without the icon in the notification area a minimised window keeps its task bar entry.
        QWidget alone;
        alone.show();
        icon->TaskbarWindows = [&] { return std::vector<QWidget*>{&alone}; };
        alone.showMinimized();
        // The window's state change reaches the icon through the event loop, hence the wait.
        ASSERT_TRUE(RunUntil([&] { return icon->Minimized(); }));
        EXPECT_TRUE(alone.isVisible());
        // Leaves the minimised state again; otherwise the wait in the second half would be
        // satisfied before its window was minimised.
        icon->DoRestore();
    }
    icon->SetWanted(true);
    icon->ShowIcon();
    ASSERT_TRUE(icon->Shown());
    QWidget console;
    QWidget hidden;
    console.show();
    // The second window was not visible beforehand, so restoring must remember which windows it
    // hid and can't simply show the whole list.
    icon->TaskbarWindows = [&] { return std::vector<QWidget*>{&console, &hidden}; };
    // Counters rather than flags, so that an event fired twice would fail too.
    int minimised = 0;
    int restored = 0;
    icon->OnMinimize = [&] { ++minimised; };
    icon->OnRestore = [&] { ++restored; };
    console.showMinimized();
    ASSERT_TRUE(RunUntil([&] { return icon->Minimized(); }));
    EXPECT_FALSE(console.isVisible());
    EXPECT_EQ(minimised, 1);
    icon->DoRestore();
    EXPECT_FALSE(icon->Minimized());
    EXPECT_TRUE(console.isVisible());
    EXPECT_FALSE(hidden.isVisible()) << "a window hidden before stays hidden";
    EXPECT_EQ(restored, 1);
}

} // namespace
} // namespace vorlix::app
