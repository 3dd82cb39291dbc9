// shutdown.cpp - the shut-down window.
#include "console/shutdown.h"

#include "runtime/program.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace vorlix::console {

// Builds a notice of one label, sizes it to its text and centres it on the primary screen; showing
// and closing it is left to the caller.
TFormShutdown::TFormShutdown(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FormShutdown"));
    const QString product = QString::fromUtf8(runtime::kProductName);
    setWindowTitle(QStringLiteral("%1 Shutting Down").arg(product));
    LabelWait = new QLabel(QStringLiteral("Please wait while %1 shuts down...").arg(product), this);
    LabelWait->setObjectName(QStringLiteral("LabelWait"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelWait);
    // Must come before the move, since rect() has to give the final size: 300x40 on a 1920x1080
    // screen lands at (810, 520).
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - rect().center());
    }
}

} // namespace vorlix::console
