// The service uninstaller: the saved command cut at its ".exe" or into words and started
// without a shell, the service removed before it runs, and the warning (with nothing run) when
// a service exists that this user may not remove.

#include "install/unmerk.h"

#include "install/wizgard.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/ui/dialogs.h"
#include "tests/support/asnobody.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::install {
namespace {

namespace fs = std::filesystem;
using platform::HKEY_LOCAL_MACHINE;

// The environment variable that hands the prepared folder to the unprivileged copy.
constexpr const char* kPreparedFolder = "UNMERK_TEST_FOLDER";

TEST(UnmerkCommand, SplitAtTheFirstExeOrIntoWords) {
    struct Case {
        const char* line;
        const char* parameters;
        const char* program;
        const char* rest;
    };
    const Case cases[] = {
        {"/opt/Vorlix/UNINST.EXE -f /opt/Vorlix/uninst.log", "", "/opt/Vorlix/UNINST.EXE",
         " -f /opt/Vorlix/uninst.log"},
        {"/opt/tools.exe.d/Remove.EXE -y", "", "/opt/tools.exe", ".d/Remove.EXE -y"},
        {"/opt/Vorlix/Uninst.Exe", "-q", "/opt/Vorlix/Uninst.Exe", ""},
        {"/usr/lib/vorlix/remove --purge \"My Folder\"", "", "/usr/lib/vorlix/remove",
         " --purge \"My Folder\""},
        {"  \"/opt/my vorlix/remove\" -y", "", "/opt/my vorlix/remove", " -y"},
        {"/usr/lib/vorlix/remove", "-q", "/usr/lib/vorlix/remove", "-q"},
        {"/usr/lib/vorlix/remove   ", "", "/usr/lib/vorlix/remove", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TUninstallCommand command = SplitUninstallCommand(c.line, c.parameters);
        EXPECT_EQ(command.program, c.program);
        EXPECT_EQ(command.parameters, c.rest);
    }
}

class UnmerkTest : public ::testing::Test {
protected:
    UnmerkTest() {
        const char* prepared = std::getenv(kPreparedFolder);
        m_root = prepared != nullptr ? prepared : m_folder.Path();
        m_registry = m_root + "/registry";
        platform::SetRegistryFolder(m_registry);
        platform::SetRunFolder(m_root + "/run");
    }
    ~UnmerkTest() override {
        platform::SetRegistryFolder("");
        platform::SetRunFolder("");
    }

    // An uninstall command: a script that writes its arguments, one a line, to the marker.
    std::string MakeUninstaller() {
        const std::string script = m_root + "/un install.sh";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << Marker()
                              << ".tmp\"\nmv \"" << Marker() << ".tmp\" \"" << Marker() << "\"\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::string Marker() const { return m_root + "/marker"; }
    std::string ReadMarker(std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(Marker()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream file(Marker());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void SaveCommand(const std::string& command) {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kUninstallKey, true));
        registry.WriteString(kInstallerUninstallString, command);
    }

    void CreateServiceRecord() {
        platform::TServiceManager manager;
        ASSERT_TRUE(manager.IsOpen());
        platform::TServiceConfig config;
        config.binaryPathName = m_root + "/vorlix";
        int error = 0;
        ASSERT_NE(manager.CreateService(kServiceName, config, &error), nullptr) << error;
    }

    testsupport::TTempFolder m_folder{"vorlix-unmerk"};
    std::string m_root;
    std::string m_registry;
};

// The saved command reaches its program as words, never through a shell.
TEST_F(UnmerkTest, SavedCommandRunsWithoutAShell) {
    EXPECT_EQ(ReadSavedUninstallCommand(), "");
    EXPECT_FALSE(LaunchUninstallCommand(""));
    const std::string script = MakeUninstaller();
    SaveCommand("\"" + script + "\" --purge \"two words\" $HOME;touch " + m_root + "/pwned");
    EXPECT_EQ(ReadSavedUninstallCommand().substr(0, script.size() + 1), "\"" + script);

    EXPECT_EQ(UnmerkMain(), 0);
    EXPECT_EQ(ReadMarker(), "--purge\ntwo words\n$HOME;touch\n" + m_root + "/pwned\n");
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));
}

TEST_F(UnmerkTest, NoServiceMeansNothingToRemove) {
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_TRUE(RemoveServiceIfInstalled());
    EXPECT_EQ(StopAndDeleteService(), 1060);
}

// A service record that is not running is removed before the saved command runs.
TEST_F(UnmerkTest, ServiceIsRemovedThenTheCommandRuns) {
    CreateServiceRecord();
    EXPECT_TRUE(IsServiceInstalled());
    SaveCommand("\"" + MakeUninstaller() + "\" done");
    EXPECT_EQ(UnmerkMain(), 0);
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_FALSE(platform::ServiceRecordExists(kServiceName));
    EXPECT_EQ(ReadMarker(), "done\n");
}

// A service still starting (its lock and mark made, its shut-down event not yet) is asked to
// stop again until it can take the request, and only then removed.
TEST_F(UnmerkTest, ServiceStillStartingIsAskedAgainToStop) {
    CreateServiceRecord();
    ::setenv(platform::kServiceEnvironment, "1", 1);
    std::atomic<bool> marked{false};
    std::atomic<bool> stopped{false};
    std::thread server([&] {
        auto lock = platform::TInstanceLock::TryAcquire("Vorlix!Instance");
        ASSERT_TRUE(lock);
        platform::TServiceProcessMark mark(kServiceName, *lock, "Vorlix!ShutDown");
        marked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        platform::TNamedEvent shutDown("Vorlix!ShutDown");
        stopped = shutDown.Wait(std::chrono::seconds(20)) == platform::TWaitResult::Signaled;
    });
    while (!marked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::unsetenv(platform::kServiceEnvironment);
    EXPECT_TRUE(IsServiceInstalled());
    EXPECT_EQ(StopAndDeleteService(), 0);
    server.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(platform::ServiceRecordExists(kServiceName));
}

// A service this user may only read about (a registry folder it cannot write): the warning,
// and the saved command does not run. Root writes into any folder, so the case runs as an
// unprivileged user on a registry the root copy prepares and gives to that user.
TEST_F(UnmerkTest, ServiceThatCannotBeRemovedWarnsAndRunsNothing) {
    if (::geteuid() == 0 && std::getenv(kPreparedFolder) == nullptr) {
        CreateServiceRecord();
        SaveCommand(MakeUninstaller() + " ran");
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            ::lchown(entry.path().c_str(), testing::kNobody, testing::kNobody);
        }
        ::chown(m_root.c_str(), testing::kNobody, testing::kNobody);
        ::chmod(m_root.c_str(), 0755);
        ::chmod(m_registry.c_str(), 0555);
        ::setenv(kPreparedFolder, m_root.c_str(), 1);
        const int status = testing::RerunCurrentTestAsNobody();
        ::unsetenv(kPreparedFolder);
        ::chmod(m_registry.c_str(), 0700);
        if (status < 0 || status == testing::kCouldNotDropRights ||
            status == testing::kCouldNotStart) {
            GTEST_SKIP() << "as root this case runs as the unprivileged user nobody, which could "
                            "not run this test program";
        }
        EXPECT_EQ(status, 0) << "the test failed as the unprivileged user";
        EXPECT_TRUE(platform::ServiceRecordExists(kServiceName));
        EXPECT_FALSE(fs::exists(Marker()));
        return;
    }
    if (std::getenv(kPreparedFolder) == nullptr) {
        // Not root: this user's own read-only registry folder.
        CreateServiceRecord();
        SaveCommand(MakeUninstaller() + " ran");
        ::chmod(m_registry.c_str(), 0555);
    }
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_TRUE(platform::ServiceRecordExists(kServiceName));
    EXPECT_FALSE(RemoveServiceIfInstalled());

    std::vector<platform::ui::TAskedQuestion> asked;
    platform::ui::SetQuestionRecorder(
        [&](const platform::ui::TAskedQuestion& question) { asked.push_back(question); });
    EXPECT_EQ(UnmerkMain(), 0);
    platform::ui::SetQuestionRecorder(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Cannot Remove Vorlix! Service");
    EXPECT_EQ(asked[0].text, "Vorlix! cannot be removed from the service manager. Please stop "
                             "the service before continuing");
    EXPECT_EQ(asked[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(ReadMarker(std::chrono::milliseconds(500)), "");
    if (std::getenv(kPreparedFolder) == nullptr) {
        ::chmod(m_registry.c_str(), 0700);
    }
}

class UnmerkBox : public testing::QtTest {};

// The warning box's picture, taken in a screenshot run (on a real display).
TEST_F(UnmerkBox, ScreenshotOfTheWarning) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken in a screenshot run only";
    }
    platform::ui::SetQuestionRecorder(nullptr);
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        box->setObjectName(QStringLiteral("UnmerkCannotRemove"));
        testing::SaveScreenshot(*box);
        box->accept();
    });
    poll->start(50);
    ShowCannotRemoveWarning();
}

} // namespace
} // namespace vorlix::install
