// timeoutmsg.h - TFormTimeoutMessage, the timed message window behind ShowTimeoutMessage: a
// message with up to three buttons (OK and two alternatives; a button with an empty caption is
// hidden) and a countdown that presses OK when it runs out. With 0 seconds the window is shown
// without blocking and closes itself after 30 seconds. With no display nobody can answer: OK
// is taken at once and the question is logged (platform/ui/dialogs.h).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <string>

namespace vorlix::console {

class TFormTimeoutMessage : public QDialog {
public:
    explicit TFormTimeoutMessage(QWidget* parent = nullptr);

    // 0 = OK or time-out, 1 = first alternative, 2 = second alternative.
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                           const std::string& okCaption, const std::string& firstAlternative,
                           const std::string& secondAlternative);

    QLabel* LabelMessage = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonAlt1 = nullptr;
    QPushButton* ButtonAlt2 = nullptr;
    QTimer* TimerCountdown = nullptr;

private:
    int m_result = 0;
    int m_remaining = 0;
};

} // namespace vorlix::console
