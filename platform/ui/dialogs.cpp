// dialogs.cpp - the prompter on Qt: scripted answers first, then the default answer where
// nobody can answer, then the person at the screen.
#include "platform/ui/dialogs.h"

#include "platform/ui/application.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlix::platform::ui {
namespace {

// Puts messages, text prompts and file or folder choices to a person through Qt, or settles them
// without showing anything. A question function fills a TAskedQuestion, takes the front entry of
// one shared script queue if there is one, then asks PersonMayAnswer, and opens a Qt box only when
// both leave the question open. The first two paths end in Unattended, which logs and records; the
// last one only records. Queue, logger and recorder sit behind one mutex, and must be set up
// before the question is asked, because a shown box blocks until it closes.
struct TScripted {
    enum class Kind { Result, Text, File } kind = Kind::Result;
    // A modal result, or a button index for AskWithCountdown. Text and file entries leave it at
    // mrOk, so a message box that takes one of them is answered with OK.
    int result = mrOk;
    std::string text;
    // Counts filter pairs from 1; 0 leaves the dialog's own filterIndex alone.
    int filterIndex = 0;
};

// Guards the three variables below. It is held just long enough to copy, replace or queue
// something and is released before a logger or recorder runs.
std::mutex g_lock;
std::function<void(const std::string&)> g_logger;
std::function<void(const TAskedQuestion&)> g_recorder;
// One queue serves all kinds of question, so entries must be queued in the order in which the
// questions will come.
std::deque<TScripted> g_scripted;

// The test for empty and the removal happen under one lock, so an entry is handed out once. Taking
// it uses it up, whatever its kind and whether or not it suits the question.
std::optional<TScripted> TakeScripted() {
    std::lock_guard guard(g_lock);
    if (g_scripted.empty()) {
        return std::nullopt;
    }
    TScripted answer = std::move(g_scripted.front());
    g_scripted.pop_front();
    return answer;
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::Warning:
        return QMessageBox::Warning;
    case TMsgDlgType::Error:
        return QMessageBox::Critical;
    case TMsgDlgType::Information:
        return QMessageBox::Information;
    case TMsgDlgType::Confirmation:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the four enumerators; the box then has no icon.
    return QMessageBox::NoIcon;
}

// A button of the class library's message dialog: its caption and its role in the box.
std::pair<QString, QMessageBox::ButtonRole> ButtonOf(int result) {
    switch (result) {
    case mrOk:
        return {QStringLiteral("OK"), QMessageBox::AcceptRole};
    case mrCancel:
        return {QStringLiteral("Cancel"), QMessageBox::RejectRole};
    case mrAbort:
        return {QStringLiteral("&Abort"), QMessageBox::RejectRole};
    case mrRetry:
        return {QStringLiteral("&Retry"), QMessageBox::AcceptRole};
    case mrIgnore:
        return {QStringLiteral("&Ignore"), QMessageBox::AcceptRole};
    case mrYes:
        return {QStringLiteral("&Yes"), QMessageBox::YesRole};
    case mrNo:
        return {QStringLiteral("&No"), QMessageBox::NoRole};
    case mrAll:
        return {QStringLiteral("&All"), QMessageBox::YesRole};
    default:
        return {QStringLiteral("?"), QMessageBox::ActionRole};
    }
}

// Drops the accelerator marks of a button caption ("&Yes" -> "Yes") for the log.
std::string PlainCaption(const std::string& caption) {
    std::string plain;
    for (size_t i = 0; i < caption.size(); ++i) {
        // The mark is skipped and the character after it is copied unseen, so "&&" yields one "&".
        // A lone "&" at the very end has nothing to mark and is kept.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
        }
        plain += caption[i];
    }
    return plain;
}

std::string OrDefault(const std::string& caption, const char* fallback) {
    return caption.empty() ? std::string(fallback) : caption;
}

// Answered without a person: the logger hears of it, the recorder sees it.
void Unattended(TAskedQuestion& question, const std::string& answer, bool scripted) {
    question.answer = PlainCaption(answer);
    question.scripted = scripted;
    // Gets the raw answer because ReportUnattendedQuestion strips the marks itself; stripping
    // twice would turn "&&" into nothing.
    ReportUnattendedQuestion(question.caption, question.text, answer);
    RecordQuestion(question);
}

