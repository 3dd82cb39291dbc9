// dialogs.h - the one prompter: every question a window puts to a person goes through here.
// Message boxes (information, warning, error), confirmations (Yes/No, and Yes/No/Cancel/All),
// questions with a countdown, the text-input box, and the open, save and folder dialogs.
// Main thread only.
//
// Who answers:
//   1. a scripted answer, when one waits (tests queue them, first in first out): taken in
//      place of showing the question, and logged;
//   2. with no display (TApplication::HasDisplay false), or while a question recorder is
//      installed (tests: nobody sits at the screen), nobody can answer: the question takes its
//      default answer at once and is reported to the question logger (the program's log once
//      it runs; standard error before);
//   3. otherwise the person at the screen.
// A recorder, when installed, sees every question with the texts and buttons asked and the
// answer taken. This header does not include Qt.
#pragma once

#include <functional>
#include <string>
#include <utility>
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
    mrAll = 8,
};

enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// The button caption of a modal result ("Yes", "All"; "None" for others).
const char* ModalResultName(int result);

// Shows a message box with the given buttons (modal results, in order) and returns the one
// chosen; the default button is taken without a person, and when the box is closed otherwise
// (also when it is none of the buttons: a Yes/No box closed by its close box gives mrCancel).
int MessageDlg(const std::string& text, const std::string& caption, TMsgDlgType type,
               const std::vector<int>& buttons, int defaultButton);

// The boxes of the class library's message dialog: an OK button, captioned by their type
// ("Information", "Warning", "Error") unless a caption is given.
void ShowInformation(const std::string& text, const std::string& caption = {});
void ShowWarning(const std::string& text, const std::string& caption = {});
void ShowError(const std::string& text, const std::string& caption = {});
// Yes and No ("Confirm" unless a caption is given); mrYes or mrNo.
int Confirm(const std::string& text, int defaultButton = mrNo, const std::string& caption = {});
// Yes, No, Cancel and All, for a question asked of each object of a selection: mrYes, mrNo,
// mrCancel or mrAll.
int ConfirmAll(const std::string& text, int defaultButton = mrCancel,
               const std::string& caption = {});

// A question with buttons of the caller's captions. With seconds > 0 a countdown runs and the
// default button is pressed when it ends. Returns the index of the button chosen.
int AskWithCountdown(const std::string& text, const std::string& caption,
                     const std::vector<std::string>& buttonCaptions, int defaultIndex, int seconds);

// The text-input box: the prompt above an edit holding value. True on OK (value holds the
// text entered); false on Cancel (value unchanged). Without a person: Cancel.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

// The file dialogs. filter is the class library's form, pairs of description and patterns
// separated by "|" ("Text files (*.txt)|*.txt|All files|*"); filterIndex counts its pairs
// from 1. On OK fileName holds the chosen file and filterIndex the chosen pair.
struct TFileDialog {
    std::string title;
    std::string filter;
    int filterIndex = 1;
    std::string initialDir;
    std::string fileName;
    // The extension (without dot) a saved name gets when it has none.
    std::string defaultExt;
};
bool PromptOpenFile(TFileDialog& dialog);
bool PromptSaveFile(TFileDialog& dialog);
// The folder dialog, starting at folder; on OK folder holds the choice.
bool PromptFolder(const std::string& caption, std::string& folder);

// Receives one line per question answered without a person. Any thread may install it; it is
// called on the main thread.
void SetQuestionLogger(std::function<void(const std::string&)> logger);

// Answers taken, first in first out, by the next questions instead of showing them: a modal
// result for MessageDlg and its boxes (mrCancel also cancels an input or file question), a
// button index for AskWithCountdown and the timed message; a text (with OK) for the
// text-input box and the folder dialog; a file name and, unless 0, the chosen filter pair for
// the file dialogs.
void ScriptNextAnswer(int answer);
void ScriptNextText(const std::string& text);
void ScriptNextFile(const std::string& fileName, int filterIndex = 0);
void ClearScriptedAnswers();
// Scripted answers not taken yet.
int ScriptedAnswersWaiting();

// A question as it was put, and the answer it got.
struct TAskedQuestion {
    TAskedQuestion() = default;
    TAskedQuestion(std::string kind_, std::string caption_, std::string text_,
                   std::vector<std::string> buttons_ = {})
        : kind(std::move(kind_)), caption(std::move(caption_)), text(std::move(text_)),
          buttons(std::move(buttons_)) {}

    std::string kind; // "message", "countdown", "input", "open", "save", "folder", "timed"
    std::string caption;
    std::string text;
    // The buttons offered (plain captions, "Yes", "All"), or the filter pairs' descriptions.
    std::vector<std::string> buttons;
    std::string answer; // the button's plain caption, or the text or file chosen
    bool scripted = false;
};
// While installed, the recorder sees every question once it is answered, and no question is
// shown to a person. nullptr removes it. Main thread.
void SetQuestionRecorder(std::function<void(const TAskedQuestion&)> recorder);

// Used by forms that ask their own questions (the console's timed message): the scripted
// answer waiting, if any (taken), whether a person may be asked, and the reporting of an
// answer taken without a person (to the logger) and of every answer (to the recorder).
bool TakeScriptedAnswer(int& answer);
bool PersonMayAnswer();
void ReportUnattendedQuestion(const std::string& caption, const std::string& text,
                              const std::string& answer);
void RecordQuestion(const TAskedQuestion& question);
// Writes a line through the question logger (standard error without one): what the GUI
// layer does on its own that the program's log should show.
void LogInterfaceLine(const std::string& line);

} // namespace vorlix::platform::ui
