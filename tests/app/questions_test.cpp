// questions_test.cpp - the lower libraries' questions on the GUI's message boxes, on the
// offscreen platform: what a person would see reaches the question logger, with its caption and
// the OK button, or takes a scripted answer.
#include "app/questions.h"

#include "mail/maintenance.h"
#include "tests/support/qtfixture.h"

#include <string>
#include <vector>

namespace vorlix::app {
namespace {

class QuestionsTest : public testing::QtTest {
protected:
    QuestionsTest() {
        // Nobody answers these boxes: they take their default, as without a display.
        AllowUnscriptedQuestions();
        platform::ui::SetQuestionLogger(
            [this](const std::string& line) { m_questions.push_back(line); });
        InstallQuestionHooks();
    }
    ~QuestionsTest() override { RemoveQuestionHooks(); }

    std::vector<std::string> m_questions;
};

TEST_F(QuestionsTest, TheAddressCheckShowsItsWarningOrErrorWithAnOKButton) {
    std::string text = "mail.example.museum";
    EXPECT_TRUE(mail::ValidateAddressText(text, mail::kAddressTextHost, "old", true));
    text = "a@mail.example.com";
    EXPECT_FALSE(mail::ValidateAddressText(text, mail::kAddressTextHost, "old", true));
    EXPECT_EQ(m_questions,
              (std::vector<std::string>{"Question answered without a user (Warning): " +
                                            std::string(mail::kDomainWarning) + " -- OK",
                                        "Question answered without a user (Error): " +
                                            std::string(mail::kInvalidHostName) + " -- OK"}));

    // A scripted answer is taken in place of the box; show off asks nothing.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    text = "bob";
    EXPECT_FALSE(mail::ValidateAddressText(text, mail::kAddressTextMail, "old", true));
    EXPECT_EQ(m_questions.size(), 3u);
    EXPECT_EQ(m_questions.back(), "Question answered without a user (Error): " +
                                      std::string(mail::kInvalidAddress) + " -- OK");
    text = "bob";
    EXPECT_FALSE(mail::ValidateAddressText(text, mail::kAddressTextMail, "old", false));
    EXPECT_EQ(m_questions.size(), 3u);
}

} // namespace
} // namespace vorlix::app
