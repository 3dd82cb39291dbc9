// tempform.cpp - the windows of script-made dialogs.
#include "console/tempform.h"

#include <atomic>
#include <exception>
#include <functional>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "console/openwindows.h"
#include "platform/mainthread.h"
#include "platform/ui/dialogs.h"
#include "runtime/program.h"

namespace vorlix::console {
namespace {

namespace ui = platform::ui;

// Builds and shows the forms, message boxes and input boxes that scripts ask for. CreateForm makes
// a TConsoleScriptForm, which owns a TTemplateForm and sends each control, the showing and the
// reading back of the edits through OnMainThread; when that fails, the default answer is taken
// instead. CloseScriptForms sets g_closedForGood before it closes what is open, so a script
// released by it finds new dialogs refused. The flag is atomic because scripts read it on their
// own threads.
std::atomic<bool> g_closedForGood{false};
int g_loopsRunning = 0; // main thread
int g_boxesOpen = 0;    // main thread: script message and input boxes in their loops
// The forms shown now (main thread), so that shut-down can close them.
std::vector<QPointer<TTemplateForm>>& ShownForms() {
    // QPointer turns null when its form is destroyed, so an entry left behind can be tested
    // instead of dangling.
    static std::vector<QPointer<TTemplateForm>> forms;
    return forms;
}

// Counts a script's message or input box while it may be in its modal loop.
struct TBoxOpen {
    // A box counts in both counters, a form only in g_loopsRunning. A form whose button action
    // opens a message box gives 2 loops and 1 box.
    TBoxOpen() {
        ++g_loopsRunning;
        ++g_boxesOpen;
    }
    // The destructor does the counting down, so the counters are also right when the box is left
    // by an exception.
    ~TBoxOpen() {
        --g_boxesOpen;
        --g_loopsRunning;
    }
    // A copy would count down a second time for one box.
    TBoxOpen(const TBoxOpen&) = delete;
    TBoxOpen& operator=(const TBoxOpen&) = delete;
};

// Runs the work on the main thread (at once when called there); false when the loop is gone.
bool OnMainThread(const std::function<void()>& work) {
    if (platform::IsMainThread()) {
        work();
        return true;
    }
    // Callers pass lambdas that capture their locals by reference; that holds because the script's
    // thread waits here until the work has run.
    return platform::Synchronize(work);
}

bool DialogsClosed() {
    // Two separate reasons: ReopenScriptForms takes back the first, but not a shut-down of the
    // program.
    return g_closedForGood.load() || runtime::ShuttingDown();
}

void NoteDefault(const std::string& caption, const std::string& text, const std::string& answer) {
    ui::ReportUnattendedQuestion(caption, text, answer);
}

// A form has no question text of its own, so these stand for its text and for the close box's
// answer in the log and the record.
const char* const kFormText = "script form";
const char* const kCloseBox = "Close";

// A form whose widgets live on the main thread.
class TConsoleScriptForm final : public script::TScriptDialogForm {
public:
    TConsoleScriptForm(int width, int height, const std::string& caption)
        : TScriptDialogForm(width, height, caption) {}

    ~TConsoleScriptForm() override {
        // Without a window there is nothing to free: Make did not succeed.
        if (!m_window)
            return;
        // Freed on its own thread; when that loop is gone nothing may touch it any more.
        if (!OnMainThread([this] { m_window.reset(); }))
            (void)m_window.release();
    }

    // The window is made here and not in the constructor so that failure can be returned.
    // CreateForm hands out a form only after true, and AddControl and ShowOnMainThread rely on
    // m_window being set.
    bool Make() {
        return OnMainThread([this] {
            m_window = std::make_unique<TTemplateForm>(this);
            m_window->Prepare(Width(), Height(), Caption());
        });
    }

    void AddControl(const script::TScriptControl& control) override {
        // The base class is given the control whatever becomes of its widget, because EditTexts
        // falls back on the base's answer when the window cannot be reached.
        TScriptDialogForm::AddControl(control);
        if (!OnMainThread([this, &control] { m_window->AddControl(control); }))
            m_lost = true;
    }

    void ShowModal() override {
        if (m_lost || !OnMainThread([this] { ShowOnMainThread(); }))
            NoteDefault(Caption(), kFormText, kCloseBox);
    }

