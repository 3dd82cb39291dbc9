// qtfixture.h - a test fixture with the application object on the offscreen platform, and a
// wait that runs the main loop until a condition holds.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

namespace vorlix::testing {

class QtTest : public ::testing::Test {
protected:
    QtTest() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_application = std::make_unique<platform::ui::TApplication>(m_argc, m_argv);
    }
    ~QtTest() override {
        platform::ui::ClearScriptedAnswers();
        platform::ui::SetQuestionLogger(nullptr);
        m_application.reset();
    }

    // Runs the event loop until the condition holds or 10 seconds pass.
    static bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    platform::ui::TApplication& Application() { return *m_application; }

private:
    int m_argc = 1;
    char m_name[16] = "runtime_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<platform::ui::TApplication> m_application;
};

} // namespace vorlix::testing
