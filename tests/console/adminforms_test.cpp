// The console password prompt and when the console command asks for it, the About window and the
// welcome window with its registry choice.
#include "console/about.h"
#include "console/pass.h"
#include "console/splash.h"
#include "platform/registry.h"
#include "runtime/serverobjects.h"
#include "tests/support/qtfixture.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace std::chrono_literals;

namespace vorlix::console {
namespace {

using testing::Find;

// Passes the current time in as an argument, so no clock is read. Ten hours after the clock's
// origin leaves room to subtract an hour without going below zero.
TEST(ConsolePasswordDueTest, AsksOnlyWhenRestrictedAndNotOpenedRecently) {
    const std::chrono::steady_clock::time_point now{10h};
    struct Case {
        bool restricted;
        std::optional<std::chrono::steady_clock::time_point> last;
        bool due;
    };
    // The limit of five minutes still counts as recent: exactly 5 min asks nothing, 5 min and 1 s
    // asks. With access restricted and no earlier opening it asks, and without the restriction it
    // does not, however long ago the last opening was.
    const Case cases[] = {
        {false, std::nullopt, false}, {false, now - 1h, false},  {true, std::nullopt, true},
        {true, now - 1min, false},    {true, now - 5min, false}, {true, now - 5min - 1s, true},
    };
    for (const Case& c : cases) {
        // The message prints -1 where there was no earlier opening.
        EXPECT_EQ(ConsolePasswordDue(c.restricted, c.last, now), c.due)
            << c.restricted << " " << (c.last ? (now - *c.last).count() : -1);
    }
}

// Makes the test's configuration the server's for the length of one test, since the prompt is
// built without being given one. It is withdrawn before the configuration goes away.
class AdminFormsTest : public testing::QtTest {
protected:
    AdminFormsTest() { runtime::SetServerConfig(&Config()); }
    ~AdminFormsTest() override { runtime::SetServerConfig(nullptr); }

    void SetPassword(const std::string& password) {
        // Turns the restriction on together with the password.
        Config().ChangeSettings([&](storage::TServerSettings& settings) {
            settings.m_RestrictAccess = true;
            settings.m_AccessPassword = password;
        });
    }

