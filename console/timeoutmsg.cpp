// timeoutmsg.cpp - the timed message window.
#include "console/timeoutmsg.h"

#include "platform/ui/dialogs.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {

TFormTimeoutMessage::TFormTimeoutMessage(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormTimeoutMessage"));
    LabelMessage = new QLabel(this);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setWordWrap(true);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ButtonOK = new QPushButton(this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonAlt1 = new QPushButton(this);
    ButtonAlt1->setObjectName(QStringLiteral("ButtonAlt1"));
    ButtonAlt2 = new QPushButton(this);
    ButtonAlt2->setObjectName(QStringLiteral("ButtonAlt2"));
    TimerCountdown = new QTimer(this);
    TimerCountdown->setObjectName(QStringLiteral("TimerCountdown"));
    TimerCountdown->setInterval(1000);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonAlt1);
    buttons->addWidget(ButtonAlt2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelMessage);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);

    const auto answer = [this](int result) {
        m_result = result;
        TimerCountdown->stop();
        if (isModal()) {
            accept();
        } else {
            close();
        }
    };
    connect(ButtonOK, &QPushButton::clicked, this, [answer] { answer(0); });
    connect(ButtonAlt1, &QPushButton::clicked, this, [answer] { answer(1); });
    connect(ButtonAlt2, &QPushButton::clicked, this, [answer] { answer(2); });
    connect(TimerCountdown, &QTimer::timeout, this, [this] {
        --m_remaining;
        ProgressBar->setValue(m_remaining);
        if (m_remaining <= 0) {
            ButtonOK->click();
        }
    });
}

int TFormTimeoutMessage::ShowTimeoutMessage(const std::string& message, const std::string& caption,
                                            int seconds, const std::string& okCaption,
                                            const std::string& firstAlternative,
                                            const std::string& secondAlternative) {
    const std::string captions[] = {okCaption, firstAlternative, secondAlternative};
    platform::ui::TAskedQuestion question{"timed", caption, message};
    for (const std::string& buttonCaption : captions) {
        if (!buttonCaption.empty()) {
            question.buttons.push_back(buttonCaption);
        }
    }
    int scripted = 0;
    if (platform::ui::TakeScriptedAnswer(scripted)) {
        if (scripted < 0 || scripted > 2) {
            scripted = 0;
        }
        platform::ui::ReportUnattendedQuestion(caption, message, captions[scripted]);
        question.answer = captions[scripted];
        question.scripted = true;
        platform::ui::RecordQuestion(question);
        return seconds > 0 ? scripted : 0;
    }
    if (!platform::ui::PersonMayAnswer()) {
        platform::ui::ReportUnattendedQuestion(caption, message, okCaption);
        question.answer = okCaption;
        platform::ui::RecordQuestion(question);
        return 0;
    }
    setWindowTitle(QString::fromStdString(caption));
    LabelMessage->setText(QString::fromStdString(message));
    QPushButton* buttons[] = {ButtonOK, ButtonAlt1, ButtonAlt2};
    for (int i = 0; i < 3; ++i) {
        buttons[i]->setText(QString::fromStdString(captions[i]));
        buttons[i]->setVisible(!captions[i].empty());
    }
    m_result = 0;
    if (seconds <= 0) {
        // Shown without blocking; it closes itself after 30 seconds.
        setModal(false);
        ProgressBar->hide();
        m_remaining = 30;
        ProgressBar->setRange(0, 30);
        TimerCountdown->start();
        show();
        return 0;
    }
    setModal(true);
    ProgressBar->show();
    ProgressBar->setRange(0, seconds);
    ProgressBar->setValue(seconds);
    m_remaining = seconds;
    TimerCountdown->start();
    exec();
    TimerCountdown->stop();
    return m_result;
}

} // namespace vorlix::console
