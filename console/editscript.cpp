// editscript.cpp - the template editor.
#include "console/editscript.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "script/scriptfiles.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/mailenv.h"

namespace vorlix::console {
namespace {

// Edits one owner's template text in a plain-text memo and writes it back as a text file.
// LoadSettings picks the source and fills the memo; closing by any button or key goes through
// reject, which asks CloseQuery whether to save and whether the window may close. CloseQuery
// leaves its answers in m_closes and m_saved, and EditObjectTemplate returns the latter. Lines are
// joined with a bare line feed for the memo and with CR LF for the file.
std::vector<std::string> ReadLines(storage::TAFSDatabase& database, const std::string& path) {
    std::vector<std::string> lines;
    platform::TTextFile file;
    if (!database.ResetTextFile(file, path))
        return lines;
    std::string line;
    while (file.ReadLine(line))
        lines.push_back(line);
    database.CloseTextFile(file);
    return lines;
}

// The line end goes between the lines, and after the last one only for CR LF: "a" and "b" become
// "a\nb" in the memo but "a\r\nb\r\n" in the file.
std::string Joined(const std::vector<std::string>& lines, const char* end) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || std::string(end) == "\r\n")
            text += end;
    }
    return text;
}

} // namespace

TFormEditScript::TFormEditScript(storage::TAFSDatabase& database, std::string templateName,
                                 std::string objectName, QWidget* parent)
    : TPropertyDialog(parent), m_database(database), m_template(std::move(templateName)),
      m_object(std::move(objectName)) {
    setObjectName("FormEditScript");
    setWindowTitle("Script Editor");
    resize(560, 400);
    // Built from the members, because the parameters have been moved from by now.
    m_ownPath = script::OwnerTemplatePath(m_template, m_object);
    auto* layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    Memo->setFont(font);
    layout->addWidget(Memo);
    FormCreated();
}

void TFormEditScript::LoadSettings() {
    setWindowTitle(QString::fromStdString("Template (" + m_template + "/" + m_object + ")"));
    std::vector<std::string> lines;
    if (!m_ownPath.empty() && m_database.FileExists(m_ownPath)) {
        lines = ReadLines(m_database, m_ownPath);
    } else {
        // The owner is left out of the title while the text does not come from the owner's own
        // copy.
        setWindowTitle(QString::fromStdString("Template (" + m_template + ")"));
        const std::string plain = script::TemplatePath(m_template);
        if (!plain.empty() && m_database.FileExists(plain)) {
            lines = ReadLines(m_database, plain);
        } else {
            // The skeleton exists only in the memo; closing it unedited creates no file.
            lines = {"{",
                     "  // New Template (" + m_template + "/" + m_object + ")",
                     "  // Created on " + storage::InternetDateNow(),
                     "}",
                     "",
                     "Put message body here.  Enclose scripts in braces, for example :-",
                     "{ 1 + 2 }"};
        }
    }
    Memo->setPlainText(QString::fromStdString(Joined(lines, "\n")));
    Memo->document()->setModified(false);
}

bool TFormEditScript::CloseQuery() {
    // Reset on each attempt, since an earlier Cancel may have left it false.
    m_closes = true;
    if (!Memo->document()->isModified())
        return false;
    const int answer = platform::ui::MessageDlg(
        "Save the changes?", "Confirm", platform::ui::TMsgDlgType::Confirmation,
        {platform::ui::mrYes, platform::ui::mrNo, platform::ui::mrCancel}, platform::ui::mrYes);
    if (answer == platform::ui::mrCancel) {
        m_closes = false;
        return false;
    }
    if (answer != platform::ui::mrYes)
        return false;
    if (m_ownPath.empty()) {
        platform::ui::ShowError("The template cannot be saved for " + m_object);
        return false;
    }
    std::vector<std::string> lines;
    const std::string text = Memo->toPlainText().toStdString();
    std::size_t start = 0;
    // Splits at each line feed and keeps empty lines. The test allows start to equal the size, so
    // text ending in a line feed yields a last empty line, and empty text yields one empty line.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    try {
        // The folders have to exist before the file can be written into them.
        m_database.CreateFoldersOfPath(m_ownPath);
        platform::WriteFileAtomic(m_database.HostPath(m_ownPath), Joined(lines, "\r\n"));
    } catch (const std::exception& e) {
        platform::ui::ShowError(e.what(), "Save the changes?");
        // After a failed write the editor stays open with its text still marked as changed, so the
        // user can try again.
        m_closes = false;
        return false;
    }
    m_saved = true;
    Memo->document()->setModified(false);
    return true;
}

void TFormEditScript::reject() {
    // The return value is not needed here: whether the window closes depends on m_closes, as "No"
    // also closes it.
    CloseQuery();
    if (m_closes)
        TPropertyDialog::reject();
}

// Accepting takes the same path, so the question cannot be bypassed. The dialog's result code
// therefore does not tell whether the text was saved; Saved() does.
void TFormEditScript::accept() {
    reject();
}

bool EditObjectTemplate(const std::string& templateName, const std::string& objectName,
                        storage::TAFSDatabase* database) {
    if (database == nullptr)
        database = storage::MessageDatabase();
    if (database == nullptr)
        return false;
    TFormEditScript form(*database, templateName, objectName);
    form.LoadSettings();
    // When nobody can answer, the dialog is not run and the result is false.
    if (platform::ui::PersonMayAnswer())
        form.exec();
    return form.Saved();
}

} // namespace vorlix::console
