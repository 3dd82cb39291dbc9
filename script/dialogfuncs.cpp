// dialogfuncs.cpp - the dialog functions: script-made forms, the message box and the input box.
#include "script/dialogfuncs.h"

#include <atomic>

#include "script/routines.h"
#include "storage/misc.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

// Carries out the script dialog calls, either through an installed windowing layer or with a fixed
// answer that is written to the log. FnShowForm makes a form, sets it as the run's DialogForm and
// evaluates its fourth argument; the insert calls inside that argument find the form through the
// context and add controls to it. The form is then shown and its edit texts go back into the run's
// variables. The message box and the input box need no form and ask the installed dialogs
// directly. This pointer is the state that runs share; it is atomic but does not own the dialogs,
// so they must outlive each run that may load it.
std::atomic<TScriptDialogs*> g_dialogs{nullptr};

// The installed dialogs when this run may put windows up; null for the default answer.
TScriptDialogs* DialogsFor(const TTemplateContext& context) {
    return context.Trusted() ? g_dialogs.load() : nullptr;
}

// A text a script gave, fit for one log line: no control characters, not endless.
std::string LogText(std::string_view text) {
    // The cut is at 200 bytes. The cast below matters where char is signed: a byte such as 0xC3
    // would be negative, compare below 0x20 and be blanked, which would spoil UTF-8 text.
    std::string shown(text.substr(0, 200));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return shown;
}

// Run name, caption and text go through LogText because a line break in one of them would split
// the entry; the answer is added as it is, since the callers here pass literals.
void NoteDefaultAnswer(const TTemplateContext& context, std::string_view caption,
                       std::string_view text, std::string_view answer) {
    storage::StorageLogEvent(storage::kStorageLogSystemInformation, 0,
                             "Script " + LogText(context.RunName()) + ": dialog \"" +
                                 LogText(caption) + "\" answered without a user: " + LogText(text) +
                                 " -- " + std::string(answer));
}

// The value of the argument when it lies in [low, high); the default otherwise.
int InRange(TLibraryFunction& call, int index, int low, int high, int fallback) {
    // The upper bound is exclusive and nothing is clamped: with 0 and 2000, 1999 is kept, while
    // 2000 and -1 both give the fallback.
    const int value = call.ArgInteger(index);
    return value >= low && value < high ? value : fallback;
}

// Settles a control's place, size and text from the call's first five arguments over its
// defaults; the sixth is the caller's.
TEvaluationPtr InsertControl(TLibraryFunction& call, TScriptControlKind kind) {
    // The cast gives null both when no form is open and when the run's form is of another kind.
    // The insert then does nothing, and its arguments are not evaluated.
    auto* form = dynamic_cast<TScriptDialogForm*>(call.Context().DialogForm());
    if (form == nullptr)
        return MakeNoValue();
    TScriptControl control;
    control.Kind = kind;
    // Centres a control of the default width: on a form 322 by 142 this gives Left 111 and Top
    // 102. A width given by the script later does not move Left again.
    control.Left = form->Width() / 2 - 50;
    control.Top = form->Height() - 40;
    control.Width = 100;
    control.Height = kind == TScriptControlKind::Edit ? 0 : 20;
    if (kind == TScriptControlKind::Button)
        control.Text = "&OK";
    const int count = call.ArgCount();
    if (count > 0)
        control.Left = InRange(call, 0, 0, 2000, control.Left);
    if (count > 1)
        control.Top = InRange(call, 1, 0, 2000, control.Top);
    if (count > 2) {
        // For an edit the third argument names a variable, whose present value becomes the first
        // text; an unknown variable leaves the text empty. The name is moved into the control only
        // after the lookup that reads it.
        std::string text = call.ArgString(2);
        if (kind == TScriptControlKind::Edit) {
            std::string_view value;
            const TLFT* variables = call.Context().Variables();
            if (variables != nullptr && variables->FindValue(text, value))
                control.Text = std::string(value);
            control.Variable = std::move(text);
        } else {
            control.Text = std::move(text);
        }
    }
    if (count > 3)
        control.Width = InRange(call, 3, 10, 2000, control.Width);
    if (count > 4)
        control.Height = InRange(call, 4, 10, 2000, control.Height);
    // The control keeps only a pointer to the button's token, so a form must not outlive the call
    // that holds it; FnShowForm destroys its form before it returns. A sixth argument to an edit
    // is ignored.
    if (count > 5) {
        if (kind == TScriptControlKind::Button)
            control.Action = &call.Arg(5); // evaluated by a click, not now
        else if (kind == TScriptControlKind::Caption)
            control.Style = storage::UpperCase(call.ArgString(5));
    }
    form->AddControl(control);
    return MakeNoValue();
}

} // namespace

std::vector<std::pair<std::string, std::string>> TScriptDialogForm::EditTexts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const TScriptControl& control : m_controls)
        if (control.Kind == TScriptControlKind::Edit)
            texts.emplace_back(control.Variable, control.Text);
    return texts;
}

TScriptDialogs* ScriptDialogs() {
    return g_dialogs.load();
}

