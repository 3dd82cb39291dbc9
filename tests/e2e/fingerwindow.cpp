// fingerwindow.cpp - vorlix-finger-window: the console's finger commands, offscreen, on a
// database that vorlix-testdb prepared (the console's side; the server fingered is another
// process). It adds a finger client entry for ADDRESS (automatic, recording changes, displayed),
// clicks the console's "&Finger all Automatic accounts", with the console's forms as the
// program's console link, and waits for the result window; then it fingers ADDRESS once more
// in the "Finger Users" window, as the tray's "Finger an account" does. The host is reached on
// the "finger" service, which VORLIX_SERVICE_PORTS may move.
//
//   vorlix-finger-window DIR --address ADDRESS
//
// It prints "caption=" with the result window's caption, "result=" before each line of its
// answer, "windows=" with the number of result windows open, then "status=" with the finger
// window's status bar and "answer=" before each line it shows. Exit codes: 0 done, 1 a failure
// (no window in time, or a logged exception, on standard error), 2 a bad command line.
#include "console/autofing.h"
#include "console/console.h"
#include "console/finger.h"
#include "console/forms.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/sockthr.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-finger-window DIR --address ADDRESS\n";

// Runs the main loop until done() holds; false when 30 seconds passed first.
bool Await(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

void PrintLines(const char* label, const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        std::printf("%s=%s\n", label, line.toStdString().c_str());
}

int ResultWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += dynamic_cast<console::TFormAutoFinger*>(widget) != nullptr ? 1 : 0;
    return count;
}

int Apply(int argc, char** argv, const std::string& dir, const std::string& address) {
    TDialogSide side(argc, argv, dir, TDialogSide::TQuestions::ToStandardError);
    storage::TConfig& config = side.Config();
    auto entry = std::make_shared<storage::TConfigFinger>(address);
    entry->m_Automatic = true;
    entry->m_RecordChanges = true;
    entry->m_AutoDisplay = true;
    config.WithObjects(
        [&entry](storage::TConfigObjects& objects) { objects.m_FingerClients.push_back(entry); });

    console::TConsoleForms forms;
    runtime::SetConsoleLink(&forms);
    struct TUnlink {
        ~TUnlink() { runtime::SetConsoleLink(nullptr); }
    } unlink;

    forms.FormConsole->MAutoFinger->trigger();
    if (!Await([&] { return console::FindFingerWindow(address) != nullptr; }))
        throw std::runtime_error("no finger result window for " + address);
    const console::TFormAutoFinger* result = console::FindFingerWindow(address);
    std::printf("caption=%s\n", result->windowTitle().toStdString().c_str());
    PrintLines("result", result->MemoFinger->toPlainText());
    std::printf("windows=%d\n", ResultWindows());

    console::TFormFinger* window = console::ShowFingerWindow();
    window->ComboAccount->setEditText(QString::fromStdString(address));
    window->ButtonSendClick();
    if (!Await([&] { return window->StatusText().find("Connecting") == std::string::npos; }))
        throw std::runtime_error("the finger window got no answer");
    std::printf("status=%s\n", window->StatusText().c_str());
    PrintLines("answer", window->MemoData->toPlainText());
    window->close();
    runtime::StopSocketThreads();
    return side.Finish("vorlix-finger-window");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-finger-window", kUsage, [&] {
        std::string address;
        const std::string dir =
            WalkArguments(argc, argv, [&address](std::string_view arg, const auto& value) {
                if (arg != "--address")
                    return false;
                address = value();
                return true;
            });
        if (dir.empty() || address.empty())
            throw TUsageError("DIR and --address ADDRESS are needed");
        return Apply(argc, argv, std::filesystem::absolute(dir).lexically_normal().string(),
                     address);
    });
}
