// autofing.h - the window of a stored finger result, "Finger (<account>)" (TFormAutoFinger):
// the latest answer and, below it when the entry records changes, the changes gathered since
// earlier fingers, both read-only. ShowAutoFingerResult closes the account's open window first
// and then opens a new one on the stored record, without waiting. Nothing is shown for an
// account without a finger entry, for one that is not a safe file name (the finger client
// records none), while the entry's counter is 0, or when the record is missing or empty;
// errors are logged at "Displaying Finger Results". A closed window frees itself; while shown
// it is in the main form's list of open windows. Main thread only.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>

#include <map>
#include <string>

namespace vorlix::console {

class TFormAutoFinger : public QDialog {
public:
    explicit TFormAutoFinger(const std::string& account, QWidget* parent = nullptr);
    ~TFormAutoFinger() override;

    const std::string& Account() const { return m_account; }

    QPlainTextEdit* MemoFinger = nullptr;
    QPlainTextEdit* MemoChanges = nullptr;
    QWidget* PanelChanges = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string m_account;
};

// The open result windows by account (compared without regard to case).
std::map<std::string, QPointer<TFormAutoFinger>>& OpenFingerWindows();
// The open result window of the account, or nullptr.
TFormAutoFinger* FindFingerWindow(const std::string& account);

void ShowAutoFingerResult(const std::string& account);

} // namespace vorlix::console