// The class library's filter ("Text|*.txt|All|*") as Qt's name filters, whose patterns
// stand in parentheses and are hidden from view.
std::vector<std::pair<std::string, QString>> NameFilters(const std::string& filter) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no "|" after it and must be added here. An empty filter therefore gives
    // one empty part, which makes no pair below.
    parts.push_back(part);
    std::vector<std::pair<std::string, QString>> filters;
    // Steps through description and pattern together: "Text|*.txt|All|*" gives four parts and the
    // pairs at 0 and 2. A description left without a pattern at the end is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = QString::fromStdString(parts[i + 1]);
        // Qt separates patterns by spaces: "Text|*.txt;*.log" becomes "Text (*.txt *.log)".
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters.emplace_back(parts[i], QString::fromStdString(parts[i]) + QStringLiteral(" (") +
                                           patterns + QLatin1Char(')'));
    }
    return filters;
}

// A dot counts only after the last slash, so "/a.b/file" has no extension while "/a.b/file.txt"
// has one. A leading or trailing dot in the name counts as well.
bool HasExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Serves both file dialogs; save switches the accept mode, whether the file must exist, and the
// extension rule for scripted names. The dialog structure is both input and output, and stays
// unchanged when the result is false.
bool PromptFile(TFileDialog& dialog, bool save) {
    const auto filters = NameFilters(dialog.filter);
    TAskedQuestion question{save ? "save" : "open", dialog.title,
                            dialog.fileName.empty() ? dialog.initialDir : dialog.fileName};
    for (const auto& [description, qtFilter] : filters) {
        question.buttons.push_back(description);
    }
    if (auto scripted = TakeScripted()) {
        // A bare result carries no file name: mrOk accepts the name the dialog already holds, and
        // any other value cancels.
        if (scripted->kind == TScripted::Kind::Result) {
            const bool ok = scripted->result == mrOk;
            Unattended(question, ok ? dialog.fileName : "Cancel", true);
            return ok;
        }
        dialog.fileName = scripted->text;
        // Does for a scripted name what the default suffix does in the shown box: with defaultExt
        // "txt", "report" becomes "report.txt" and "report.csv" stays.
        if (save && !dialog.defaultExt.empty() && !HasExtension(dialog.fileName)) {
            dialog.fileName += "." + dialog.defaultExt;
        }
        if (scripted->filterIndex > 0) {
            dialog.filterIndex = scripted->filterIndex;
        }
        Unattended(question, dialog.fileName, true);
        return true;
    }
    if (!PersonMayAnswer()) {
        Unattended(question, "Cancel", false);
        return false;
    }
    QFileDialog box(nullptr, QString::fromStdString(dialog.title),
                    QString::fromStdString(dialog.initialDir));
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    box.setOption(QFileDialog::HideNameFilterDetails);
    QStringList qtFilters;
    for (const auto& [description, qtFilter] : filters) {
        qtFilters << qtFilter;
    }
    if (!qtFilters.isEmpty()) {
        box.setNameFilters(qtFilters);
        // Turns the pair number counted from 1 into a list index. With two filters, 2 selects
        // index 1, while 0 or 3 falls back to index 0. The list is known not to be empty here.
        const int index = dialog.filterIndex >= 1 && dialog.filterIndex <= qtFilters.size()
                              ? dialog.filterIndex - 1
                              : 0;
        box.selectNameFilter(qtFilters[index]);
    }
    if (!dialog.fileName.empty()) {
        box.selectFile(QString::fromStdString(dialog.fileName));
    }
    if (!dialog.defaultExt.empty()) {
        box.setDefaultSuffix(QString::fromStdString(dialog.defaultExt));
    }
    // The list of files is tested too, because front() below needs at least one entry.
    const bool ok = box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty();
    if (ok) {
        dialog.fileName = box.selectedFiles().front().toStdString();
        // The full Qt filter string is looked up in the list that was passed in, and its index
        // goes back to counting from 1. Without filters the lookup gives -1 and filterIndex keeps
        // its value.
        const int chosen = static_cast<int>(qtFilters.indexOf(box.selectedNameFilter()));
        if (chosen >= 0) {
            dialog.filterIndex = chosen + 1;
        }
    }
    question.answer = ok ? dialog.fileName : "Cancel";
    RecordQuestion(question);
    return ok;
}

} // namespace

