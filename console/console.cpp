// console.cpp - the console window's frame.
#include "console/console.h"

#include "console/imagelists.h"
#include "console/openwindows.h"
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
