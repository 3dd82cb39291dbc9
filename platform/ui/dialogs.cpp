// dialogs.cpp - message boxes and countdown questions on Qt, answering themselves with no
// display.
#include "platform/ui/dialogs.h"

#include "platform/ui/application.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <mutex>

namespace vorlix::platform::ui {
namespace {

std::mutex g_lock;
std::function<void(const std::string&)> g_logger;
std::deque<int> g_scripted;

const char* ResultName(int result) {
    switch (result) {
    case mrOk:
        return "OK";
    case mrCancel:
        return "Cancel";
    case mrAbort:
        return "Abort";
    case mrRetry:
        return "Retry";
    case mrIgnore:
        return "Ignore";
    case mrYes:
        return "Yes";
    case mrNo:
        return "No";
    default:
        return "None";
    }
}

QMessageBox::StandardButton StandardButtonOf(int result) {
    switch (result) {
    case mrOk:
        return QMessageBox::Ok;
    case mrCancel:
        return QMessageBox::Cancel;
    case mrAbort:
        return QMessageBox::Abort;
    case mrRetry:
        return QMessageBox::Retry;
    case mrIgnore:
        return QMessageBox::Ignore;
    case mrYes:
        return QMessageBox::Yes;
    case mrNo:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::Warning:
        return QMessageBox::Warning;
    case TMsgDlgType::Error:
        return QMessageBox::Critical;
    case TMsgDlgType::Information:
        return QMessageBox::Information;
    case TMsgDlgType::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Drops the accelerator marks of a button caption ("&Yes" -> "Yes") for the log.
std::string PlainCaption(const std::string& caption) {
    std::string plain;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
        }
        plain += caption[i];
    }
    return plain;
}

} // namespace

void SetQuestionLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard guard(g_lock);
    g_logger = std::move(logger);
}

void ScriptNextAnswer(int answer) {
    std::lock_guard guard(g_lock);
    g_scripted.push_back(answer);
}

void ClearScriptedAnswers() {
    std::lock_guard guard(g_lock);
    g_scripted.clear();
}

bool TakeScriptedAnswer(int& answer) {
    std::lock_guard guard(g_lock);
    if (g_scripted.empty()) {
        return false;
    }
    answer = g_scripted.front();
    g_scripted.pop_front();
    return true;
}

void ReportUnattendedQuestion(const std::string& caption, const std::string& text,
                              const std::string& answer) {
    const std::string line = "Question answered without a user (" + caption + "): " + text +
                             " -- " + PlainCaption(answer);
    std::function<void(const std::string&)> logger;
    {
        std::lock_guard guard(g_lock);
        logger = g_logger;
    }
    if (logger) {
        logger(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

int MessageDlg(const std::string& text, const std::string& caption, TMsgDlgType type,
               const std::vector<int>& buttons, int defaultButton) {
    int answer = 0;
    if (TakeScriptedAnswer(answer)) {
        ReportUnattendedQuestion(caption, text, ResultName(answer));
        return answer;
    }
    if (!TApplication::HasDisplay()) {
        ReportUnattendedQuestion(caption, text, ResultName(defaultButton));
        return defaultButton;
    }
    QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text));
    for (int result : buttons) {
        box.addButton(StandardButtonOf(result));
    }
    if (auto* preferred = qobject_cast<QPushButton*>(box.button(StandardButtonOf(defaultButton)))) {
        box.setDefaultButton(preferred);
        box.setEscapeButton(preferred);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (int result : buttons) {
        if (clicked != nullptr && clicked == box.button(StandardButtonOf(result))) {
            return result;
        }
    }
    return defaultButton;
}

int AskWithCountdown(const std::string& text, const std::string& caption,
                     const std::vector<std::string>& buttonCaptions, int defaultIndex,
                     int seconds) {
    const auto captionAt = [&](int index) {
        return index >= 0 && index < static_cast<int>(buttonCaptions.size())
                   ? buttonCaptions[static_cast<size_t>(index)]
                   : std::string();
    };
    int answer = 0;
    if (TakeScriptedAnswer(answer)) {
        ReportUnattendedQuestion(caption, text, captionAt(answer));
        return answer;
    }
    if (!TApplication::HasDisplay()) {
        ReportUnattendedQuestion(caption, text, captionAt(defaultIndex));
        return defaultIndex;
    }
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text));
    std::vector<QPushButton*> pushButtons;
    for (const auto& buttonCaption : buttonCaptions) {
        pushButtons.push_back(
            box.addButton(QString::fromStdString(buttonCaption), QMessageBox::ActionRole));
    }
    QPushButton* preferred =
        defaultIndex >= 0 && defaultIndex < static_cast<int>(pushButtons.size())
            ? pushButtons[static_cast<size_t>(defaultIndex)]
            : nullptr;
    if (preferred != nullptr) {
        box.setDefaultButton(preferred);
    }
    int remaining = seconds;
    QTimer countdown;
    if (seconds > 0) {
        box.setInformativeText(QString::number(remaining));
        QObject::connect(&countdown, &QTimer::timeout, &box, [&] {
            --remaining;
            box.setInformativeText(QString::number(remaining));
            if (remaining <= 0 && preferred != nullptr) {
                preferred->click();
            }
        });
        countdown.start(1000);
    }
    box.exec();
    for (size_t i = 0; i < pushButtons.size(); ++i) {
        if (box.clickedButton() == pushButtons[i]) {
            return static_cast<int>(i);
        }
    }
    return defaultIndex;
}

} // namespace vorlix::platform::ui
