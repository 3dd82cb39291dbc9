// status.h - the server's two small status windows and the calls that feed them.
//
// The mini-status window (TFormMiniStatus, "Vorlix! Status") is a one-line tool window holding
// the current dial-up or idle text. Anyone on the main thread sets the text (SetMiniStatusText,
// which also restarts the 30-second spacing); the online cycle calls RefreshMiniStatus on every
// pass: nothing while online; the reconnect time on every pass while a reconnect is due within a
// minute; otherwise, at most once per 30 seconds after the last text, the next scheduled dial-up
// or the idle text. The label keeps the latest text whether the window is shown or not.
//
// The status window (TFormStatus, "Vorlix! Event Log") is created with ten empty rows and stays
// so: its status-line calls (AddStatusLine, StatusSessionStarted, StatusSessionEnded) and the
// dial-up status calls (ShowRASStatus, HideRASStatus) accept their arguments and do nothing; the
// event-log windows and the console's connection list show the server's activity instead.
// Main thread only.
#pragma once

#include "storage/datetime.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>

#include <string>

namespace vorlix::console {

class TFormMiniStatus : public QDialog {
public:
    explicit TFormMiniStatus(QWidget* parent = nullptr);
    ~TFormMiniStatus() override;

    // The tracking sizes, 156 by 55 to 512 by 55 at 96 pixels per inch, scaled to dpi.
    void ApplyTrackingSizes(int dpi);

    QLabel* LabelText = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TFormStatus : public QDialog {
public:
    static constexpr int kRows = 10;

    explicit TFormStatus(QWidget* parent = nullptr);
    ~TFormStatus() override;

    QListWidget* ListBox = nullptr;
    QStatusBar* StatusBar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

// The forms while they exist (made at start with the other forms), else nullptr.
extern TFormMiniStatus* FormMiniStatus;
extern TFormStatus* FormStatus;

// What RefreshMiniStatus reads, all the dial-up cycle's: whether the server is online, the
// next reconnect attempt (runtime::kNoReconnectTime when none is pending) and the next
// scheduled dial-up (storage::kNoScheduleTime when none). The default reads runtime::IsOnline
// and runtime::DialupState.
class TMiniStatusInputs {
public:
    virtual ~TMiniStatusInputs() = default;
    virtual bool IsOnline();
    virtual storage::TDateTime ReconnectTime();
    virtual storage::TDateTime NextScheduledDialup();
};
// Installs the inputs (nullptr: the default). They must outlive their installation.
void SetMiniStatusInputs(TMiniStatusInputs* inputs);

// The local date-time of the last text set (0 before any).
storage::TDateTime LastMiniStatusTime();
void SetMiniStatusText(const std::string& text);
void RefreshMiniStatus();
// The current text of the mini-status window (empty without one).
std::string MiniStatusText();
void MiniStatusOn();
void MiniStatusOff();

// These return at once without effect.
void ShowRASStatus();
void HideRASStatus();
void AddStatusLine(const std::string& service, const std::string& client,
                   const std::string& server);
void StatusSessionStarted(const std::string& service, const std::string& client,
                          const std::string& server);
void StatusSessionEnded(const std::string& service, const std::string& client,
                        const std::string& server);

} // namespace vorlix::console
