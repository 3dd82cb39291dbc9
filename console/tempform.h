// tempform.h - the windows of script-made dialogs: TTemplateForm (the form "SHOWFORM" shows),
// TTemplateEdit (an edit that fills a script variable), and the console's TScriptDialogs,
// which the program installs beside the script host (script/dialogfuncs.h).
//
// Widgets live on the main thread only. A script on another thread reaches them through
// platform::Synchronize while it waits: the inserts, the showing and the reading back; a
// button's action is then evaluated on the main thread while the script's thread is blocked,
// so one thread at a time uses the run's context. A run on the main thread calls directly.
// When the main loop is gone the dialog takes its default answer.
//
// Forms follow the prompter's rules (platform/ui/dialogs.h): a scripted answer waiting names
// the button clicked (its index among the form's buttons, in control order; any other number
// is the close box); without a person the form closes at once as by its close box; either is
// logged and recorded. Open forms are in the open-window list; CloseScriptForms, called when
// the server shuts down, closes them as by their close boxes and lets no new one open.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QLineEdit>

#include "script/dialogfuncs.h"

class QPushButton;

namespace vorlix::console {

class TTemplateEdit : public QLineEdit {
public:
    explicit TTemplateEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    // The script variable the edit fills.
    std::string VariableName;
};

class TTemplateForm : public QDialog {
public:
    // owner: the script's form whose action failures this window reports; may be null.
    explicit TTemplateForm(script::TScriptDialogForm* owner = nullptr, QWidget* parent = nullptr);

    // Size, caption, centred on the screen, a dialog border.
    void Prepare(int width, int height, const std::string& caption);
    // Makes the control's widget ("Button1", "Label1", "Edit1", ... by kind, in order).
    QWidget* AddControl(const script::TScriptControl& control);
    // A click of a script-made button: its action (if any) is evaluated in the run's context
    // and its value discarded, then the form closes with OK. Other senders are ignored.
    void ButtonClick(QObject* sender);

    // The buttons, in control order.
    const std::vector<QPushButton*>& Buttons() const { return m_buttons; }
    // The caption of the button that closed the form; empty for the close box.
    const std::string& ClickedCaption() const { return m_clicked; }

private:
    script::TScriptDialogForm* m_owner;
    std::map<QObject*, script::TToken*> m_actions;
    std::vector<QPushButton*> m_buttons;
    std::string m_clicked;
    int m_labels = 0;
    int m_edits = 0;
};

// The console's dialogs for scripts; install with script::SetScriptDialogs.
class TConsoleScriptDialogs final : public script::TScriptDialogs {
public:
    std::unique_ptr<script::TScriptDialogForm> CreateForm(script::TTemplateContext& context,
                                                          int width, int height,
                                                          const std::string& caption) override;
    std::string MessageDlg(const std::string& text, script::TScriptMessageType type,
                           script::TScriptMessageButtons buttons) override;
    bool InputDlg(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
};

// Shut-down (main thread): every open script form closes as by its close box, and dialogs
// asked from now on take their defaults. ReopenScriptForms undoes the second (tests).
void CloseScriptForms();
void ReopenScriptForms();
// How many script forms' modal loops run on the main thread's stack now: the main form must
// not wait for the sessions inside one.
int ScriptFormLoopsRunning();

} // namespace vorlix::console
