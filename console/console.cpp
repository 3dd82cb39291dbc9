// console.cpp - the console window's frame.
#include "console/console.h"

#include "console/imagelists.h"
#include "console/openwindows.h"
#include "runtime/consolelink.h"
#include "runtime/program.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenuBar>

namespace vorlix::console {

TFormConsole* FormConsole = nullptr;

TFormConsole::TFormConsole(QWidget* parent) : QMainWindow(parent) {
    FormConsole = this;
    setObjectName(QStringLiteral("FormConsole"));
    setWindowTitle(QStringLiteral("%1 Console").arg(QString::fromUtf8(runtime::kProductName)));
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    MenuCommands = MainMenu->addMenu(QStringLiteral("&Commands"));
    MenuCommands->setObjectName(QStringLiteral("MenuCommands"));
    BuildObjectImageLists();
}

TFormConsole::~TFormConsole() {
    if (FormConsole == this) {
        FormConsole = nullptr;
    }
}

bool TFormConsole::ClickCommand(void* item) {
    if (item == nullptr) {
        return false;
    }
    for (QAction* action : findChildren<QAction*>()) {
        if (static_cast<void*>(action) == item) {
            action->trigger();
            return true;
        }
    }
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (static_cast<void*>(button) == item) {
            button->click();
            return true;
        }
    }
    return false;
}

namespace {

// The first entry below the actions whose caption has the key, depth first; null when none.
QAction* FindMenuEntry(const QList<QAction*>& actions, const std::string& key,
                       const QMenu* skipped) {
    for (QAction* action : actions) {
        if (action->isSeparator() || (skipped != nullptr && action->menu() == skipped))
            continue;
        if (runtime::MenuCommandKey(action->text().toStdString()) == key)
            return action;
        if (action->menu() != nullptr)
            if (QAction* found = FindMenuEntry(action->menu()->actions(), key, skipped))
                return found;
    }
    return nullptr;
}

} // namespace

QAction* TFormConsole::FindMenuCommand(const std::string& caption) const {
    const std::string key = runtime::MenuCommandKey(caption);
    if (key.empty() || MainMenu == nullptr)
        return nullptr;
    QAction* entry = FindMenuEntry(MainMenu->actions(), key, MenuCommands);
    return entry != nullptr && entry->isVisible() && entry->isEnabled() ? entry : nullptr;
}

void TFormConsole::UpdateThreads(int) {}

void TFormConsole::UpdateThread(int) {}

void TFormConsole::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    RegisterOpenWindow(this);
}

void TFormConsole::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    UnregisterOpenWindow(this);
}

} // namespace vorlix::console
