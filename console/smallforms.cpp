// smallforms.cpp - the console's windows that hold nothing yet.
#include "console/smallforms.h"

#include "runtime/program.h"

namespace vorlix::console {

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(runtime::kProductName)));
}

TFormPassword::TFormPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormPassword"));
    setWindowTitle(QStringLiteral("Password"));
}

TFormMemoryWatch::TFormMemoryWatch(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormMemoryWatch"));
}

} // namespace vorlix::console
