// finger.h - the finger window "Finger Users" (TFormFinger) and its client thread
// (TInteractiveFinger). The window offers the recent addresses (the user's history in the
// registry), fingers the one entered with "&Send" and shows the answer in a fixed-pitch text
// area; the status bar says what happens. The thread reaches the window only on the main thread
// and through a guarded pointer: an answer for a window closed meanwhile is dropped.
// A closed window frees itself; while shown it is in the main form's list of open windows.
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "runtime/finger.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

#include <string>

namespace vorlix::console {

class TFormFinger : public TPropertyDialog {
public:
    explicit TFormFinger(QWidget* parent = nullptr);

    // Starts a TInteractiveFinger for the text of the address list, then puts the address at
    // the top of the history.
    void ButtonSendClick();
    // The status bar's one panel.
    void SetStatusText(const std::string& text);
    std::string StatusText() const;
    // The answer replaces the text area.
    void ShowAnswer(const platform::TStrings& answer);

    QComboBox* ComboAccount = nullptr;
    QPushButton* ButtonSend = nullptr;
    QPlainTextEdit* MemoData = nullptr;
    QStatusBar* StatusBar = nullptr;

protected:
    // Escape closes the window as its close button does.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Fills the address list from the history, keeping the text entered.
    void FillHistory(const platform::TStrings& history);
};

class TInteractiveFinger : public runtime::TFingerThread {
public:
    // Made on the main thread: keeps the window and sets its status bar to "Connecting to " +
    // host + "...".
    TInteractiveFinger(TFormFinger* window, std::string address);

protected:
    // With an answer the window shows it ("Response from " + host + " arrived"); without one
    // the status bar reads host + " failed to respond". Nothing when the window has gone.
    void Process(const platform::TStrings* answer) override;

private:
    QPointer<TFormFinger> m_window;
};

// Opens a new finger window (the tray's "Finger an account") and returns it.
TFormFinger* ShowFingerWindow();

} // namespace vorlix::console
