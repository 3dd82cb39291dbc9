// menucommand_test.cpp - a script's "CONSOLEMENUCOMMAND" on an offscreen console window: the
// caption compared by its letters and digits, the first match deciding, hidden and disabled
// entries and the "&Commands" menu left alone, the menu read on the main thread while the
// script's thread waits, and the click run from the master queue.
#include "console/console.h"
#include "runtime/consolelink.h"
#include "runtime/masterqueue.h"
#include "script/templts.h"
#include "tests/support/qtfixture.h"

#include <QAction>
#include <QMenuBar>
#include <QThread>

#include <atomic>
#include <thread>

namespace vorlix::console {
namespace {

class MenuCommandTest : public testing::QtTest {
protected:
    MenuCommandTest() {
        QMenu* file = m_form.MainMenu->addMenu(QStringLiteral("&File"));
        m_goOnline = file->addAction(QStringLiteral("&Launch Probe"));
        QMenu* more = file->addMenu(QStringLiteral("&More"));
        m_hidden = more->addAction(QStringLiteral("Hidden Entry"));
        m_hidden->setVisible(false);
        m_disabled = more->addAction(QStringLiteral("Disabled Entry"));
        m_disabled->setEnabled(false);
        more->addSeparator();
        QMenu* tools = m_form.MainMenu->addMenu(QStringLiteral("&Tools"));
        m_laterHidden = tools->addAction(QStringLiteral("Hidden entry"));
        m_scriptEntry = m_form.MenuCommands->addAction(QStringLiteral("Run Report"));
        QObject::connect(m_goOnline, &QAction::triggered, [this] { ++m_clicks; });
    }

    TFormConsole m_form;
    QAction* m_goOnline = nullptr;
    QAction* m_hidden = nullptr;
    QAction* m_disabled = nullptr;
    QAction* m_laterHidden = nullptr;
    QAction* m_scriptEntry = nullptr;
    int m_clicks = 0;
};

// The console's side of the link for the test's window, noting where the menu was read.
class TTestLink : public runtime::TConsoleLink {
public:
    explicit TTestLink(TFormConsole& form) : m_form(form) {}
    void* FindMenuCommand(const std::string& caption) override {
        readOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return m_form.FindMenuCommand(caption);
    }
    void ClickCommand(void* item) override { m_form.ClickCommand(item); }
    std::atomic<bool> readOnMainThread{false};

private:
    TFormConsole& m_form;
};

// What the server's script host does with the function.
class TMenuScriptHost : public script::TScriptHost {
public:
    void ConsoleMenuCommand(const std::string& caption) override {
        runtime::PostConsoleMenuCommand(caption);
    }
};

TEST_F(MenuCommandTest, TheFirstVisibleEnabledEntryOutsideCommandsMatches) {
    const struct {
        const char* caption;
        QAction* want;
    } cases[] = {
        {"&Launch Probe", m_goOnline},
        {"launch probe", m_goOnline},
        {"LAUNCH-PROBE!", m_goOnline},
        {"Hidden Entry", nullptr},
        {"disabled entry", nullptr},
        {"Run Report", nullptr},
        {"&Commands", nullptr},
        {"", nullptr},
        {"&", nullptr},
        {"No Such Entry", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(m_form.FindMenuCommand(c.caption), c.want);
    }
    (void)m_laterHidden; // the first match ("Hidden Entry", hidden) decides
}

TEST_F(MenuCommandTest, AScriptOnAWorkerThreadPostsTheClickThroughTheMasterQueue) {
    TTestLink link(m_form);
    runtime::SetConsoleLink(&link);
    TMenuScriptHost host;
    std::atomic<bool> done{false};
    std::string result;
    std::thread worker([&] {
        script::TRunSettings settings;
        settings.Trust = script::TScriptTrust::Trusted;
        settings.Host = &host;
        script::TLFT table;
        script::TTemplateContext context(settings);
        context.SetVariables(&table);
        result =
            script::RunScriptInContext(context, {"CONSOLEMENUCOMMAND(\"&Launch Probe\"); \"x\""},
                                       script::TScriptLines::AsWritten, "menu")
                ->AsString();
        done = true;
    });
    EXPECT_TRUE(RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, "x");
    EXPECT_TRUE(link.readOnMainThread);
    EXPECT_EQ(m_clicks, 0) << "the call returns before the click runs";
    for (int i = 0; i < 300 && m_clicks == 0; ++i)
        runtime::MasterQueueExecute();
    EXPECT_EQ(m_clicks, 1);

    std::atomic<bool> secondDone{false};
    bool posted = true;
    std::thread second([&] {
        posted = runtime::PostConsoleMenuCommand("Hidden Entry") ||
                 runtime::PostConsoleMenuCommand("Run Report");
        secondDone = true;
    });
    EXPECT_TRUE(RunUntil([&] { return secondDone.load(); }));
    second.join();
    EXPECT_FALSE(posted);
    runtime::SetConsoleLink(nullptr);
}

} // namespace
} // namespace vorlix::console