void SetScriptDialogs(TScriptDialogs* dialogs) {
    g_dialogs.store(dialogs);
}

TEvaluationPtr FnShowForm(TLibraryFunction& call) {
    TTemplateContext& context = call.Context();
    // The low bounds keep a form from being made too small: a width of 100 gives 322, and 101 is
    // accepted.
    const int width = InRange(call, 0, 101, 2000, kTemplateFormWidth);
    const int height = InRange(call, 1, 51, 2000, kTemplateFormHeight);
    const std::string caption = call.ArgString(2);
    std::unique_ptr<TScriptDialogForm> form;
    if (TScriptDialogs* dialogs = DialogsFor(context))
        form = dialogs->CreateForm(context, width, height, caption);
    // Tests the form and not the dialogs, because CreateForm may also return null; the base form
    // then stands in.
    const bool windowed = form != nullptr;
    if (!windowed)
        form = std::make_unique<TScriptDialogForm>(width, height, caption);

    // The earlier form comes back and the edits write back however the form ends.
    TScriptForm* earlier = context.DialogForm();
    // Must come before the body is evaluated, or the insert calls would add to the earlier form or
    // to none. Saving the earlier one lets a form be opened from within another.
    context.SetDialogForm(form.get());
    TEvaluationPtr result;
    std::exception_ptr failure;
    try {
        // The body runs first so that its controls exist when the form is shown; its value is what
        // the call returns after the form has closed.
        result = call.EvalArg(3);
        form->ShowModal();
    } catch (...) {
        failure = std::current_exception();
    }
    context.SetDialogForm(earlier);
    for (const auto& [variable, text] : form->EditTexts())
        context.SetVariableText(variable, text);
    // A failure of the body or of showing the form takes precedence over one kept from a button's
    // action.
    if (!failure)
        failure = form->ActionError();
    // The form is destroyed before the error travels on, and only after its edit texts and action
    // error have been read.
    form.reset();
    if (failure)
        std::rethrow_exception(failure);
    if (!windowed)
        NoteDefaultAnswer(context, caption, "script form", "closed");
    return result;
}

TEvaluationPtr FnInsertButton(TLibraryFunction& call) {
    return InsertControl(call, TScriptControlKind::Button);
}

TEvaluationPtr FnInsertCaption(TLibraryFunction& call) {
    return InsertControl(call, TScriptControlKind::Caption);
}

TEvaluationPtr FnInsertEdit(TLibraryFunction& call) {
    return InsertControl(call, TScriptControlKind::Edit);
}

TEvaluationPtr FnMessageDlg(TLibraryFunction& call) {
    const std::string text = call.ArgString(0);
    TScriptMessageType type = TScriptMessageType::Information;
    if (call.ArgCount() > 1) {
        const std::string kind = storage::UpperCase(call.ArgString(1));
        // Only the first letter counts, in either case: "warn" gives Warning, while an empty or
        // unknown word stays Information.
        if (!kind.empty()) {
            if (kind[0] == 'W')
                type = TScriptMessageType::Warning;
            else if (kind[0] == 'C')
                type = TScriptMessageType::Confirmation;
            else if (kind[0] == 'E')
                type = TScriptMessageType::Error;
        }
    }
    // "yesno" sets Yes and No. "OK" is assumed only when the argument is absent; an empty text
    // sets none of the four.
    const std::string names = call.ArgCount() > 2 ? storage::UpperCase(call.ArgString(2)) : "OK";
    TScriptMessageButtons buttons;
    buttons.Ok = names.find("OK") != std::string::npos;
    buttons.Cancel = names.find("CANCEL") != std::string::npos;
    buttons.Yes = names.find("YES") != std::string::npos;
    buttons.No = names.find("NO") != std::string::npos;
    if (TScriptDialogs* dialogs = DialogsFor(call.Context()))
        return MakeString(dialogs->MessageDlg(text, type, buttons));
    NoteDefaultAnswer(call.Context(), "MESSAGEDLG", text, "CANCEL");
    return MakeString("CANCEL");
}

TEvaluationPtr FnInputDlg(TLibraryFunction& call) {
    TTemplateContext& context = call.Context();
    const std::string caption = call.ArgString(0);
    const std::string prompt = call.ArgString(1);
    const std::string variable = call.ArgString(2);
    std::string value;
    std::string_view current;
    // The value is copied into a string of its own because InputDlg edits it in place; an unknown
    // variable starts the box empty.
    if (context.Variables() != nullptr && context.Variables()->FindValue(variable, current))
        value = std::string(current);
    if (TScriptDialogs* dialogs = DialogsFor(context)) {
        // The variable is written only after OK, so a cancelled box leaves it as it was.
        if (!dialogs->InputDlg(caption, prompt, value))
            return MakeBoolean(false);
        context.SetVariableText(variable, value);
        return MakeBoolean(true);
    }
    NoteDefaultAnswer(context, caption, prompt, "Cancel");
    return MakeBoolean(false);
}

} // namespace vorlix::script
