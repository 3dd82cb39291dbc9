// qtfixture.h - the fixture of the GUI suites: the application object on the offscreen
// platform (on the real display of a screenshot run), a registry folder of its own, a
// configuration database made by the system's own code when a test asks for one, and the
// prompter in test mode: every question is recorded with its texts, buttons and answer, none is
// shown, and a question without a scripted answer fails the test unless the test allows it;
// help is logged, never opened.
// Also: a wait that runs the main loop until a condition holds, a finder of controls by object
// name and type that fails loudly, and screenshots for review.
#pragma once

#include "platform/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "storage/config.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlix::testing {

// The folder a screenshot run collects its pictures in; empty otherwise.
inline std::string ScreenshotFolder() {
    const char* folder = std::getenv("VORLIX_SCREENSHOTS");
    return folder != nullptr ? folder : "";
}

// Saves the window as "<form name>[-variant].png" into the screenshot folder; nothing when the
// run collects none. The window is shown first and the loop run until it has been painted.
inline void SaveScreenshot(QWidget& window, const std::string& variant = {}) {
    const std::string folder = ScreenshotFolder();
    if (folder.empty()) {
        return;
    }
    window.show();
    window.raise();
    window.activateWindow();
    (void)QTest::qWaitForWindowExposed(&window, 5000);
    QCoreApplication::processEvents();
    QDir().mkpath(QString::fromStdString(folder));
    std::string name = window.objectName().toStdString();
    if (!variant.empty()) {
        name += "-" + variant;
    }
    const QString path = QString::fromStdString(folder + "/" + name + ".png");
    EXPECT_TRUE(window.grab().save(path)) << "could not save " << path.toStdString();
}

// The control of that name and type below root; throws (failing the test) when there is none.
template <class TControl> TControl& Find(const QObject& root, const char* name) {
    auto* control = root.findChild<TControl*>(QString::fromLatin1(name));
    if (control == nullptr) {
        throw std::logic_error(std::string("no ") + TControl::staticMetaObject.className() +
                               " named \"" + name + "\" in \"" + root.objectName().toStdString() +
                               "\"");
    }
    return *control;
}

class QtTest : public ::testing::Test {
protected:
    QtTest() {
        if (ScreenshotFolder().empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        platform::SetRegistryFolder(m_registry.Path());
        m_application = std::make_unique<platform::ui::TApplication>(m_argc, m_argv);
        // Help never starts the desktop's viewer from a test: it is logged, as where nothing
        // can open it, unless a test records the pages opened.
        platform::ui::SetHelpOpener(
            [](const std::string&) { throw std::runtime_error("no help viewer in tests"); });
        platform::ui::ClearScriptedAnswers();
        platform::ui::SetQuestionRecorder([this](const platform::ui::TAskedQuestion& question) {
            m_asked.push_back(question);
            if (!question.scripted && !m_unscriptedAllowed) {
                ADD_FAILURE() << "a question without a scripted answer: " << question.kind << " \""
                              << question.caption << "\": " << question.text;
            }
        });
    }
    ~QtTest() override {
        // Windows closed with delete-on-close go now, not in some later test's loop (or never).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::ui::ClearScriptedAnswers();
        platform::ui::SetQuestionRecorder(nullptr);
        platform::ui::SetQuestionLogger(nullptr);
        platform::ui::SetHelpOpener(nullptr);
        platform::ui::SetDocumentationFolder("");
        m_application.reset();
        m_config.reset();
        platform::SetRegistryFolder("");
    }

    // Runs the event loop until the condition holds or 10 seconds pass.
    static bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    platform::ui::TApplication& Application() { return *m_application; }

    // Shows the window as the active one, so that the focus moves between its controls as the
    // user moves it (also on a real display without a window manager).
    static bool ShowActive(QWidget& window) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 5000)) {
            return false;
        }
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window, 5000);
    }

    // The questions asked so far, in order.
    const std::vector<platform::ui::TAskedQuestion>& Asked() const { return m_asked; }
    // For tests of the rule that a question nobody can answer takes its default answer.
    void AllowUnscriptedQuestions() { m_unscriptedAllowed = true; }

    const std::string& RegistryFolder() const { return m_registry.Path(); }

    // A configuration database in a folder of its own, made with its defaults on first use.
    storage::TConfig& Config() {
        if (!m_config) {
            m_database = std::make_unique<testsupport::TTempDatabase>("vorlix-guidb");
            m_config = std::make_unique<storage::TConfig>(m_database->Path(),
                                                          testsupport::QuietEnvironment());
        }
        return *m_config;
    }
    const testsupport::TTempDatabase& Database() {
        Config();
        return *m_database;
    }

private:
    testsupport::TTempFolder m_registry{"vorlix-guireg"};
    int m_argc = 1;
    char m_name[16] = "gui_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<platform::ui::TApplication> m_application;
    std::vector<platform::ui::TAskedQuestion> m_asked;
    bool m_unscriptedAllowed = false;
    std::unique_ptr<testsupport::TTempDatabase> m_database;
    std::unique_ptr<storage::TConfig> m_config;
};

} // namespace vorlix::testing
