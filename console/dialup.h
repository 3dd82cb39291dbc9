// dialup.h - TFormDialup, the dial-up countdown dialog: before the server dials on a schedule,
// and before it hangs up a connection it dialled itself after an idle or forced time-out, the
// person at the server gets a few seconds to object. A small always-on-top window, not modal,
// with a text, a countdown bar and three buttons; when nobody answers, the action happens at
// the end of the countdown (5 to 20 seconds: the schedule's IdleTime divided by 6).
//
// The form acts on the installed online cycle (runtime/cycle.h): going online or offline, the
// auto-dialled, dialling and disconnect-requested flags, the menus' "Cancel Automatic
// Disconnection", the network-activity time, the mini status and the log. Without
// RASQueryConnection it acts at once and shows nothing.
//
// The cycle reaches it through ShowDialupCountdown, ShowDisconnectCountdown and
// DialupCountdownCancelled, which the program body hands to the cycle. A server without a
// display shows no countdown: the call logs that the action happens at once and answers false,
// so the cycle acts itself. Tests drive the form's own methods. Main thread only.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vorlix::console {

class TFormDialup : public QDialog {
public:
    enum class TMode { Dial, Disconnect };

    explicit TFormDialup(QWidget* parent = nullptr);
    ~TFormDialup() override;

    // Before a scheduled dial-up / an automatic disconnection: clears the cancelled flag;
    // nothing more while the program shuts down; without RASQueryConnection the cycle goes
    // online (offline) at once; else the countdown starts and the window shows.
    void ShowDialupCountdown();
    void ShowDisconnectCountdown();

    // The form's handlers.
    void ButtonYesClick();
    void ButtonNoClick();
    void ButtonSnoozeClick();
    void TimerTimer();

    // Set by "&Cancel" / "St&ay Online"; the cycle then drops the pending dial-up.
    bool Cancelled() const { return m_cancelled; }
    void ClearCancelled() { m_cancelled = false; }
    TMode Mode() const { return m_mode; }
    // The countdown's length for a schedule's IdleTime: IdleTime div 6, 5 for 30 or less, at
    // most 20.
    static int CountdownLength(int idleTime);

    QLabel* Picture = nullptr;
    QLabel* LabelCaption = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ButtonYes = nullptr;
    QPushButton* ButtonNo = nullptr;
    QPushButton* ButtonSnooze = nullptr;
    QTimer* Timer = nullptr;

private:
    void StartCountdown();
    void Finish();

    TMode m_mode = TMode::Disconnect;
    bool m_cancelled = false;
};

// The form while it exists, else nullptr.
extern TFormDialup* FormDialup;

// The online cycle's hooks. True when the form took over (it goes online or offline itself
// unless the user objects); false when the cycle must act at once (no form, no display).
bool ShowDialupCountdown();
bool ShowDisconnectCountdown();
// The form's cancelled flag (false without a form).
bool DialupCountdownCancelled();

} // namespace vorlix::console
