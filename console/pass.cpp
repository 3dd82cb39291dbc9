// pass.cpp - the console password prompt.
#include "console/pass.h"

#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlix::console {

// Decides whether the console has to ask for its password and runs the prompt that asks. Ask
// refuses at once when nobody can answer, otherwise it runs the form modally; ButtonOKClick hands
// the entry to PasswordAccepted and closes the form with success only on a match. The form can be
// asked again, so both showing and closing it empty the edit. The grace test is strict: an opening
// exactly five minutes old still spares the password.
bool ConsolePasswordDue(bool restrictAccess,
                        std::optional<std::chrono::steady_clock::time_point> lastOpened,
                        std::chrono::steady_clock::time_point now) {
    if (!restrictAccess) {
        return false;
    }
    return !lastOpened || now - *lastOpened > kConsolePasswordGrace;
}

TFormPassword::TFormPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormPassword"));
    setWindowTitle(QString::fromUtf8(kPasswordCaption));
    setModal(true);

    Label1 = new QLabel(QString::fromUtf8(kPasswordPrompt), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    // Nothing typed here may reach another application through the clipboard.
    EditPassword->setContextMenuPolicy(Qt::NoContextMenu);
    Label1->setBuddy(EditPassword);

    ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(EditPassword);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool TFormPassword::PasswordAccepted(const std::string& entered) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    const auto settings = config->Settings();
    // This has to come before the comparison: two empty strings are equal, so OK on a blank edit
    // would otherwise open the console.
    if (settings->m_AccessPassword.empty()) {
        runtime::LogEvent(runtime::lcErrors, 0,
                          "Console access is restricted but no administration password is set: "
                          "the console stays closed");
        return false;
    }
    return runtime::SecretsEqual(settings->m_AccessPassword, entered);
}

void TFormPassword::ButtonOKClick() {
    if (PasswordAccepted(EditPassword->text().toStdString())) {
        accept();
        return;
    }
    platform::ui::MessageDlg(kIncorrectPassword, kPasswordCaption,
                             platform::ui::TMsgDlgType::Warning, {platform::ui::mrOk},
                             platform::ui::mrOk);
    // Reached after the warning has been closed; the form was never left, so Ask is still waiting
    // in exec for the next try.
    EditPassword->clear();
    EditPassword->setFocus();
}

bool TFormPassword::Ask() {
    // Without this branch exec would wait for a click that nobody can make. The answer is set
    // before the question is reported and recorded, so both carry the result that is returned.
    if (!platform::ui::PersonMayAnswer()) {
        platform::ui::TAskedQuestion question{
            "password", kPasswordCaption, kPasswordPrompt, {"OK", "Cancel"}};
        question.answer = "Cancel";
        platform::ui::ReportUnattendedQuestion(question.caption, question.text, question.answer);
        platform::ui::RecordQuestion(question);
        return false;
    }
    return exec() == QDialog::Accepted;
}

void TFormPassword::showEvent(QShowEvent* event) {
    EditPassword->clear();
    EditPassword->setFocus();
    QDialog::showEvent(event);
}

// QDialog leads accept, reject, the Escape key and the window's close button through here, so one
// place is enough to empty the edit. ButtonOKClick has read the text before it calls accept.
void TFormPassword::done(int result) {
    // The entry goes with the question.
    EditPassword->clear();
    QDialog::done(result);
}

} // namespace vorlix::console
