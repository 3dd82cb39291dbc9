// console.h - TFormConsole, the single console window, created at program start and hidden
// until the administrator opens it. For now it holds what the runtime touches: its main menu
// MainMenu with the "&Commands" entry MenuCommands, the click of a menu item or speed button
// by address (master-queue code 1005), and the connection view's refresh calls. The tree, list
// views and status bar come with the console's own issues.
#pragma once

#include <QMainWindow>
#include <QMenu>

#include <string>

namespace vorlix::console {

class TFormConsole : public QMainWindow {
public:
    explicit TFormConsole(QWidget* parent = nullptr);
    ~TFormConsole() override;

    // Clicks the menu item (QAction) or speed button (QAbstractButton) of this window whose
    // address is item, as the user would; any other address is ignored, never dereferenced.
    // True when one was clicked.
    bool ClickCommand(void* item);
    // The main-menu entry a script's "CONSOLEMENUCOMMAND" clicks: the first entry, depth first
    // in menu order and never inside MenuCommands, whose caption has the caption's
    // runtime::MenuCommandKey; null when there is none or it is hidden or disabled.
    QAction* FindMenuCommand(const std::string& caption) const;

    // The connection view: the row count and the changed rows (index -1: a row was added,
    // else the row that went), and one row's repaint. The view itself comes with the
    // console's own issue; until then it shows nothing and so has nothing to refresh.
    void UpdateThreads(int index);
    void UpdateThread(int index);

    QMenuBar* MainMenu = nullptr;
    QMenu* MenuCommands = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

extern TFormConsole* FormConsole;

} // namespace vorlix::console
