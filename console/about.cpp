// about.cpp - the About window.
#include "console/about.h"

#include "console/openwindows.h"
#include "platform/process.h"
#include "runtime/program.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace vorlix::console {

// Builds the About dialog and shows it as a modeless window that can be hidden and shown again.
// The version line joins the program's version text with the modification time of its own file,
// and the constructor puts it into a label. The show and hide events keep the list of open windows
// in step with what is visible, whichever way the window was closed.
std::string AboutVersionText() {
    const QDateTime stamp =
        QFileInfo(QString::fromStdString(platform::ProgramPath())).lastModified();
    // The C locale keeps the day and month names English on every system. A file whose time cannot
    // be read gives an empty date, so the line ends in "()".
    const QString date = stamp.isValid()
                             ? QLocale::c().toString(stamp, QStringLiteral("ddd d MMM, yyyy"))
                             : QString();
    // Both texts go into one arg() call, which replaces the two marks together; a "%2" inside the
    // version text would stay as it is.
    return QStringLiteral("Version %1 (%2)")
        .arg(QString::fromUtf8(platform::VersionText()), date)
        .toStdString();
}

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    const QString product = QString::fromUtf8(runtime::kProductName);
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About %1").arg(product));

    LabelProduct = new QLabel(product, this);
    LabelProduct->setObjectName(QStringLiteral("LabelProduct"));
    QFont big = LabelProduct->font();
    // Relative to the dialog's own font: 10 points become 18.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    LabelProduct->setFont(big);
    LabelVersion = new QLabel(QString::fromStdString(AboutVersionText()), this);
    LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
    LabelMaker = new QLabel(
        QStringLiteral("Internet server suite for the small office:\nmail, news, web, proxy, "
                       "finger and dial-up in one program.\n\nFalmere Technologies"),
        this);
    LabelMaker->setObjectName(QStringLiteral("LabelMaker"));
    LabelMaker->setTextInteractionFlags(Qt::TextSelectableByMouse);

    ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, [this] { hide(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelProduct);
    layout->addWidget(LabelVersion);
    layout->addSpacing(8);
    layout->addWidget(LabelMaker);
    layout->addLayout(buttons);
    setMinimumWidth(340);
}

// show() changes nothing on a window that is already visible, so raising and activating are what
// bring it forward then.
void TFormAbout::ShowAbout() {
    show();
    raise();
    activateWindow();
}

void TFormAbout::showEvent(QShowEvent* event) {
    RegisterOpenWindow(this);
    QDialog::showEvent(event);
}

// Escape and the title bar's close button also hide the dialog, so they reach this point without
// passing through the OK button.
void TFormAbout::hideEvent(QHideEvent* event) {
    UnregisterOpenWindow(this);
    QDialog::hideEvent(event);
}

} // namespace vorlix::console
