// splash.cpp - the welcome window.
#include "console/splash.h"

#include "console/helppages.h"
#include "platform/registry.h"
#include "platform/ui/application.h"
#include "runtime/logging.h"
#include "runtime/program.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <exception>

namespace vorlix::console {

namespace {
// Shows a modeless welcome window and, when the user asks for it, records in the registry that it
// is not wanted again. ShowSplash makes the window on the heap and keeps no hold on it; the
// buttons open help pages or call close(), and the close event runs FormClose before the base
// class ends the window. The checkbox is read only there, so ticking it has no effect until then.
constexpr int kConfigureHelpTopic = 20000;
}

TFormSplash::TFormSplash(QWidget* parent) : QDialog(parent) {
    const QString product = QString::fromUtf8(runtime::kProductName);
    setObjectName(QStringLiteral("FormSplash"));
    setWindowTitle(QStringLiteral("Welcome to %1...").arg(product));
    // Qt deletes the object once it is closed, so it must be made with new, and no pointer to it
    // may be used past that point.
    setAttribute(Qt::WA_DeleteOnClose);

    LabelWelcome = new QLabel(
        QStringLiteral("Welcome to %1\n\nThe server is running: its icon in the notification area "
                       "opens the console, where mail, news, the web services and dial-up are set "
                       "up.")
            .arg(product),
        this);
    LabelWelcome->setObjectName(QStringLiteral("LabelWelcome"));
    LabelWelcome->setWordWrap(true);
    LabelConfigure = new QLabel(
        QStringLiteral("Step-by-step help with the first configuration of %1.").arg(product), this);
    LabelConfigure->setObjectName(QStringLiteral("LabelConfigure"));
    LabelConfigure->hide();

    ButtonHelp = new QPushButton(QStringLiteral("Open the On-line Help"), this);
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    ButtonConfigureHelp =
        new QPushButton(QStringLiteral("Help with Configuring %1").arg(product), this);
    ButtonConfigureHelp->setObjectName(QStringLiteral("ButtonConfigureHelp"));
    ButtonConfigureHelp->hide();
    ButtonClose = new QPushButton(QStringLiteral("Close this Window"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setDefault(true);
    CheckDontShow = new QCheckBox(QStringLiteral("Don't show this window again"), this);
    CheckDontShow->setObjectName(QStringLiteral("CheckDontShow"));

    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ShowWindowHelpContents(this); });
    connect(ButtonConfigureHelp, &QPushButton::clicked, this,
            [this] { ShowWindowHelp(this, kConfigureHelpTopic); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ButtonHelp);
    buttons->addWidget(ButtonConfigureHelp);
    buttons->addWidget(ButtonClose);
    // Takes up the spare height, which keeps the buttons together at the top beside the welcome
    // text.
    buttons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(LabelWelcome, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(LabelConfigure);
    layout->addWidget(CheckDontShow);
    setMinimumWidth(460);
}

void TFormSplash::FormClose() {
    // A further close event would otherwise write the value, or log the failure, a second time.
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (!CheckDontShow->isChecked()) {
        return;
    }
    try {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        // True makes the key when it is absent; a key that cannot be opened is logged and closing
        // goes on.
        if (registry.OpenKey(platform::kProductKey, true)) {
            registry.WriteInteger("FrontWindow", 1);
        } else {
            runtime::LogEvent(runtime::lcErrors, 0,
                              "The welcome window's choice could not be saved in the registry");
        }
    } catch (const std::exception& error) {
        // Caught here because an exception must not travel out through Qt's event handling; the
        // window closes all the same.
        runtime::LogException(error, "Welcome Window");
    }
}

void TFormSplash::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void ShowSplash() {
    // Widgets need a display, so on a machine without one this returns before any is constructed.
    if (!platform::ui::TApplication::HasDisplay()) {
        return;
    }
    auto* splash = new TFormSplash; // frees itself when closed
    splash->show();
    splash->raise();
}

} // namespace vorlix::console