// These captions have no "&" marks, so they can go into questions and log lines as they are. The
// pointers refer to string literals and stay valid for the program's life.
const char* ModalResultName(int result) {
    switch (result) {
    case mrOk:
        return "OK";
    case mrCancel:
        return "Cancel";
    case mrAbort:
        return "Abort";
    case mrRetry:
        return "Retry";
    case mrIgnore:
        return "Ignore";
    case mrYes:
        return "Yes";
    case mrNo:
        return "No";
    case mrAll:
        return "All";
    default:
        return "None";
    }
}

void SetQuestionLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard guard(g_lock);
    g_logger = std::move(logger);
}

void SetQuestionRecorder(std::function<void(const TAskedQuestion&)> recorder) {
    std::lock_guard guard(g_lock);
    g_recorder = std::move(recorder);
}

// The number is not checked here: the question that takes it reads it as a modal result or as a
// button index.
void ScriptNextAnswer(int answer) {
    std::lock_guard guard(g_lock);
    g_scripted.push_back({TScripted::Kind::Result, answer, {}, 0});
}

void ScriptNextText(const std::string& text) {
    std::lock_guard guard(g_lock);
    g_scripted.push_back({TScripted::Kind::Text, mrOk, text, 0});
}

void ScriptNextFile(const std::string& fileName, int filterIndex) {
    std::lock_guard guard(g_lock);
    g_scripted.push_back({TScripted::Kind::File, mrOk, fileName, filterIndex});
}

// Drops what earlier questions did not take, so that it cannot answer later, unrelated ones.
void ClearScriptedAnswers() {
    std::lock_guard guard(g_lock);
    g_scripted.clear();
}

int ScriptedAnswersWaiting() {
    std::lock_guard guard(g_lock);
    return static_cast<int>(g_scripted.size());
}

// Lets other forms draw from the same queue. Only the number is passed on; the text of a text or
// file entry is lost and its result reads as mrOk. When nothing waits, answer is left untouched.
bool TakeScriptedAnswer(int& answer) {
    auto scripted = TakeScripted();
    if (!scripted) {
        return false;
    }
    answer = scripted->result;
    return true;
}

// An installed recorder rules out a person even on a machine with a display. The inner block
// releases the lock before the application is asked.
bool PersonMayAnswer() {
    {
        std::lock_guard guard(g_lock);
        if (g_recorder) {
            return false;
        }
    }
    return TApplication::HasDisplay();
}

void ReportUnattendedQuestion(const std::string& caption, const std::string& text,
                              const std::string& answer) {
    LogInterfaceLine("Question answered without a user (" + caption + "): " + text + " -- " +
                     PlainCaption(answer));
}

