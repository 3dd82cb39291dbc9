// pass.h - the console password prompt "Administration Password" (TFormPassword) and the rule
// of when the tray's console command asks for it.
//
// The prompt shows a masked edit, emptied and focused each time it is shown and emptied again
// when it closes, so the text never outlives the question. "&OK" compares the entry with the
// configuration's AccessPassword exactly and in constant time (runtime/loginguard.h); a wrong
// entry shows "Incorrect Password Entered -- please re-enter or press cancel" and the prompt
// stays open. With RestrictAccess on, an empty stored password admits nobody, the empty entry
// included (the log says why): the console settings refuse to store an empty one. Neither the
// entry nor the stored password is ever logged or shown.
//
// Ask runs it modally; with nobody at the screen (platform/ui/dialogs.h) it answers Cancel at
// once and the question is logged. Created once at start (console/forms.h), main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <optional>
#include <string>

namespace vorlix::console {

inline constexpr const char* kPasswordCaption = "Administration Password";
inline constexpr const char* kPasswordPrompt = "Please enter the administration password";
inline constexpr const char* kIncorrectPassword =
    "Incorrect Password Entered -- please re-enter or press cancel";

// How long an opening of the console spares the next one the password.
inline constexpr std::chrono::minutes kConsolePasswordGrace{5};

// Whether the console command must ask: RestrictAccess on and the console never opened, or
// last opened more than kConsolePasswordGrace before now (steady clock).
bool ConsolePasswordDue(bool restrictAccess,
                        std::optional<std::chrono::steady_clock::time_point> lastOpened,
                        std::chrono::steady_clock::time_point now);

class TFormPassword : public QDialog {
public:
    explicit TFormPassword(QWidget* parent = nullptr);

    // The modal run: true only when the right password was entered and OK pressed.
    bool Ask();

    // "&OK": closes with OK when the entry is the console password, else warns and stays.
    void ButtonOKClick();
    // Whether the text is the console password of the server's configuration; false without a
    // configuration, and for every text when the stored password is empty.
    static bool PasswordAccepted(const std::string& entered);

    QLabel* Label1 = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
};

} // namespace vorlix::console
