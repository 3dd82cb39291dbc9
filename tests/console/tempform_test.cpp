// tempform_test.cpp - script-made dialogs in the console's windows: forms built by scripts and
// answered by scripted clicks or the close box, the controls' places and looks, forms made
// directly and driven by clicks on their controls, the message and input boxes, a form shown
// by a script on a worker thread (every widget on the main thread), the defaults without a
// person and in untrusted runs, and shut-down closing an open form.
#include "console/tempform.h"
#include "platform/ui/dialogs.h"
#include "script/dialogfuncs.h"
#include "script/templts.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <thread>

namespace vorlix::console {
namespace {

using testing::Find;
namespace ui = platform::ui;

// The test object registers its own m_dialogs with the script engine, so forms and boxes that a
// script opens go through the console's implementation. The engine gets a plain pointer, which is
// why it has to be taken back before the member is destroyed.
class TemplateFormTest : public testing::QtTest {
protected:
    TemplateFormTest() { script::SetScriptDialogs(&m_dialogs); }
    ~TemplateFormTest() override {
        script::SetScriptDialogs(nullptr);
        // CloseScriptForms leaves a state that outlasts the test calling it: later trusted runs
        // take the defaults instead of showing anything. Reopening here keeps that from the next
        // test.
        ReopenScriptForms();
    }

    // Runs the script with the variables given; the variables afterwards come back in vars.
    std::string Run(const std::string& text, std::vector<std::string>& vars,
                    script::TScriptTrust trust = script::TScriptTrust::Trusted) {
        script::TRunSettings settings;
        settings.Name = "dialog test";
        settings.Trust = trust;
        // The context is lent a raw pointer to this table, so the table is declared before the
        // context and outlives it.
        auto table = script::TLFT::CreateFromStrings(vars);
        script::TTemplateContext context(settings);
        context.SetVariables(table.get());
        const auto value =
            script::RunScriptInContext(context, {text}, script::TScriptLines::AsWritten, "test");
        // The table goes back in the same name=value form it came in, so a second Run with the
        // same vector starts from what the first one left.
        vars = table->Lines();
        return value->AsString();
    }

    static TTemplateForm* OpenForm() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TTemplateForm*>(widget); form && form->isVisible())
                return form;
        return nullptr;
    }

    TConsoleScriptDialogs m_dialogs;
};

// An input dialogue built as the default script builds its own.
const char* const kInputDialogue =
    "result := \"FALSE\","
    "SHOWFORM(300, 120, \"Input\", DO(INSERTCAPTION(10, 10, \"Name:\"),"
    "  INSERTEDIT(10, 30, \"value\"),"
    "  INSERTBUTTON(50, 80, \"&OK\", 80, 25, result := \"TRUE\"),"
    "  INSERTBUTTON(150, 80, \"&Cancel\", 80, 25), \"shown\")),"
    "\"|\", result, \"|\", value";

