// shutdown.h - TFormShutdown, the borderless stay-on-top window centred on the screen that the
// tray's "Shutdown Server" command shows while the server goes down: captioned
// "Vorlix! Shutting Down", with the label "Please wait while Vorlix! shuts down...".
#pragma once

#include <QDialog>
#include <QLabel>

namespace vorlix::console {

class TFormShutdown : public QDialog {
public:
    explicit TFormShutdown(QWidget* parent = nullptr);

    QLabel* LabelWait = nullptr;
};

} // namespace vorlix::console
