// dialogs.h - questions the program puts to a person: message boxes and questions with a
// countdown. Main thread only. With no display (TApplication::HasDisplay false) nobody can
// answer, so every question takes its default answer at once and is reported to the question
// logger (the program's log once it runs; standard error before). Tests may script the next
// answers; a scripted answer is taken, and logged, in place of showing the question.
// This header does not include Qt.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorlix::platform::ui {

// The class library's modal results, by their numbers.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// Shows a message box with the given buttons (modal results, in order) and returns the one
// chosen; the default button is taken without a display, and when the box is closed otherwise.
int MessageDlg(const std::string& text, const std::string& caption, TMsgDlgType type,
               const std::vector<int>& buttons, int defaultButton);

// A question with buttons of the caller's captions. With seconds > 0 a countdown runs and the
// default button is pressed when it ends. Returns the index of the button chosen.
int AskWithCountdown(const std::string& text, const std::string& caption,
                     const std::vector<std::string>& buttonCaptions, int defaultIndex, int seconds);

// Receives one line per question answered without a person. Any thread may install it; it is
// called on the main thread.
void SetQuestionLogger(std::function<void(const std::string&)> logger);

// Answers taken, first in first out, by the next questions instead of showing them: a modal
// result for MessageDlg, a button index for AskWithCountdown.
void ScriptNextAnswer(int answer);
void ClearScriptedAnswers();

// Used by forms that ask their own questions (the console's timed message): the scripted
// answer waiting, if any (taken), and the logging of an answer taken without a person.
bool TakeScriptedAnswer(int& answer);
void ReportUnattendedQuestion(const std::string& caption, const std::string& text,
                              const std::string& answer);

} // namespace vorlix::platform::ui
