// addfar.cpp - adding a file to an archive.
#include "console/addfar.h"

#include "console/imagelists.h"
#include "platform/files.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "storage/afs.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace vorlix::console {
namespace {

// Longest line read from a text file: a file without line ends is not read whole.
constexpr std::size_t kMaxLineLength = 1 << 20;

// Index into ObjectList32, so that list must be filled before ShowKindPicture asks for the
// picture.
constexpr int kMessagePicture = 9;

} // namespace

// Checks byte by byte, so UTF-8 letters pass, as their bytes are 0x80 or above. "a.b" is accepted;
// "a..b", an empty name and a name with a tab are refused.
bool IsHoldableEntryName(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : name) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// The store is kept by reference and must outlive the dialog. The archive's name and description
// are copied, so the archive object is not needed after construction.
TFormAddArchiveFile::TFormAddArchiveFile(storage::TAFSDirectory& store,
                                         const storage::TConfigMailslot& archive, QWidget* parent)
    : TPropertyDialog(parent), m_store(store), m_archiveName(archive.Name()),
      m_archiveDescription(archive.Description()) {
    setObjectName(QStringLiteral("FormAddArchiveFile"));
    setWindowTitle(QStringLiteral("Add a new file to the archive"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);

    EditSubject = new QLineEdit(this);
    EditSubject->setObjectName(QStringLiteral("EditSubject"));
    EditFilename = new QLineEdit(this);
    EditFilename->setObjectName(QStringLiteral("EditFilename"));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Subject"), EditSubject);
    fields->addRow(QStringLiteral("&Filename"), EditFilename);

    RadioMessage = new QRadioButton(QStringLiteral("&Mail Message"), this);
    RadioMessage->setObjectName(QStringLiteral("RadioMessage"));
    RadioMessage->setChecked(true);
    RadioTemplate = new QRadioButton(QStringLiteral("&Template"), this);
    RadioTemplate->setObjectName(QStringLiteral("RadioTemplate"));
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    auto* kind = new QHBoxLayout;
    kind->addWidget(Image);
    kind->addWidget(RadioMessage);
    kind->addWidget(RadioTemplate);
    kind->addStretch();
    // The two buttons exclude each other, so this one signal fires on a change in either
    // direction. It is connected after the first setChecked, which is why the constructor calls
    // ShowKindPicture itself.
    connect(RadioMessage, &QRadioButton::toggled, this, [this] { ShowKindPicture(); });

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    ButtonOpen = new QPushButton(QStringLiteral("&Open"), this);
    ButtonOpen->setObjectName(QStringLiteral("ButtonOpen"));
    ButtonHelp = new QPushButton(QStringLiteral("&Help"), this);
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonDone = new QPushButton(QStringLiteral("&Done"), this);
    ButtonDone->setObjectName(QStringLiteral("ButtonDone"));
    ButtonDone->setDefault(true);
    // Points the inherited OK button at this dialog's own, which carries the caption "Done".
    ButtonOK = ButtonDone;
    connect(ButtonOpen, &QPushButton::clicked, this, [this] { ButtonOpenClick(); });
    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(ButtonDone, &QPushButton::clicked, this, [this] { accept(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonOpen);
    buttons->addWidget(ButtonHelp);
    buttons->addStretch();
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonDone);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(kind);
    layout->addWidget(Memo, 1);
    layout->addLayout(buttons);
    setMinimumSize(platform::ui::ScalePixels(549), platform::ui::ScalePixels(270));
    resize(platform::ui::ScalePixels(550), platform::ui::ScalePixels(311));
    // The image lists are shared, so they are built only if nothing has filled them yet, and
    // before the first picture is taken from them.
    if (ObjectImages().ObjectList32.Count() == 0) {
        BuildObjectImageLists();
    }
    ShowKindPicture();
    FormCreated();
}

// A template takes the current style's file icon, a message the picture from the shared 32-pixel
// list.
void TFormAddArchiveFile::ShowKindPicture() {
    if (RadioTemplate->isChecked()) {
        Image->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32));
    } else {
        Image->setPixmap(ObjectImages().ObjectList32.Pixmap(kMessagePicture));
    }
}

