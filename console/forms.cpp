// forms.cpp - creating the console's forms and the console link.
#include "console/forms.h"

#include "console/autofing.h"
#include "console/evlog.h"
#include "console/startmode.h"
#include "platform/ui/application.h"

namespace vorlix::console {

// Creates the console's long-lived forms and passes the runtime's calls on to them. Most calls go
// straight to FormConsole; the others go to the password, timeout and shut-down forms or to free
// functions of this namespace. Members are initialised in the order of their declaration, so the
// header fixes the order of creation and this list has to follow it. The two menu callbacks hold
// plain pointers to the About and memory-watch forms, which works because the destructor frees the
// console before them.
TConsoleForms::TConsoleForms()
    : FormStatus(std::make_unique<TFormStatus>()), FormAbout(std::make_unique<TFormAbout>()),
      FormPassword(std::make_unique<TFormPassword>()),
      FormTimeoutMessage(std::make_unique<TFormTimeoutMessage>()),
      FormProgress(std::make_unique<TFormProgress>()),
      FormMemoryWatch(std::make_unique<TFormMemoryWatch>()),
      FormMiniStatus(std::make_unique<TFormMiniStatus>()),
      FormDialup(std::make_unique<TFormDialup>()), FormLog(std::make_unique<TFormLog>()),
      FormConsole(std::make_unique<TFormConsole>()),
      FormShutdown(std::make_unique<TFormShutdown>()) {
    FormConsole->OnAbout = [about = FormAbout.get()] {
        about->show();
        about->raise();
    };
    FormConsole->OnMemoryManager = [watch = FormMemoryWatch.get()] {
        watch->show();
        watch->raise();
    };
}

// Each reset leaves its pointer null, and the forwarding methods don't test for that. No call may
// therefore come through the link once this has begun.
TConsoleForms::~TConsoleForms() {
    // The event-log windows first (they leave as closed windows do), then the forms in the
    // reverse order of creation.
    FreeEventLogWindows();
    FormShutdown.reset();
    FormConsole.reset();
    FormLog.reset();
    FormDialup.reset();
    FormMiniStatus.reset();
    FormMemoryWatch.reset();
    FormProgress.reset();
    FormTimeoutMessage.reset();
    FormPassword.reset();
    FormAbout.reset();
    FormStatus.reset();
}

void TConsoleForms::UpdateDirectory(storage::TAFSDirectory* store, int index) {
    FormConsole->UpdateDirectory(store, index);
}

void TConsoleForms::UpdateDirectoryItem(storage::TAFSDirectory* store, int index) {
    FormConsole->UpdateDirectoryItem(store, index);
}

void TConsoleForms::ShowActivity(int icon, const std::string& text) {
    FormConsole->ShowActivity(icon, text);
}

// Asks for a fixed pair of parts, unlike UpdateStatusBar, where the caller chooses the bits.
void TConsoleForms::RefreshStatusBar() {
    FormConsole->UpdateStatusBar(TFormConsole::sbConnection | TFormConsole::sbRepaint);
}

// Turns the runtime's items into the caption and window pairs that the console takes, in the same
// order and with duplicates kept. The windows are passed as plain pointers and stay owned by
// others.
void TConsoleForms::UpdateWindowsMenu(const std::vector<runtime::TWindowsMenuItem>& items,
                                      bool moreVisible) {
    std::vector<std::pair<std::string, QWidget*>> entries;
    entries.reserve(items.size());
    for (const runtime::TWindowsMenuItem& item : items)
        entries.emplace_back(item.caption, item.window);
    FormConsole->UpdateWindowsMenu(entries, moreVisible);
}

void TConsoleForms::SetDialupMenuItem(runtime::TDialupMenuItem item, bool visible) {
    // Stays null for a value that matches none of the cases, and the call then does nothing.
    QAction* action = nullptr;
    switch (item) {
    case runtime::TDialupMenuItem::GoOnline:
        action = FormConsole->MGoOnline;
        break;
    case runtime::TDialupMenuItem::GoOffline:
        action = FormConsole->MGoOffline;
        break;
    case runtime::TDialupMenuItem::HangupAllConnections:
        action = FormConsole->MHangupAllConnections;
        break;
    case runtime::TDialupMenuItem::CancelAutomaticDisconnection:
        action = FormConsole->MCancelAutomaticDisconnection;
        break;
    }
    if (action != nullptr)
        action->setVisible(visible);
}

void TConsoleForms::RefreshDialupMenu() {
    FormConsole->UpdateDialupMenu();
}

void TConsoleForms::UpdateStatusBar(unsigned bits) {
    FormConsole->UpdateStatusBar(bits);
}

void TConsoleForms::UpdateDialupMenu() {
    FormConsole->UpdateDialupMenu();
}

void TConsoleForms::RebuildMailTree() {
    FormConsole->RebuildMailTree();
}

void TConsoleForms::UpdateThreads(int index) {
    FormConsole->UpdateThreads(index);
}

void TConsoleForms::UpdateThread(int index) {
    FormConsole->UpdateThread(index);
}

// The item is an opaque pointer here, passed on untouched; FindMenuCommand returns one of the same
// kind.
void TConsoleForms::ClickCommand(void* item) {
    FormConsole->ClickCommand(item);
}

void* TConsoleForms::FindMenuCommand(const std::string& caption) {
    return FormConsole->FindMenuCommand(caption);
}

// Showing alone could leave an already visible console behind other windows, so it is also raised
// and given the focus.
void TConsoleForms::ShowConsole() {
    FormConsole->show();
    FormConsole->raise();
    FormConsole->activateWindow();
}

void TConsoleForms::HideConsole() {
    FormConsole->hide();
}

bool TConsoleForms::ConsoleVisible() {
    return FormConsole->isVisible();
}

bool TConsoleForms::AskConsolePassword() {
    return FormPassword->Ask();
}

void TConsoleForms::ShowEventLog() {
    // The qualifier is needed: inside the class the bare name means this method, which would call
    // itself without end. The same holds for the mini-status, startup-mode and auto-finger methods
    // below.
    console::ShowEventLog();
}

int TConsoleForms::ShowTimeoutMessage(const std::string& message, const std::string& caption,
                                      int seconds, const std::string& okCaption,
                                      const std::string& firstAlternative,
                                      const std::string& secondAlternative) {
    return FormTimeoutMessage->ShowTimeoutMessage(message, caption, seconds, okCaption,
                                                  firstAlternative, secondAlternative);
}

void TConsoleForms::SetMiniStatusText(const std::string& text) {
    console::SetMiniStatusText(text);
}

void TConsoleForms::RefreshMiniStatus() {
    console::RefreshMiniStatus();
}

void TConsoleForms::MiniStatusOn() {
    console::MiniStatusOn();
}

void TConsoleForms::MiniStatusOff() {
    console::MiniStatusOff();
}

void TConsoleForms::ShowShutdownWindow() {
    // Without a display the request is dropped. HideShutdownWindow needs no such test, as hiding a
    // window that was never shown changes nothing.
    if (platform::ui::TApplication::HasDisplay()) {
        FormShutdown->show();
    }
}

void TConsoleForms::HideShutdownWindow() {
    FormShutdown->hide();
}

int TConsoleForms::GetStartupMode() {
    return console::GetStartupMode();
}

void TConsoleForms::ShowAutoFingerResult(const std::string& address) {
    console::ShowAutoFingerResult(address);
}

} // namespace vorlix::console