// The output joins the form's own value, result and value with bars. result starts as FALSE and is
// set to TRUE by the action of &OK alone, so the middle part tells how the form was closed.
TEST_F(TemplateFormTest, ScriptedClicksAndTheCloseBox) {
    struct Case {
        const char* name;
        // Index of the button to click, in the order the script inserted them; -1 stands for the
        // close box.
        int answer;
        const char* output;
        const char* recorded;
    };
    const Case cases[] = {
        {"OK runs its action", 0, "shown|TRUE|Smith", "&OK"},
        {"Cancel has no action", 1, "shown|FALSE|Smith", "&Cancel"},
        {"the close box", -1, "shown|FALSE|Smith", "Close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is queued before the run because the form takes it while the script is still
        // executing.
        ui::ScriptNextAnswer(c.answer);
        std::vector<std::string> vars{"value=Smith"};
        EXPECT_EQ(Run(kInputDialogue, vars), c.output);
        // This is a fatal check because back() on an empty list is undefined.
        ASSERT_FALSE(Asked().empty());
        EXPECT_EQ(Asked().back().kind, "form");
        EXPECT_EQ(Asked().back().caption, "Input");
        EXPECT_EQ(Asked().back().buttons, (std::vector<std::string>{"&OK", "&Cancel"}));
        EXPECT_EQ(Asked().back().answer, c.recorded);
    }
}

TEST_F(TemplateFormTest, SizesDefaultsAndStyles) {
    // The body checks the form while it is being built: the widgets exist before the showing.
    ui::ScriptNextAnswer(-1);
    std::vector<std::string> vars{"v=start"};
    // A QPointer turns null when its widget is destroyed, so the last check can tell a freed form
    // from a living one without touching a dangling pointer.
    QPointer<TTemplateForm> seen;
    ui::SetQuestionRecorder([&](const ui::TAskedQuestion&) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TTemplateForm*>(widget))
                seen = form;
        // A fatal failure here leaves only the lambda; the test body goes on after Run returns.
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->width(), script::kTemplateFormWidth); // 50 is too narrow
        EXPECT_EQ(seen->height(), 300);
        EXPECT_EQ(seen->windowTitle(), "Sized");
        const auto& ok = Find<QPushButton>(*seen, "Button1");
        // A button without arguments is centred near the bottom. With a form 322 wide and 300
        // high, left is 161 - 50 = 111 and top is 260, at the default size of 100 by 20.
        EXPECT_EQ(ok.geometry(), QRect(322 / 2 - 50, 300 - 40, 100, 20));
        EXPECT_EQ(ok.text(), "&OK");
        const auto& odd = Find<QPushButton>(*seen, "Button2");
        // The position 5, 6 is kept; just the two sizes fall back to the defaults.
        EXPECT_EQ(odd.geometry(), QRect(5, 6, 100, 20)); // 2000 and 9 are out of range
        const auto& centred = Find<QLabel>(*seen, "Label1");
        EXPECT_TRUE(centred.alignment() & Qt::AlignHCenter);
        EXPECT_TRUE(centred.wordWrap());
        const auto& right = Find<QLabel>(*seen, "Label2");
        // The style "CRb" asks for centre and right together, and the right alignment is the one
        // looked for. The letters work in either case, as "c" above and "b" here show.
        EXPECT_TRUE(right.alignment() & Qt::AlignRight);
        EXPECT_TRUE(right.font().bold());
        const auto& edit = Find<QLineEdit>(*seen, "Edit1");
        EXPECT_EQ(edit.text(), "start");
        EXPECT_EQ(dynamic_cast<const TTemplateEdit&>(edit).VariableName, "v");
        EXPECT_EQ(edit.geometry().width(), 120);
        // The script gave a width of 120 but no height, so the height comes from the edit's own
        // size hint.
        EXPECT_EQ(edit.geometry().height(), edit.sizeHint().height());
    });
    EXPECT_EQ(
        Run("SHOWFORM(50, 300, \"Sized\", DO(INSERTBUTTON(), INSERTBUTTON(5, 6, \"x\", 2000, 9),"
            "INSERTCAPTION(1, 1, \"a b c\", 100, 40, \"c\"),"
            "INSERTCAPTION(1, 50, \"d\", 100, 20, \"CRb\"), INSERTEDIT(1, 80, \"v\", 120),"
            "\"ok\"))",
            vars),
        "ok");
    EXPECT_FALSE(seen); // freed with the call
}

// No script and no modal loop take part here: controls are added through the interface the script
// functions use, and clicks alone move the result.
TEST_F(TemplateFormTest, AFormMadeDirectlyDrivenByItsControls) {
    script::TTemplateContext context;
    script::TLFT table;
    context.SetVariables(&table);
    auto form = m_dialogs.CreateForm(context, 300, 150, "Direct");
    ASSERT_TRUE(form);
    script::TScriptControl edit;
    edit.Kind = script::TScriptControlKind::Edit;
    edit.Left = 10;
    edit.Top = 10;
    edit.Height = 0;
    edit.Variable = "city";
    edit.Text = "Leeds";
    form->AddControl(edit);
    // Kind keeps its default, which makes a button, as the lookup of Button1 further down shows.
    script::TScriptControl button;
    button.Left = 100;
    button.Top = 110;
    button.Text = "&OK";
    form->AddControl(button);
    TTemplateForm* window = nullptr;
    // The object returned by CreateForm is used here only through its form interface, so the
    // widget behind it is found among the top-level windows by its title.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = dynamic_cast<TTemplateForm*>(widget);
            candidate && candidate->windowTitle() == "Direct")
            window = candidate;
    ASSERT_NE(window, nullptr);
    Find<QLineEdit>(*window, "Edit1").setText("York");
    testing::SaveScreenshot(*window);
    // A sender that is no button is ignored; the button closes the form with OK.
    window->ButtonClick(window);
    // Rejected is also the value a QDialog starts with, so this shows that the call did not turn
    // it into Accepted.
    EXPECT_EQ(window->result(), QDialog::Rejected);
    Find<QPushButton>(*window, "Button1").click();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    // The close box writes the edits as well as any button does.
    window->reject();
    // Each pair holds the variable's name and the text now in the edit: York as typed, not the
    // Leeds it was created with.
    EXPECT_EQ(form->EditTexts(),
              (std::vector<std::pair<std::string, std::string>>{{"city", "York"}}));
}

