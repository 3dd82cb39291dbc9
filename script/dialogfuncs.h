// dialogfuncs.h - what the dialog functions ("SHOWFORM", "INSERTBUTTON", "INSERTCAPTION",
// "INSERTEDIT", "MESSAGEDLG", "INPUTDLG") need of a windowing layer, without knowing it.
//
// A script-made form is a TScriptDialogForm: the run's DialogForm while "SHOWFORM" evaluates
// its body. The base keeps the controls as data and, shown, closes at once as by its close box,
// so every edit writes back the text it started with and no button action runs. The console
// installs a TScriptDialogs whose forms are real windows (console/tempform.h); with none
// installed (tools, the script suites), in an untrusted run (text from outside must not put
// windows on the server's screen nor hold a server thread) every dialog takes its default
// answer at once and the log says so: "MESSAGEDLG" gives "CANCEL", "INPUTDLG" false with the
// variable unchanged, "SHOWFORM" closes as by its close box.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/templts.h"

namespace vorlix::script {

enum class TScriptControlKind { Button, Caption, Edit };

// One control of a script-made form, as the insert functions settle it.
struct TScriptControl {
    TScriptControlKind Kind = TScriptControlKind::Button;
    int Left = 0;
    int Top = 0;
    int Width = 100;
    int Height = 20;          // 0 for an edit: its own height
    std::string Text;         // the button's caption, the label's text, the edit's first text
    std::string Style;        // a label's style, upper-cased ("C" centre, "R" right, "B" bold)
    std::string Variable;     // the variable an edit fills
    TToken* Action = nullptr; // a button's action; owned by the insert call's arguments
};

class TScriptDialogForm : public TScriptForm {
public:
    TScriptDialogForm(int width, int height, std::string caption)
        : m_width(width), m_height(height), m_caption(std::move(caption)) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Caption() const { return m_caption; }
    const std::vector<TScriptControl>& Controls() const { return m_controls; }

    // Adds a control (the base keeps it in the list; windowing layers also make it).
    virtual void AddControl(const TScriptControl& control) { m_controls.push_back(control); }
    // Shows the form modally and returns when it has closed. The base closes at once as by
    // its close box.
    virtual void ShowModal() {}
    // The edits' texts in control order: (variable, text). The base: the texts they began with.
    virtual std::vector<std::pair<std::string, std::string>> EditTexts();
    // A failure of a button's action, kept to reach the script once the form has closed.
    void SetActionError(std::exception_ptr error) {
        if (!m_actionError)
            m_actionError = std::move(error);
    }
    std::exception_ptr ActionError() const { return m_actionError; }

private:
    int m_width;
    int m_height;
    std::string m_caption;
    std::vector<TScriptControl> m_controls;
    std::exception_ptr m_actionError;
};

// The buttons of a message box, by containment in the upper-cased buttons text.
struct TScriptMessageButtons {
    bool Ok = false;
    bool Cancel = false;
    bool Yes = false;
    bool No = false;
};

enum class TScriptMessageType { Warning, Confirmation, Error, Information };

class TScriptDialogs {
public:
    virtual ~TScriptDialogs() = default;
    // A form for a trusted run; null for the default answer (the base form).
    virtual std::unique_ptr<TScriptDialogForm>
    CreateForm(TTemplateContext& context, int width, int height, const std::string& caption) = 0;
    // The message box: "OK", "YES", "NO", or "CANCEL" for Cancel and any other close.
    virtual std::string MessageDlg(const std::string& text, TScriptMessageType type,
                                   TScriptMessageButtons buttons) = 0;
    // The input box: true on OK with value holding the text; false leaves value.
    virtual bool InputDlg(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
};

// The installed dialogs (nullptr: none, every dialog takes its default). Set before threads
// that run scripts start and removed after they end.
TScriptDialogs* ScriptDialogs();
void SetScriptDialogs(TScriptDialogs* dialogs);

// The form "SHOWFORM" makes when it keeps its own size.
inline constexpr int kTemplateFormWidth = 322;
inline constexpr int kTemplateFormHeight = 142;

} // namespace vorlix::script
