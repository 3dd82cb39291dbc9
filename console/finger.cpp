// finger.cpp - the finger window and the interactive finger client.
#include "console/finger.h"

#include "runtime/logging.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {

// Sends finger requests from a small window and shows what comes back. ButtonSendClick hands the
// trimmed address to a TInteractiveFinger on a socket thread and refreshes the history; the thread
// object later reports through Process, which writes the answer or a failure to the window. The
// two are tied only by a QPointer, so either may go first. Several requests may be under way at
// once, and each answer replaces the one shown before.
TFormFinger::TFormFinger(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormFinger"));
    setWindowTitle(QStringLiteral("Finger Users"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);

    ComboAccount = new QComboBox(this);
    ComboAccount->setObjectName(QStringLiteral("ComboAccount"));
    ComboAccount->setEditable(true);
    ComboAccount->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the history: what the user types is what is sent.
    ComboAccount->setCompleter(nullptr);
    ButtonSend = new QPushButton(QStringLiteral("&Send"), this);
    ButtonSend->setObjectName(QStringLiteral("ButtonSend"));
    ButtonSend->setDefault(true);
    connect(ButtonSend, &QPushButton::clicked, this, [this] { ButtonSendClick(); });

    MemoData = new QPlainTextEdit(this);
    MemoData->setObjectName(QStringLiteral("MemoData"));
    MemoData->setReadOnly(true);
    MemoData->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);

    // The address list takes the panel's width but the button's.
    auto* top = new QHBoxLayout;
    top->addWidget(ComboAccount, 1);
    top->addWidget(ButtonSend);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(MemoData, 1);
    layout->addWidget(StatusBar);
    resize(560, 380);

    platform::TStringList history;
    runtime::UpdateFingerHistory("", history);
    FillHistory(history);
    ComboAccount->setEditText(QString());
    FormCreated();
}

// Clearing the list and adding the first item both change the edit text of a combo box, so the
// text is saved first and put back last.
void TFormFinger::FillHistory(const platform::TStrings& history) {
    const QString text = ComboAccount->currentText();
    ComboAccount->clear();
    for (int i = 0; i < history.Count(); ++i) {
        ComboAccount->addItem(QString::fromStdString(history.Get(i)));
    }
    ComboAccount->setEditText(text);
}

// The history is updated whether or not the thread could be started, so a failed address can be
// picked again.
void TFormFinger::ButtonSendClick() {
    const std::string address = ComboAccount->currentText().trimmed().toStdString();
    try {
        runtime::StartSocketThread(std::make_unique<TInteractiveFinger>(this, address));
    } catch (const std::exception& e) {
        runtime::LogException(e, "Finger.Send");
        // There is no thread object left to ask for its Host(), so the host is split from the
        // address here.
        SetStatusText(runtime::SplitFingerAddress(address).host + " failed to respond");
    }
    platform::TStringList history;
    runtime::UpdateFingerHistory(address, history);
    FillHistory(history);
}

void TFormFinger::SetStatusText(const std::string& text) {
    StatusBar->showMessage(QString::fromStdString(text));
}

std::string TFormFinger::StatusText() const {
    return StatusBar->currentMessage().toStdString();
}

void TFormFinger::ShowAnswer(const platform::TStrings& answer) {
    QStringList lines;
    for (int i = 0; i < answer.Count(); ++i) {
        lines << QString::fromStdString(answer.Get(i));
    }
    MemoData->setPlainText(lines.join(QLatin1Char('\n')));
}

// With WA_DeleteOnClose, going through close() frees the window on Escape too.
void TFormFinger::reject() {
    close();
}

void TFormFinger::closeEvent(QCloseEvent* event) {
    event->accept();
}

// The address has been moved into the base class by the time the body runs, so the text uses
// Host() and not the parameter. The window must not be null here.
TInteractiveFinger::TInteractiveFinger(TFormFinger* window, std::string address)
    : TFingerThread(std::move(address)), m_window(window) {
    m_window->SetStatusText("Connecting to " + Host() + "...");
}

// A null answer means that the request failed. The window is tested first because the user may
// have closed it while the request ran.
void TInteractiveFinger::Process(const platform::TStrings* answer) {
    if (m_window.isNull()) {
        return;
    }
    if (answer != nullptr) {
        m_window->ShowAnswer(*answer);
        m_window->SetStatusText("Response from " + Host() + " arrived");
    } else {
        m_window->SetStatusText(Host() + " failed to respond");
    }
}

TFormFinger* ShowFingerWindow() {
    auto* form = new TFormFinger;
    form->show();
    return form;
}

} // namespace vorlix::console