TEST_F(TemplateFormTest, MessageAndInputBoxes) {
    struct Case {
        const char* script;
        int answer;
        const char* output;
        std::vector<std::string> buttons;
    };
    // The button words match in either case, with or without the slash, and without them the box
    // has OK alone. Cancel can be the answer even where the box shows just Yes and No.
    const Case cases[] = {
        {"MESSAGEDLG(\"Sure?\", \"conf\", \"yes/no\")", ui::mrYes, "YES", {"Yes", "No"}},
        {"MESSAGEDLG(\"Sure?\", \"C\", \"YESNO\")", ui::mrNo, "NO", {"Yes", "No"}},
        {"MESSAGEDLG(\"Sure?\", \"C\", \"YESNO\")", ui::mrCancel, "CANCEL", {"Yes", "No"}},
        {"MESSAGEDLG(\"Note\")", ui::mrOk, "OK", {"OK"}},
        {"MESSAGEDLG(\"Go\", \"W\", \"OKCANCEL\")", ui::mrCancel, "CANCEL", {"OK", "Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ui::ScriptNextAnswer(c.answer);
        std::vector<std::string> vars;
        EXPECT_EQ(Run(c.script, vars), c.output);
        EXPECT_EQ(Asked().back().buttons, c.buttons);
    }
    // Both input boxes share this vector. The first stores York in city, and the cancelled second
    // one leaves it, hence FALSE|York and not FALSE|Leeds.
    std::vector<std::string> vars{"city=Leeds"};
    ui::ScriptNextText("York");
    EXPECT_EQ(Run("INPUTDLG(\"Where\", \"City:\", \"city\"), \"|\", city", vars), "TRUE|York");
    ui::ScriptNextAnswer(ui::mrCancel);
    EXPECT_EQ(Run("INPUTDLG(\"Where\", \"City:\", \"city\"), \"|\", city", vars), "FALSE|York");
}

TEST_F(TemplateFormTest, DefaultsWithoutAPersonAndInUntrustedRuns) {
    // Without this call a question that has no scripted answer counts as a test failure.
    AllowUnscriptedQuestions();
    std::vector<std::string> lines;
    ui::SetQuestionLogger([&lines](const std::string& line) { lines.push_back(line); });
    const std::string script = "MESSAGEDLG(\"Hi\", \"C\", \"YESNO\"), \"|\","
                               "INPUTDLG(\"Where\", \"City:\", \"city\"), \"|\","
                               "SHOWFORM(200, 100, \"F\", DO(INSERTEDIT(1, 1, \"city\"),"
                               "  INSERTBUTTON(1, 40, \"&OK\", 50, 20, city := \"Hull\"), 7)),"
                               "\"|\", city";
    std::vector<std::string> vars{"city=Leeds"};
    // The boxes give CANCEL and FALSE, while SHOWFORM still returns its body's value, 7. No button
    // is clicked, so the action that would set city to Hull does not run.
    EXPECT_EQ(Run(script, vars), "CANCEL|FALSE|7|Leeds");
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(Asked().size(), 3u);

    // An untrusted run never reaches the windows: the scripted answer stays waiting.
    ui::ScriptNextAnswer(0);
    Run(script, vars, script::TScriptTrust::Untrusted);
    EXPECT_EQ(ui::ScriptedAnswersWaiting(), 1);
    EXPECT_EQ(Asked().size(), 3u);
    // The unused answer is dropped so that the count of 1 at the end can only come from the answer
    // queued after shut-down.
    ui::ClearScriptedAnswers();

    // After shut-down began, a trusted run takes the defaults as well.
    CloseScriptForms();
    ui::ScriptNextAnswer(0);
    EXPECT_EQ(Run(script, vars), "CANCEL|FALSE|7|Leeds");
    EXPECT_EQ(ui::ScriptedAnswersWaiting(), 1);
}

TEST_F(TemplateFormTest, AWorkerThreadsFormLivesOnTheMainThread) {
    QThread* const mainThread = QThread::currentThread();
    // The counters are atomic because the recorder would run on the worker's thread if the rule
    // under test were broken.
    std::atomic<int> foreign{0};
    std::atomic<int> checked{0};
    ui::SetQuestionRecorder([&](const ui::TAskedQuestion&) {
        if (QThread::currentThread() != mainThread)
            ++foreign;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<TTemplateForm*>(widget) == nullptr)
                continue;
            for (QObject* child : widget->findChildren<QObject*>())
                if (child->thread() != mainThread)
                    ++foreign;
            ++checked;
        }
    });
    ui::ScriptNextAnswer(0);
    std::vector<std::string> vars{"value=Smith"};
    std::string output;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        output = Run(kInputDialogue, vars);
        done = true;
    });
    // The main thread has to keep handling events here, since the worker waits for a form that
    // lives on this thread. Joining straight away would leave both waiting for each other.
    EXPECT_TRUE(RunUntil([&] { return done.load(); }));
    worker.join();
    // output and vars belong to the worker until the join, which is why they are read only after
    // it and need no lock.
    EXPECT_EQ(output, "shown|TRUE|Smith");
    // One form was looked at, so the zero below is not merely the result of finding nothing to
    // check.
    EXPECT_EQ(checked.load(), 1);
    EXPECT_EQ(foreign.load(), 0);
}

} // namespace
} // namespace vorlix::console