void LogInterfaceLine(const std::string& line) {
    // The logger is copied under the lock and called after it is released. The mutex is not
    // recursive, so a logger that asked a question or installed another logger would deadlock if
    // the lock were still held.
    std::function<void(const std::string&)> logger;
    {
        std::lock_guard guard(g_lock);
        logger = g_logger;
    }
    if (logger) {
        logger(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void RecordQuestion(const TAskedQuestion& question) {
    // Copied out and called unlocked for the same reason as the logger: a recorder may queue the
    // next scripted answer from inside its call.
    std::function<void(const TAskedQuestion&)> recorder;
    {
        std::lock_guard guard(g_lock);
        recorder = g_recorder;
    }
    if (recorder) {
        recorder(question);
    }
}

// The scripted answer must be tried before PersonMayAnswer, which is false under a recorder and
// would otherwise send each recorded question to its default.
int MessageDlg(const std::string& text, const std::string& caption, TMsgDlgType type,
               const std::vector<int>& buttons, int defaultButton) {
    TAskedQuestion question{"message", caption, text};
    for (int result : buttons) {
        question.buttons.emplace_back(ModalResultName(result));
    }
    if (auto scripted = TakeScripted()) {
        Unattended(question, ModalResultName(scripted->result), true);
        // Returned as queued, without a check that it is among the buttons.
        return scripted->result;
    }
    if (!PersonMayAnswer()) {
        Unattended(question, ModalResultName(defaultButton), false);
        return defaultButton;
    }
    QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text));
    // Remembers which modal result each Qt button stands for, since the box reports the clicked
    // button and not a number.
    std::vector<std::pair<QPushButton*, int>> added;
    for (int result : buttons) {
        const auto [buttonCaption, role] = ButtonOf(result);
        QPushButton* button = box.addButton(buttonCaption, role);
        added.emplace_back(button, result);
        // The default button answers Enter and also Escape and the close box. For Confirm with its
        // usual mrNo, all three give mrNo.
        if (result == defaultButton) {
            box.setDefaultButton(button);
            box.setEscapeButton(button);
        }
    }
    if (box.escapeButton() == nullptr) {
        // A default answer no button offers (a Yes/No box that is closed gives Cancel): an
        // unseen button takes the close box and Escape, which the box refuses without one.
        QPushButton* closer = box.addButton(QMessageBox::Cancel);
        closer->hide();
        box.setEscapeButton(closer);
        // The unseen button stands for defaultButton, not for a fixed mrCancel, so closing the box
        // returns whatever default the caller named.
        added.emplace_back(closer, defaultButton);
    }
    box.exec();
    // Starts from the default, which stays the answer when the clicked button matches none of
    // those added.
    int answer = defaultButton;
    for (const auto& [button, result] : added) {
        if (box.clickedButton() == button) {
            answer = result;
        }
    }
    question.answer = ModalResultName(answer);
    RecordQuestion(question);
    return answer;
}

// This and the two boxes below drop the result, because OK is their only answer.
void ShowInformation(const std::string& text, const std::string& caption) {
    MessageDlg(text, OrDefault(caption, "Information"), TMsgDlgType::Information, {mrOk}, mrOk);
}

void ShowWarning(const std::string& text, const std::string& caption) {
    MessageDlg(text, OrDefault(caption, "Warning"), TMsgDlgType::Warning, {mrOk}, mrOk);
}

void ShowError(const std::string& text, const std::string& caption) {
    MessageDlg(text, OrDefault(caption, "Error"), TMsgDlgType::Error, {mrOk}, mrOk);
}

// The result is passed through unchanged, so a default or scripted answer other than mrYes and
// mrNo reaches the caller too.
int Confirm(const std::string& text, int defaultButton, const std::string& caption) {
    return MessageDlg(text, OrDefault(caption, "Confirm"), TMsgDlgType::Confirmation, {mrYes, mrNo},
                      defaultButton);
}

int ConfirmAll(const std::string& text, int defaultButton, const std::string& caption) {
    return MessageDlg(text, OrDefault(caption, "Confirm"), TMsgDlgType::Confirmation,
                      {mrYes, mrNo, mrCancel, mrAll}, defaultButton);
}

int AskWithCountdown(const std::string& text, const std::string& caption,
                     const std::vector<std::string>& buttonCaptions, int defaultIndex,
                     int seconds) {
    // Gives an empty caption for an index outside the list, so a scripted or default index that
    // matches no button can still be logged and recorded.
    const auto captionAt = [&](int index) {
        return index >= 0 && index < static_cast<int>(buttonCaptions.size())
                   ? buttonCaptions[static_cast<size_t>(index)]
                   : std::string();
    };
    TAskedQuestion question{"countdown", caption, text};
    for (const auto& buttonCaption : buttonCaptions) {
        question.buttons.push_back(PlainCaption(buttonCaption));
    }
    if (auto scripted = TakeScripted()) {
        Unattended(question, captionAt(scripted->result), true);
        return scripted->result;
    }
    if (!PersonMayAnswer()) {
        Unattended(question, captionAt(defaultIndex), false);
        return defaultIndex;
    }
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text));
    std::vector<QPushButton*> pushButtons;
    for (const auto& buttonCaption : buttonCaptions) {
        pushButtons.push_back(
            box.addButton(QString::fromStdString(buttonCaption), QMessageBox::ActionRole));
    }
    // Stays null when defaultIndex names no button; the box then gets no default button, and
    // nothing is pressed for the person.
    QPushButton* preferred =
        defaultIndex >= 0 && defaultIndex < static_cast<int>(pushButtons.size())
            ? pushButtons[static_cast<size_t>(defaultIndex)]
            : nullptr;
    if (preferred != nullptr) {
        box.setDefaultButton(preferred);
    }
    int remaining = seconds;
    // Must live until exec returns. The timer's handler refers to local variables, and it runs
    // only inside the event loop of exec, while they still exist.
    QTimer countdown;
    if (seconds > 0) {
        box.setInformativeText(QString::number(remaining));
        QObject::connect(&countdown, &QTimer::timeout, &box, [&] {
            --remaining;
            box.setInformativeText(QString::number(remaining));
            // With seconds at 3 the box opens showing 3, ticks to 2 and 1, and the third tick
            // shows 0 and presses the button.
            if (remaining <= 0 && preferred != nullptr) {
                // A real click closes the box like a person's would, so clickedButton finds the
                // button below and no separate timeout result is needed.
                preferred->click();
            }
        });
        // Started before exec, which does not return until the box is closed. With seconds at 0 or
        // less no timer runs and the box simply waits.
        countdown.start(1000);
    }
    box.exec();
    int answer = defaultIndex;
    for (size_t i = 0; i < pushButtons.size(); ++i) {
        if (box.clickedButton() == pushButtons[i]) {
            answer = static_cast<int>(i);
        }
    }
    question.answer = PlainCaption(captionAt(answer));
    RecordQuestion(question);
    return answer;
}