// Collects the chosen file's lines in a local list first and touches the memo only after the whole
// file was read. Cancelling the file dialog changes nothing, neither the text nor the chosen kind.
void TFormAddArchiveFile::ButtonOpenClick() {
    platform::ui::TFileDialog dialog;
    dialog.title = "Load from a file";
    dialog.filter = "Text File|*.txt|Ostrel Server Template|*.tpl|All Files|*.*";
    dialog.defaultExt = "TXT";
    dialog.fileName = "*.txt";
    if (!platform::ui::PromptOpenFile(dialog)) {
        return;
    }
    // Read whole before anything is shown, so a file that fails leaves the memo as it was.
    QStringList lines;
    platform::TTextFile file;
    // Failing to open and failing while reading both end in the same flag, so the user gets one
    // message for either.
    bool read = m_store.Owner().ResetTextFile(file, dialog.fileName);
    if (read) {
        try {
            std::string line;
            while (file.ReadLine(line, kMaxLineLength)) {
                lines.append(QString::fromStdString(line));
            }
            file.Close();
        } catch (const std::exception&) {
            read = false;
        }
    }
    if (!read) {
        platform::ui::ShowError("Unable to open the file");
        return;
    }
    // Each line becomes a paragraph after the present text. In an empty memo the first line takes
    // the first paragraph, so no blank line appears at the top.
    for (const QString& line : lines) {
        Memo->appendPlainText(line);
    }
    (dialog.filterIndex == 2 ? RadioTemplate : RadioMessage)->setChecked(true);
}

bool TFormAddArchiveFile::ValidateSettings() {
    const std::string name = EditFilename->text().toStdString();
    if (!IsHoldableEntryName(name)) {
        platform::ui::ShowError("The filename \"" + name + "\" cannot be stored in the archive");
        return false;
    }
    // Tells the user early, while the name can still be changed. Another writer may take the name
    // after this check; StoreEntry then gets null from CreateNewFile.
    if (m_store.FileExists(name)) {
        platform::ui::ShowError("A file by that name already exists in the archive");
        return false;
    }
    return true;
}

// Builds the whole message in memory, creates the entry, writes it and closes it. Nothing is
// created in the store until the text is complete, and a failure to create or write is logged.
bool TFormAddArchiveFile::StoreEntry() {
    storage::TMailMessage message;
    message.AddLine("Date: " + storage::InternetDateNow());
    message.AddLine("From: " + storage::FormatNamedAddress(m_archiveName, m_archiveDescription));
    message.AddLine("Subject: " + EditSubject->text().toStdString());
    // The blank line ends the header; without it the first line of the body would be read as part
    // of the header.
    message.AddLine("");
    // "a\nb" splits into two lines and "a\n" into "a" and an empty line. An empty text still
    // splits into one empty element, hence the separate test before the loop.
    const QStringList body = Memo->toPlainText().split(QLatin1Char('\n'));
    // An empty memo is an empty body, not one blank line.
    if (!Memo->toPlainText().isEmpty()) {
        for (const QString& line : body) {
            message.AddLine(line.toStdString());
        }
    }
    const std::string name = EditFilename->text().toStdString();
    // The index description is taken from the message, so the header lines must have been added by
    // now.
    storage::TAFSFile* file = m_store.CreateNewFile(
        name, message.GetIndexDescription(), RadioTemplate->isChecked() ? kTemplateAttribute : 0);
    if (file == nullptr) {
        runtime::LogException("the entry could not be created",
                              "TFormAddArchiveFile(" + name + ")");
        return false;
    }
    // The open entry is settled once on either path: a failed write drops it and returns, a
    // finished one goes on to CloseFile. After the drop, file must not be used again.
    try {
        message.SaveToFile(file);
    } catch (const std::exception& error) {
        // Nothing half-written stays: the new entry goes.
        storage::DropStoreEntry(m_store, file);
        runtime::LogException(error, "TFormAddArchiveFile(" + name + ")");
        return false;
    }
    // Writing alone is not success; a failed close makes the result false too.
    return m_store.CloseFile(file);
}

// The dialog lives on the stack for this call, so the reference it holds to the store ends with
// it.
bool ShowAddArchiveFile(storage::TAFSDirectory& store, const storage::TConfigMailslot& archive) {
    TFormAddArchiveFile form(store, archive);
    return form.Execute();
}

} // namespace vorlix::console
