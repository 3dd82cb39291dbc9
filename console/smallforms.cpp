// smallforms.cpp - the console's windows that hold nothing yet.
#include "console/smallforms.h"

#include "runtime/program.h"

namespace vorlix::console {

TFormStatus::TFormStatus(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormStatus"));
    setWindowTitle(QStringLiteral("Status"));
}

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(runtime::kProductName)));
}

TFormPassword::TFormPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormPassword"));
    setWindowTitle(QStringLiteral("Password"));
}

TFormProgress::TFormProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormProgress"));
}

TFormMemoryWatch::TFormMemoryWatch(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormMemoryWatch"));
}

TFormMiniStatus::TFormMiniStatus(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormMiniStatus"));
}

TFormDialup::TFormDialup(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormDialup"));
}

} // namespace vorlix::console
