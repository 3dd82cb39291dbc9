// timeoutmsg.h - TFormTimeoutMessage, the timed message box behind ShowTimeoutMessage, one form
// that every caller shares (the shut-down, missed-dial-up, dial-up error and gateway questions).
//
// A call with seconds > 0 is modal: the caller waits (the loop runs meanwhile) for OK or the end
// of the countdown (0), the first alternative or the close box (1), or the second alternative
// (2). A call with 0 seconds shows the box without waiting, answers 0 at once and closes the box
// after 30 seconds. The countdown bar starts at seconds x 4 (120 for 0 seconds) and loses one
// every 250 ms; at 0 it presses OK. The alternatives are shown only with a caption. A call while
// a box is shown closes that box first; a caller still waiting on it gets 1, as for the close
// box.
//
// With no display, or while tests record questions, nobody can answer: the box is not shown and
// the call takes OK at once (or a scripted answer), logged (platform/ui/dialogs.h). The box's
// own logic (OpenBox, TimerTick, the buttons) runs without waiting, so tests drive it directly.
// Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

class QEventLoop;

namespace vorlix::console {

class TFormTimeoutMessage : public QDialog {
public:
    // One call of the box: its result once finished.
    struct TCall {
        bool modal = false;
        bool finished = false;
        int result = 0;
        QEventLoop* loop = nullptr; // while the caller waits
    };

    explicit TFormTimeoutMessage(QWidget* parent = nullptr);
    ~TFormTimeoutMessage() override;

    // 0 = OK or time-out, 1 = first alternative or closed, 2 = second alternative.
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                           const std::string& okCaption, const std::string& firstAlternative,
                           const std::string& secondAlternative);

    // Closes a box still shown, then shows the box for a new call and starts the countdown;
    // returns at once. The call finishes when the box closes.
    std::shared_ptr<TCall> OpenBox(const std::string& message, const std::string& caption,
                                   int seconds, const std::string& okCaption,
                                   const std::string& firstAlternative,
                                   const std::string& secondAlternative);
    // One tick of the 250-ms timer.
    void TimerTick();

    void reject() override;

    QLabel* LabelMessage = nullptr;
    QLabel* Image = nullptr;
    QProgressBar* TimeoutDisplay = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonAlt1 = nullptr;
    QPushButton* ButtonAlt2 = nullptr;
    QTimer* Timer = nullptr;

private:
    void ButtonOKClick();
    // Ends the current call with the result (when it has not ended) and hides the box.
    void Finish(int result);

    std::shared_ptr<TCall> m_call;
};

} // namespace vorlix::console