    // Types the entry and presses OK; true when the prompt closed with OK.
    static bool Enter(TFormPassword& form, const std::string& entry) {
        // QDialog keeps its last result, so without this an earlier acceptance could pass for a
        // new one.
        form.setResult(QDialog::Rejected);
        form.EditPassword->setText(QString::fromStdString(entry));
        form.ButtonOKClick();
        return form.result() == QDialog::Accepted;
    }
};

TEST_F(AdminFormsTest, PasswordPromptWantsTheExactPassword) {
    SetPassword("Open Sesame");
    TFormPassword form;
    EXPECT_EQ(form.windowTitle(), "Administration Password");
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    form.show();

    // Scripted before OK is pressed, because the message about the wrong password is asked and
    // answered inside the click handler.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    // Differs from the stored password in case alone, so the comparison must respect case.
    EXPECT_FALSE(Enter(form, "open sesame"));
    ASSERT_EQ(Asked().size(), 1U);
    EXPECT_EQ(Asked()[0].text, kIncorrectPassword);
    EXPECT_TRUE(form.isVisible()) << "a wrong entry keeps the prompt open";
    EXPECT_TRUE(form.EditPassword->text().isEmpty());

    EXPECT_TRUE(Enter(form, "Open Sesame"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.EditPassword->text().isEmpty()) << "the entry is not kept after the prompt";
    // Still one question: the right entry brings up no message.
    EXPECT_EQ(Asked().size(), 1U);
}

TEST_F(AdminFormsTest, EmptyStoredPasswordAdmitsNobody) {
    SetPassword("");
    TFormPassword form;
    form.show();
    // The empty entry equals the stored password and must still be refused, so equality alone is
    // not enough.
    for (const char* entry : {"", "anything"}) {
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        EXPECT_FALSE(Enter(form, entry)) << entry;
    }
    EXPECT_EQ(Asked().size(), 2U);
    EXPECT_FALSE(TFormPassword::PasswordAccepted(""));
}

TEST_F(AdminFormsTest, PromptIsEmptiedWhenShown) {
    SetPassword("x");
    TFormPassword form;
    form.EditPassword->setText("left over");
    // Emptying happens on showing, so the text is put in beforehand. The window also has to be
    // active, or the field could not report focus.
    ASSERT_TRUE(ShowActive(form));
    EXPECT_TRUE(form.EditPassword->text().isEmpty());
    EXPECT_TRUE(form.EditPassword->hasFocus());
    testing::SaveScreenshot(form);
}

TEST_F(AdminFormsTest, NobodyToAnswerKeepsTheConsoleClosed) {
    SetPassword("x");
    // No answer is scripted here. The question then ends as "Cancel", and Ask() returns false,
    // which keeps the console closed.
    AllowUnscriptedQuestions();
    std::vector<std::string> logged;
    platform::ui::SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    TFormPassword form;
    EXPECT_FALSE(form.Ask());
    ASSERT_EQ(Asked().size(), 1U);
    EXPECT_EQ(Asked()[0].caption, "Administration Password");
    EXPECT_EQ(Asked()[0].answer, "Cancel");
    QCoreApplication::processEvents();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("Administration Password"), std::string::npos);
}

TEST_F(AdminFormsTest, AboutShowsVersionAndFileDate) {
    TFormAbout form;
    EXPECT_EQ(form.windowTitle(), "About Vorlix!");
    const std::string version = form.LabelVersion->text().toStdString();
    // rfind from position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(version.rfind("Version ", 0), 0U) << version;
    // "Version 0.1.0.1 (Fri 18 Dec, 2026)"
    EXPECT_NE(version.find(" ("), std::string::npos) << version;
    // Matches the start of the year without tying the test to one build date.
    EXPECT_NE(version.find(", 20"), std::string::npos) << version;
    // Returns with the window open, so the button can be clicked on the next line.
    form.ShowAbout();
    EXPECT_TRUE(form.isVisible());
    form.ButtonOK->click();
    EXPECT_FALSE(form.isVisible());
    testing::SaveScreenshot(form);
}

TEST_F(AdminFormsTest, WelcomeWindowWritesFrontWindowOnlyWhenChecked) {
    // Keeps "not written" apart from a stored number: a missing key and a missing value both give
    // an empty optional.
    const auto frontWindow = [] {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(platform::kProductKey)) {
            return std::optional<std::int32_t>();
        }
        return registry.ValueExists("FrontWindow")
                   ? std::optional<std::int32_t>(registry.ReadInteger("FrontWindow"))
                   : std::nullopt;
    };
    // Unchecked comes first on purpose. The value written by the checked round would otherwise
    // still be there when its absence is tested.
    for (const bool checked : {false, true}) {
        // Created with new because the window deletes itself on closing. QPointer turns null when
        // that happens, which makes the deletion visible.
        QPointer<TFormSplash> form = new TFormSplash;
        EXPECT_EQ(form->windowTitle(), "Welcome to Vorlix!...");
        // Asks about the button's own hidden state relative to the form, since nothing is visible
        // before the form is shown.
        EXPECT_FALSE(form->ButtonConfigureHelp->isVisibleTo(form));
        form->show();
        if (checked) {
            testing::SaveScreenshot(*form);
        }
        form->CheckDontShow->setChecked(checked);
        form->ButtonClose->click();
        // Deferred deletion waits for the event loop; without delivering it here the pointer would
        // still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull()) << "a closed welcome window frees itself";
        if (checked) {
            EXPECT_EQ(frontWindow(), std::optional<std::int32_t>(1));
        } else {
            EXPECT_EQ(frontWindow(), std::nullopt);
        }
    }
}

} // namespace
} // namespace vorlix::console