    std::vector<std::pair<std::string, std::string>> EditTexts() override {
        std::vector<std::pair<std::string, std::string>> texts;
        // Labels and buttons are children of the window too; the cast picks out the script's
        // edits. Qt keeps children in the order they were added, so the texts come in control
        // order.
        const bool read = !m_lost && OnMainThread([this, &texts] {
            for (QObject* child : m_window->children())
                if (auto* edit = dynamic_cast<TTemplateEdit*>(child))
                    texts.emplace_back(edit->VariableName, edit->text().toStdString());
        });
        return read ? texts : TScriptDialogForm::EditTexts();
    }

private:
    // Ends in one of three ways: a scripted answer, the close box at once when nobody may answer,
    // or a real modal loop. Each way records the question with the answer it got.
    void ShowOnMainThread() {
        TTemplateForm& window = *m_window;
        ui::TAskedQuestion question{"form", Caption(), kFormText};
        for (QPushButton* button : window.Buttons())
            question.buttons.push_back(button->text().toStdString());
        int scripted = 0;
        // The button is really clicked, so its action runs as it would for a person, but without a
        // modal loop. With two buttons, 1 clicks the second, while 2 or -1 closes the form.
        // click() returns after ButtonClick has run, so the caption can be read straight away.
        if (ui::TakeScriptedAnswer(scripted)) {
            const auto& buttons = window.Buttons();
            if (scripted >= 0 && scripted < static_cast<int>(buttons.size()))
                buttons[static_cast<std::size_t>(scripted)]->click();
            else
                window.reject();
            question.answer =
                window.ClickedCaption().empty() ? std::string(kCloseBox) : window.ClickedCaption();
            question.scripted = true;
            NoteDefault(Caption(), kFormText, question.answer);
            ui::RecordQuestion(question);
            return;
        }
        // DialogsClosed is asked again here because shut-down may have begun after CreateForm made
        // the form.
        if (!ui::PersonMayAnswer() || DialogsClosed()) {
            question.answer = kCloseBox;
            NoteDefault(Caption(), kFormText, kCloseBox);
            ui::RecordQuestion(question);
            return;
        }
        // Listed before exec() starts, since CloseScriptForms can end the loop only of a form it
        // finds here.
        ShownForms().emplace_back(&window);
        RegisterOpenWindow(&window);
        ++g_loopsRunning;
        // Button actions are evaluated inside this loop and may open further forms or boxes, so
        // calls of this method can nest.
        window.exec();
        --g_loopsRunning;
        UnregisterOpenWindow(&window);
        // Searches for the window instead of dropping the last entry, and clears out entries whose
        // form is gone.
        std::erase_if(ShownForms(), [&window](const QPointer<TTemplateForm>& shown) {
            return shown.isNull() || shown.data() == &window;
        });
        question.answer =
            window.ClickedCaption().empty() ? std::string(kCloseBox) : window.ClickedCaption();
        ui::RecordQuestion(question);
    }

