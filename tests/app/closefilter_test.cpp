// closefilter_test.cpp - closing the shown console (offscreen) with the program's close filter
// installed hides it, writes one "%x %x" line to the debug log and leaves the main loop running;
// a window that is neither the console nor an open property window writes nothing.
#include "app/closefilter.h"

#include "console/console.h"
#include "platform/files.h"
#include "platform/ui/application.h"
#include "runtime/program.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QDialog>

namespace vorlix::app {
namespace {

class CloseFilterTest : public testing::QtTest {
protected:
    CloseFilterTest() {
        m_oldFolder = runtime::ProgramFolder();
        runtime::SetProgramFolder(m_folder.Path() + "/");
        QCoreApplication::instance()->installEventFilter(&m_filter);
    }
    ~CloseFilterTest() override {
        QCoreApplication::instance()->removeEventFilter(&m_filter);
        runtime::SetProgramFolder(m_oldFolder);
    }
    std::string DebugLog() const {
        const std::string file = m_folder / "debuglog.txt";
        return platform::FileExists(file) ? platform::ReadWholeFile(file) : "";
    }

    testsupport::TTempFolder m_folder{"vorlix-closefilter"};
    std::string m_oldFolder;
    TWindowCloseFilter m_filter;
};

TEST_F(CloseFilterTest, ClosingTheConsoleHidesItAndLogsOneLine) {
    console::TFormConsole console;
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    EXPECT_TRUE(console.close());
    EXPECT_FALSE(console.isVisible());
    const std::string log = DebugLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
    EXPECT_NE(log.find(" 13 0\r\n"), std::string::npos) << log;
    EXPECT_FALSE(Application().Terminated());

    // Some other window: closed, nothing logged.
    QDialog other;
    other.show();
    other.close();
    EXPECT_EQ(DebugLog(), log);
    // The console opens again.
    console.show();
    EXPECT_TRUE(console.isVisible());
}

} // namespace
} // namespace vorlix::app
