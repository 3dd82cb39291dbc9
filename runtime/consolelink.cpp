// consolelink.cpp - the link to the console and its stand-in.
#include "runtime/consolelink.h"

#include "runtime/logging.h"

#include <atomic>

namespace vorlix::runtime {
namespace {

TConsoleLink g_noConsole;
std::atomic<TConsoleLink*> g_link{&g_noConsole};

} // namespace

void TConsoleLink::UpdateDirectory(storage::TAFSDirectory*, int) {}
void TConsoleLink::UpdateDirectoryItem(storage::TAFSDirectory*, int) {}
void TConsoleLink::UpdateThreads(int) {}
void TConsoleLink::UpdateThread(int) {}
void TConsoleLink::ClickCommand(void*) {}
void TConsoleLink::ShowConsole() {}
void TConsoleLink::HideConsole() {}
bool TConsoleLink::ConsoleVisible() {
    return false;
}
bool TConsoleLink::AskConsolePassword() {
    return true;
}
void TConsoleLink::ShowEventLog() {}
int TConsoleLink::ShowTimeoutMessage(const std::string&, const std::string&, int,
                                     const std::string&, const std::string&, const std::string&) {
    return 0;
}
void TConsoleLink::UpdateWindowsMenu(const std::vector<TWindowsMenuItem>&, bool) {}
void TConsoleLink::ShowAutoFingerResult(const std::string& address) {
    LogEvent(lcSystemInformation, 0, "Finger (" + address + "): the answer has been recorded");
}
void TConsoleLink::SetMiniStatusText(const std::string&) {}
void TConsoleLink::RefreshMiniStatus() {}
void TConsoleLink::MiniStatusOn() {}
void TConsoleLink::MiniStatusOff() {}
void TConsoleLink::ShowShutdownWindow() {}
void TConsoleLink::HideShutdownWindow() {}
int TConsoleLink::GetStartupMode() {
    return 0;
}

void SetConsoleLink(TConsoleLink* link) {
    g_link.store(link ? link : &g_noConsole);
}

TConsoleLink& ConsoleLink() {
    return *g_link.load();
}

} // namespace vorlix::runtime
