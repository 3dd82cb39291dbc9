// timeoutmsg.cpp - the timed message box.
#include "console/timeoutmsg.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

// Shows one shared message box with a countdown and up to three buttons. ShowTimeoutMessage first
// settles the cases where nobody can answer, then lets OpenBox show the box and, for a modal call,
// waits in an event loop of its own. The timer drives TimerTick, which clicks OK at zero; buttons,
// close box and countdown end in Finish, which stores the result and quits the waiting loop. Each
// call has its own TCall, shared by the waiting caller and the form, so a newer call cannot
// overwrite an older one's result.
constexpr int kTickMs = 250;
// 1000 / 250 = 4, so a call with 10 seconds starts the bar at 40.
constexpr int kTicksPerSecond = 1000 / kTickMs;
constexpr int kModelessSeconds = 30;

} // namespace

TFormTimeoutMessage::TFormTimeoutMessage(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormTimeoutMessage"));
    LabelMessage = new QLabel(this);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setWordWrap(true);
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    TimeoutDisplay = new QProgressBar(this);
    TimeoutDisplay->setObjectName(QStringLiteral("TimeoutDisplay"));
    TimeoutDisplay->setTextVisible(false);
    ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    // Enter presses OK as well.
    ButtonOK->setDefault(true);
    ButtonAlt1 = new QPushButton(this);
    ButtonAlt1->setObjectName(QStringLiteral("ButtonAlt1"));
    ButtonAlt2 = new QPushButton(this);
    ButtonAlt2->setObjectName(QStringLiteral("ButtonAlt2"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kTickMs);

    auto* message = new QHBoxLayout;
    message->addWidget(Image, 0, Qt::AlignTop);
    message->addWidget(LabelMessage, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonAlt1);
    buttons->addWidget(ButtonAlt2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(message, 1);
    layout->addWidget(TimeoutDisplay);
    layout->addLayout(buttons);
    resize(platform::ui::ScalePixels(492), platform::ui::ScalePixels(113));

    // OK has its own handler because its effect depends on the kind of call; the alternatives end
    // the call directly with their number.
    connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ButtonAlt1, &QPushButton::clicked, this, [this] { Finish(1); });
    connect(ButtonAlt2, &QPushButton::clicked, this, [this] { Finish(2); });
    connect(Timer, &QTimer::timeout, this, [this] { TimerTick(); });
}

// Finish uses the timer and the window, which still exist here: the base class deletes the child
// objects later.
TFormTimeoutMessage::~TFormTimeoutMessage() {
    // A caller still waiting gets "closed" and leaves its loop.
    Finish(1);
}

int TFormTimeoutMessage::ShowTimeoutMessage(const std::string& message, const std::string& caption,
                                            int seconds, const std::string& okCaption,
                                            const std::string& firstAlternative,
                                            const std::string& secondAlternative) {
    // The index in this array is also the call's result: 0 OK, 1 and 2 the alternatives.
    const std::string captions[] = {okCaption, firstAlternative, secondAlternative};
    platform::ui::TAskedQuestion question{"timed", caption, message};
    for (const std::string& buttonCaption : captions) {
        if (!buttonCaption.empty()) {
            question.buttons.push_back(buttonCaption);
        }
    }
    int scripted = 0;
    if (platform::ui::TakeScriptedAnswer(scripted)) {
        // A number outside 0..2 counts as OK.
        if (scripted < 0 || scripted > 2) {
            scripted = 0;
        }
        platform::ui::ReportUnattendedQuestion(caption, message, captions[scripted]);
        question.answer = captions[scripted];
        question.scripted = true;
        platform::ui::RecordQuestion(question);
        // A call that does not wait answers 0 whatever was scripted; the log and the record still
        // name the scripted button.
        return seconds > 0 ? scripted : 0;
    }
    if (!platform::ui::PersonMayAnswer()) {
        platform::ui::ReportUnattendedQuestion(caption, message, okCaption);
        question.answer = okCaption;
        platform::ui::RecordQuestion(question);
        return 0;
    }
    // This reference keeps the call's result readable even after the form has dropped the call.
    const std::shared_ptr<TCall> call =
        OpenBox(message, caption, seconds, okCaption, firstAlternative, secondAlternative);
    if (!call->modal) {
        return 0;
    }
    // A call that has already finished must not enter the loop: its quit would have come too early
    // and the wait would not end.
    if (!call->finished) {
        QEventLoop loop;
        call->loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The loop is a local object, so the pointer to it must not outlive this block.
        call->loop = nullptr;
    }
    return call->result;
}

std::shared_ptr<TFormTimeoutMessage::TCall>
TFormTimeoutMessage::OpenBox(const std::string& message, const std::string& caption, int seconds,
                             const std::string& okCaption, const std::string& firstAlternative,
                             const std::string& secondAlternative) {
    // An earlier box still shown goes first.
    Finish(1);
    auto call = std::make_shared<TCall>();
    call->modal = seconds > 0;
    // Set after the old call was ended above, so that the old caller's result goes into its own
    // TCall.
    m_call = call;

    setWindowTitle(QString::fromStdString(caption));
    const int ticks = (seconds > 0 ? seconds : kModelessSeconds) * kTicksPerSecond;
    TimeoutDisplay->setRange(0, ticks);
    TimeoutDisplay->setValue(ticks);
    ButtonOK->setText(QString::fromStdString(okCaption));
    QPushButton* alternatives[] = {ButtonAlt1, ButtonAlt2};
    const std::string* alternativeCaptions[] = {&firstAlternative, &secondAlternative};
    // Set anew for each call, since the shared buttons still carry the last call's captions.
    // ButtonOKClick also reads whether the first alternative is hidden.
    for (int i = 0; i < 2; ++i) {
        alternatives[i]->setText(QString::fromStdString(*alternativeCaptions[i]));
        alternatives[i]->setVisible(!alternativeCaptions[i]->empty());
    }
    LabelMessage->setText(QString::fromStdString(message));
    // Qt applies a change of modality only when a window is shown again, so it is set while the
    // box is hidden.
    setWindowModality(call->modal ? Qt::ApplicationModal : Qt::NonModal);
    Timer->start();
    show();
    raise();
    activateWindow();
    return call;
}

void TFormTimeoutMessage::TimerTick() {
    // A tick with no open call only stops the timer.
    if (!m_call || m_call->finished) {
        Timer->stop();
        return;
    }
    TimeoutDisplay->setValue(std::max(TimeoutDisplay->value() - 1, 0));
    if (TimeoutDisplay->value() == 0) {
        Timer->stop();
        // Goes through the button, so running out of time takes the same path as pressing OK.
        ButtonOK->click();
    }
}

void TFormTimeoutMessage::ButtonOKClick() {
    // A modal box ends with OK; a modeless one (no alternative) closes.
    if ((m_call && m_call->modal) || ButtonAlt1->isHidden()) {
        Finish(0);
    }
}

void TFormTimeoutMessage::reject() {
    // The close box and Escape: closed without a button.
    Finish(1);
}

void TFormTimeoutMessage::Finish(int result) {
    Timer->stop();
    // The call is taken out of the member first, so a Finish that comes in while this one runs
    // finds nothing to end.
    const std::shared_ptr<TCall> call = std::move(m_call);
    m_call.reset();
    // Only the first result counts.
    if (call && !call->finished) {
        call->finished = true;
        // A call that did not wait keeps 0, the answer its caller already has.
        if (call->modal) {
            call->result = result;
        }
        // Null when the caller is not waiting, as when OpenBox is called directly.
        if (call->loop != nullptr) {
            call->loop->quit();
        }
    }
    if (isVisible()) {
        hide();
    }
}

} // namespace vorlix::console
