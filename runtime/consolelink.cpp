// consolelink.cpp - the link to the console and its stand-in.
#include "runtime/consolelink.h"

#include "platform/mainthread.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"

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
void* TConsoleLink::FindMenuCommand(const std::string&) {
    return nullptr;
}
void TConsoleLink::ShowConsole() {}
void TConsoleLink::HideConsole() {}
bool TConsoleLink::ConsoleVisible() {
    return false;
}
// With no dialog to show, the question counts as answered with OK.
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
void TConsoleLink::ShowActivity(int, const std::string&) {}
void TConsoleLink::SetDialupMenuItem(TDialupMenuItem, bool) {}
void TConsoleLink::RefreshStatusBar() {}
void TConsoleLink::RefreshDialupMenu() {}
void TConsoleLink::UpdateStatusBar(unsigned) {}
void TConsoleLink::UpdateDialupMenu() {}
void TConsoleLink::RebuildMailTree() {}
void TConsoleLink::ShowShutdownWindow() {}
void TConsoleLink::HideShutdownWindow() {}
int TConsoleLink::GetStartupMode() {
    return 0;
}

std::string MenuCommandKey(std::string_view caption) {
    std::string key;
    for (char c : caption) {
        // Plain ASCII comparisons keep the key independent of the locale. "&More..." gives "MORE",
        // and a caption without ASCII letters or digits gives an empty key.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            key += c;
    }
    return key;
}

bool PostConsoleMenuCommand(const std::string& caption) {
    // Stays false when the lambda does not run, when no entry is found, or when the queue refuses
    // the post.
    bool posted = false;
    // Widgets are read on the main thread only; the click itself waits in the master queue.
    platform::Synchronize([&caption, &posted] {
        if (void* item = ConsoleLink().FindMenuCommand(caption))
            posted = MasterQueuePost(mqConsoleMenuCommand, 0, item);
    });
    return posted;
}

void SetConsoleLink(TConsoleLink* link) {
    g_link.store(link ? link : &g_noConsole);
}

// Fetch the link anew for each use: a kept reference goes on pointing at the old link after
// SetConsoleLink.
TConsoleLink& ConsoleLink() {
    return *g_link.load();
}

} // namespace vorlix::runtime
