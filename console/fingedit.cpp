// fingedit.cpp - the finger reply editor.
#include "console/fingedit.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/ui/dialogs.h"
#include "runtime/fingedit.h"
#include "storage/mailenv.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QTextBlock>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

// Edits the finger reply of one mailbox as plain text under a column ruler. ShowFingerEditor
// builds the form on the message database; the constructor loads the reply into the memo and marks
// it unchanged. From then on the memo document's modified flag decides everything: Escape and the
// close button both end in closeEvent, which lets MayClose ask, save and clear the flag. The
// mailbox name, once in lower case, is the key for loading and for saving.
constexpr int kRulerColumns = 80;
constexpr const char* kSaveQuestion = "Do you wish to save the changes?";

} // namespace

std::string FingerRulerLine() {
    std::string ruler;
    for (int column = 1; column <= kRulerColumns; ++column) {
        // At column 10 the ruler holds nine characters; dropping the last and adding two digits
        // makes ten, so its length equals the column again. This fits two-digit numbers only.
        if (column % 10 == 0) {
            // The number ends at its column: "----+---10".
            ruler.resize(ruler.size() - 1);
            ruler += std::to_string(column);
        } else {
            ruler += column % 5 == 0 ? '+' : '-';
        }
    }
    return ruler;
}

TFormEditFinger::TFormEditFinger(storage::TAFSDatabase& database, const std::string& mailbox,
                                 QWidget* parent)
    : TPropertyDialog(parent), m_database(database), m_name(platform::LowerCaseAscii(mailbox)) {
    setObjectName(QStringLiteral("FormEditFinger"));
    setWindowTitle(QStringLiteral("Finger Service Editor"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    LabelRuler = new QLabel(QString::fromStdString(FingerRulerLine()), this);
    LabelRuler->setObjectName(QStringLiteral("LabelRuler"));
    LabelRuler->setFont(fixed);
    MemoReply = new QPlainTextEdit(this);
    MemoReply->setObjectName(QStringLiteral("MemoReply"));
    MemoReply->setFont(fixed);
    MemoReply->setLineWrapMode(QPlainTextEdit::NoWrap);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelRuler);
    layout->addWidget(MemoReply, 1);
    layout->addWidget(StatusBar);
    // Room for 84 fixed-pitch characters and 40 pixels more, so the 80 columns fit beside the
    // frame and scroll bar.
    resize(QFontMetrics(fixed).horizontalAdvance(QString(kRulerColumns + 4, QLatin1Char('-'))) + 40,
           420);

    platform::TStringList lines;
    // The sample goes in first, and LoadFingerReply gets the list already filled; what the list
    // holds afterwards is shown.
    for (const std::string& line : runtime::FingerReplySample()) {
        lines.Add(line);
    }
    runtime::LoadFingerReply(m_database, m_name, lines);
    QStringList text;
    for (int i = 0; i < lines.Count(); ++i) {
        text << QString::fromStdString(lines.Get(i));
    }
    MemoReply->setPlainText(text.join(QLatin1Char('\n')));
    // The loaded text counts as unchanged, so closing at once asks nothing.
    MemoReply->document()->setModified(false);
    connect(MemoReply, &QPlainTextEdit::cursorPositionChanged, this,
            [this] { ShowCursorPosition(); });
    ShowCursorPosition();
    FormCreated();
    setWindowTitle(QString::fromStdString("Finger Editor (" + m_name + ")"));
}

bool TFormEditFinger::Modified() const {
    return MemoReply->document()->isModified();
}

void TFormEditFinger::ShowCursorPosition() {
    const QTextCursor cursor = MemoReply->textCursor();
    // Qt counts blocks and positions from 0, the user from 1.
    StatusBar->showMessage(QStringLiteral("Line %1, Column %2")
                               .arg(cursor.blockNumber() + 1)
                               .arg(cursor.positionInBlock() + 1));
}

bool TFormEditFinger::MayClose() {
    if (!Modified()) {
        return true;
    }
    const int answer = platform::ui::MessageDlg(
        kSaveQuestion, platform::kProductName, platform::ui::TMsgDlgType::Confirmation,
        {platform::ui::mrYes, platform::ui::mrNo, platform::ui::mrCancel}, platform::ui::mrYes);
    if (answer == platform::ui::mrCancel) {
        return false;
    }
    if (answer == platform::ui::mrYes) {
        platform::TStringList lines;
        for (QTextBlock block = MemoReply->document()->begin(); block.isValid();
             block = block.next()) {
            lines.Add(block.text().toStdString());
        }
        // A failed save keeps the editor open with the flag still set, so the text is not lost and
        // the next close asks again.
        if (!runtime::SaveFingerReply(m_database, m_name, lines)) {
            platform::ui::ShowError("The finger reply of " + m_name + " could not be saved.");
            return false;
        }
    }
    // Reached after No as well as after a successful save; a further close event then finds
    // nothing to ask.
    MemoReply->document()->setModified(false);
    return true;
}

// Goes through close() so that closeEvent, and with it the question, is not bypassed.
void TFormEditFinger::reject() {
    close();
}

void TFormEditFinger::closeEvent(QCloseEvent* event) {
    if (MayClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

// The form keeps a reference to the database, which must outlive it. Callers must not delete the
// returned form, nor use it once it is closed.
TFormEditFinger* ShowFingerEditor(const std::string& mailbox) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr) {
        return nullptr;
    }
    // The editor frees itself when closed.
    auto* form = new TFormEditFinger(*database, mailbox);
    form->show();
    return form;
}

} // namespace vorlix::console