// value is the starting text and the result. It is written only when the answer is OK, so the
// caller's text survives a cancel.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    TAskedQuestion question{"input", caption, prompt, {"OK", "Cancel"}};
    if (auto scripted = TakeScripted()) {
        // A bare mrOk accepts the text already in value, and any other number cancels. Text and
        // file entries both replace value with their text.
        if (scripted->kind == TScripted::Kind::Result) {
            const bool ok = scripted->result == mrOk;
            Unattended(question, ok ? value : "Cancel", true);
            return ok;
        }
        value = scripted->text;
        Unattended(question, value, true);
        return true;
    }
    if (!PersonMayAnswer()) {
        Unattended(question, "Cancel", false);
        return false;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(value), &ok);
    // The flag decides, not the text: an empty entry confirmed with OK is a valid answer and
    // clears value.
    if (ok) {
        value = text.toStdString();
    }
    question.answer = ok ? value : "Cancel";
    RecordQuestion(question);
    return ok;
}

bool PromptOpenFile(TFileDialog& dialog) {
    return PromptFile(dialog, false);
}

bool PromptSaveFile(TFileDialog& dialog) {
    return PromptFile(dialog, true);
}

// The starting folder is recorded as the question's text, so it must be copied into the question
// before folder is overwritten with the choice.
bool PromptFolder(const std::string& caption, std::string& folder) {
    TAskedQuestion question{"folder", caption, folder, {"OK", "Cancel"}};
    if (auto scripted = TakeScripted()) {
        if (scripted->kind == TScripted::Kind::Result) {
            const bool ok = scripted->result == mrOk;
            Unattended(question, ok ? folder : "Cancel", true);
            return ok;
        }
        folder = scripted->text;
        Unattended(question, folder, true);
        return true;
    }
    if (!PersonMayAnswer()) {
        Unattended(question, "Cancel", false);
        return false;
    }
    // Qt's folder dialog offers a button that makes a new folder and asks for its name.
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, QString::fromStdString(caption), QString::fromStdString(folder));
    // There is no separate flag here: Qt returns an empty string on cancel, so an empty path means
    // no choice and folder is kept.
    const bool ok = !chosen.isEmpty();
    if (ok) {
        folder = chosen.toStdString();
    }
    question.answer = ok ? folder : "Cancel";
    RecordQuestion(question);
    return ok;
}

} // namespace vorlix::platform::ui