    std::unique_ptr<TTemplateForm> m_window;
    bool m_lost = false;
};

// Information is the answer for its own type and for a value outside the enumeration.
// MessageCaption falls back in the same way, so icon and caption agree.
ui::TMsgDlgType MessageType(script::TScriptMessageType type) {
    switch (type) {
    case script::TScriptMessageType::Warning:
        return ui::TMsgDlgType::Warning;
    case script::TScriptMessageType::Confirmation:
        return ui::TMsgDlgType::Confirmation;
    case script::TScriptMessageType::Error:
        return ui::TMsgDlgType::Error;
    case script::TScriptMessageType::Information:
        break;
    }
    return ui::TMsgDlgType::Information;
}

const char* MessageCaption(script::TScriptMessageType type) {
    switch (type) {
    case script::TScriptMessageType::Warning:
        return "Warning";
    case script::TScriptMessageType::Confirmation:
        return "Confirm";
    case script::TScriptMessageType::Error:
        return "Error";
    case script::TScriptMessageType::Information:
        break;
    }
    return "Information";
}

} // namespace

TTemplateForm::TTemplateForm(script::TScriptDialogForm* owner, QWidget* parent)
    : QDialog(parent), m_owner(owner) {
    // Name, title and size are starting values; Prepare replaces the title and the size.
    setObjectName(QStringLiteral("TemplateForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(script::kTemplateFormWidth, script::kTemplateFormHeight);
}

void TTemplateForm::Prepare(int width, int height, const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
    // This replaces the whole set of flags. Qt hides a visible window when its flags change, so it
    // belongs before the form is shown.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(width, height);
    // Half the form's size is taken off the middle of the free screen area. With a middle of (960,
    // 520), a 400 x 300 form goes to (760, 370). Without a screen the form is not moved.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width / 2, height / 2));
}

QWidget* TTemplateForm::AddControl(const script::TScriptControl& control) {
    QWidget* widget = nullptr;
    // A copy, because an edit may put its own height in place of the script's.
    int height = control.Height;
    switch (control.Kind) {
    case script::TScriptControlKind::Button: {
        auto* button = new QPushButton(QString::fromStdString(control.Text), this);
        m_buttons.push_back(button);
        // Numbered after the push_back, so the first button is "Button1" although its index for
        // scripted answers is 0.
        button->setObjectName(QStringLiteral("Button%1").arg(static_cast<int>(m_buttons.size())));
        // In a QDialog, Enter presses an auto-default button; turned off, Enter in an edit does
        // not close the form.
        button->setAutoDefault(false);
        // Buttons without an action stay out of the map, and ButtonClick then just closes the
        // form.
        if (control.Action != nullptr)
            m_actions[button] = control.Action;
        connect(button, &QPushButton::clicked, this, [this, button] { ButtonClick(button); });
        widget = button;
        break;
    }
    case script::TScriptControlKind::Caption: {
        auto* label = new QLabel(QString::fromStdString(control.Text), this);
        label->setObjectName(QStringLiteral("Label%1").arg(++m_labels));
        label->setWordWrap(true);
        Qt::Alignment alignment = Qt::AlignLeft;
        // The letters may stand anywhere in the style. R is tested after C and wins over it, while
        // B is independent: "CB" is centred and bold, "CR" is right-aligned.
        if (control.Style.find('C') != std::string::npos)
            alignment = Qt::AlignHCenter;
        if (control.Style.find('R') != std::string::npos)
            alignment = Qt::AlignRight;
        label->setAlignment(alignment | Qt::AlignTop);
        if (control.Style.find('B') != std::string::npos) {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
        }
        widget = label;
        break;
    }
    case script::TScriptControlKind::Edit: {
        auto* edit = new TTemplateEdit(this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(++m_edits));
        edit->VariableName = control.Variable;
        edit->setText(QString::fromStdString(control.Text));
        // A height of zero or less means the edit's natural height.
        if (height <= 0)
            height = edit->sizeHint().height();
        widget = edit;
        break;
    }
    }
    widget->setGeometry(control.Left, control.Top, control.Width, height);
    // Qt does not show a child added to a parent that is already visible, so each widget is shown
    // explicitly.
    widget->show();
    return widget;
}

void TTemplateForm::ButtonClick(QObject* sender) {
    auto* button = qobject_cast<QPushButton*>(sender);
    if (button == nullptr)
        return;
    // Noted before the action runs, so the caption is known even when the action fails.
    m_clicked = button->text().toStdString();
    const auto action = m_actions.find(button);
    if (action != m_actions.end()) {
        // An exception must not travel through Qt's event handling, so it is caught here and
        // handed to the owner.
        try {
            (void)action->second->Evaluate();
        } catch (...) {
            // The script learns of it once the form has closed.
            if (m_owner != nullptr)
                m_owner->SetActionError(std::current_exception());
        }
    }
    // Reached after a failed action too. This ends exec(), and any box the action opened has been
    // answered by then.
    done(QDialog::Accepted);
}

std::unique_ptr<script::TScriptDialogForm>
TConsoleScriptDialogs::CreateForm(script::TTemplateContext& /*context*/, int width, int height,
                                  const std::string& caption) {
    // Null stands for both refusals: dialogs are closed, or the main thread could not be reached
    // to make the window.
    if (DialogsClosed())
        return nullptr;
    auto form = std::make_unique<TConsoleScriptForm>(width, height, caption);
    if (!form->Make())
        return nullptr;
    return form;
}

std::string TConsoleScriptDialogs::MessageDlg(const std::string& text,
                                              script::TScriptMessageType type,
                                              script::TScriptMessageButtons buttons) {
    const std::string caption = MessageCaption(type);
    // Stays Cancel when the box could not be asked, so the script then gets "CANCEL".
    int answer = ui::mrCancel;
    const bool asked = !DialogsClosed() && OnMainThread([&] {
        std::vector<int> shown;
        if (buttons.Yes)
            shown.push_back(ui::mrYes);
        if (buttons.No)
            shown.push_back(ui::mrNo);
        if (buttons.Ok)
            shown.push_back(ui::mrOk);
        if (buttons.Cancel)
            shown.push_back(ui::mrCancel);
        // Lives to the end of the lambda, so the counters cover the whole time the box is open.
        const TBoxOpen open;
        answer = ui::MessageDlg(text, caption, MessageType(type), shown, ui::mrCancel);
    });
    if (!asked)
        NoteDefault(caption, text, "Cancel");
    switch (answer) {
    case ui::mrOk:
        return "OK";
    case ui::mrYes:
        return "YES";
    case ui::mrNo:
        return "NO";
    default:
        return "CANCEL";
    }
}

bool TConsoleScriptDialogs::InputDlg(const std::string& caption, const std::string& prompt,
                                     std::string& value) {
    bool ok = false;
    // The box works on a copy; the script's value changes only after OK.
    std::string text = value;
    const bool asked = !DialogsClosed() && OnMainThread([&] {
        const TBoxOpen open;
        ok = ui::InputQuery(caption, prompt, text);
    });
    if (!asked)
        NoteDefault(caption, prompt, "Cancel");
    if (ok)
        value = text;
    return ok;
}

void CloseScriptForms() {
    // Set before anything is closed: a script that resumes must not be able to open another
    // dialog.
    g_closedForGood.store(true);
    // Works on a copy, so the loop does not depend on the shared list while forms close.
    const std::vector<QPointer<TTemplateForm>> forms = ShownForms();
    // From the last opened to the first, so an inner form closes before the one it was opened
    // from.
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        if (!it->isNull())
            (*it)->reject();
    // A script's message or input box is the innermost modal window while it waits; closed,
    // it answers Cancel.
    if (g_boxesOpen > 0)
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
}

void ReopenScriptForms() {
    g_closedForGood.store(false);
}

int ScriptFormLoopsRunning() {
    return g_loopsRunning;
}

} // namespace vorlix::console
