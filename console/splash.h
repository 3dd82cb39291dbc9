// splash.h - the welcome window "Welcome to Vorlix!..." (TFormSplash) that start-up shows
// unless the registry value "FrontWindow" is set. "Open the On-line Help" opens the help
// file's contents, "Close this Window" (the default) closes it; closing with "Don't show this
// window again" checked writes "FrontWindow" = 1 under the product key in HKEY_LOCAL_MACHINE,
// unchecked it writes nothing. A closed window frees itself. Main thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace vorlix::console {

class TFormSplash : public QDialog {
public:
    explicit TFormSplash(QWidget* parent = nullptr);

    QLabel* LabelWelcome = nullptr;
    QLabel* LabelConfigure = nullptr; // hidden
    QPushButton* ButtonHelp = nullptr;
    QPushButton* ButtonConfigureHelp = nullptr; // hidden
    QPushButton* ButtonClose = nullptr;
    QCheckBox* CheckDontShow = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    bool m_closed = false;
};

// Makes and shows the welcome window when there is a display; nothing otherwise.
void ShowSplash();

} // namespace vorlix::console
