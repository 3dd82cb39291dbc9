// boxes_test.cpp - pictures of the libraries' two warning boxes, taken in a screenshot run (on a
// real display): the box a library shows in a host with an application is found, saved and
// closed. Without a display the boxes answer themselves (launchers_test.cpp).
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>

#include <cstdint>

namespace {

using CPlAppletFn = std::int32_t (*)(std::uintptr_t, std::uint32_t, std::intptr_t, std::intptr_t);
using TestUserAdministratorFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t, std::uint32_t);

class LibraryBoxes : public vorlix::testing::QtTest {
protected:
    // Saves the next box shown as name and closes it with its OK.
    void TakeNextBox(const char* name) {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [poll, name] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            poll->stop();
            poll->deleteLater();
            box->setObjectName(QString::fromLatin1(name));
            vorlix::testing::SaveScreenshot(*box);
            box->accept();
        });
        poll->start(50);
    }
};

TEST_F(LibraryBoxes, ScreenshotsOfTheWarningBoxes) {
    if (vorlix::testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken in a screenshot run only";
    }
    ::setenv("VORLIX_RUN", "/nonexistent/vorlix-run", 1);
    void* panelo = dlopen(PANELO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(panelo, nullptr) << dlerror();
    auto applet = reinterpret_cast<CPlAppletFn>(dlsym(panelo, "CPlApplet"));
    TakeNextBox("PaneloNotRunning");
    EXPECT_EQ(applet(0, 5, 0, 0), 0);

    // A registry folder that cannot be made.
    ::setenv("VORLIX_REGISTRY", "/proc/vorlix-registry", 1);
    void* instaide = dlopen(INSTAIDE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(instaide, nullptr) << dlerror();
    auto test = reinterpret_cast<TestUserAdministratorFn>(dlsym(instaide, "TestUserAdministrator"));
    TakeNextBox("InstaideNotAdministrator");
    EXPECT_EQ(test(0, 0, 0, 0, 0), 0);
    ::unsetenv("VORLIX_REGISTRY");
    ::unsetenv("VORLIX_RUN");
}

} // namespace
