// impmailbox.cpp - the mailbox imports and the rename dialog (see impmailbox.h).
#include "console/impmailbox.h"

#include "console/imagelists.h"
#include "console/mailslotfields.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/extini.h"
#include "storage/misc.h"
#include "storage/misclists.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vorlix::console {

namespace {

// Creates mailslots in bulk, either from selected sections of an INI file or from lines of
// comma-separated text. For both, a free function builds a dialog whose ImportFrom loads the file,
// runs the dialog and, once it is accepted, creates the mailslots and shows what was refused. The
// dialogs hold the caller's configuration by reference and complete a mailslot before AddMailslot
// gets it. For a taken name the INI import opens the rename dialog, while the CSV import makes the
// name unique without asking. Loading must come first, because the creating step reads the list or
// grid that it filled.
QString FromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// These texts are data as well as captions: the heading menu writes them into row 0 of the grid,
// and ImportRows compares that row with the same constants to find out what a column holds.
constexpr const char* kHeadingMailbox = "Mailbox";
constexpr const char* kHeadingName = "Name";
constexpr const char* kHeadingPassword = "Password";
constexpr const char* kHeadingNotAssigned = "(Not Assigned)";

// A name the configuration can take as it is: usable as a store name and not taken.
bool NameIsFree(const storage::TConfig& config, const std::string& name) {
    // The answer holds for this moment only. AddMailslot can still refuse the name later, so its
    // callers check its result too.
    return IsAcceptableMailslotName(name) && !config.FindMailslot(name);
}

// Call this after the dialog's layout is set, because layout() is null before that. The fixed-size
// constraint keeps the dialog at its layout's size hint, so the user cannot resize it.
void FixedDialog(QDialog* dialog) {
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// What an import could not take: the heading, then one line each; nothing when all went in.
void ShowNotImported(const char* heading, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text = heading;
    for (const std::string& line : lines)
        text += "\n" + line;
    platform::ui::ShowInformation(text);
}

} // namespace

// ---- Rename dialog ------------------------------------------------------------------------------

TFormRenameMailbox::TFormRenameMailbox(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName("FormRenameMailbox");
    setWindowTitle("Rename Mailbox");
    auto* layout = new QVBoxLayout(this);
    LabelTop = new QLabel("This mailbox already exists.  Please enter a new name", this);
    LabelTop->setObjectName("LabelTop");
    layout->addWidget(LabelTop);
    auto* grid = new QGridLayout;
    auto* label1 = new QLabel("Existing Mailbox", this);
    label1->setObjectName("Label1");
    EditOld = new QLineEdit(this);
    EditOld->setObjectName("EditOld");
    EditOld->setReadOnly(true);
    EditOld->setBackgroundRole(QPalette::Button);
    EditOld->setFocusPolicy(Qt::ClickFocus);
    auto* label2 = new QLabel("New Mailbox", this);
    label2->setObjectName("Label2");
    EditNew = new QLineEdit(this);
    EditNew->setObjectName("EditNew");
    EditNew->setMinimumWidth(200);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(EditOld, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(EditNew, 1, 1);
    layout->addLayout(grid);
    auto* buttons = CreateStandardButtons();
    ButtonHelp->hide();
    layout->addLayout(buttons);
    connect(EditNew, &QLineEdit::textChanged, this, [this] { EditNewChange(); });
    FixedDialog(this);
    FormCreated();
    EditNew->setFocus();
}

// Fills both edits: the old name as it came, and a suggestion that MakeUniqueMailslotName changes
// in place. An unusable name is first swapped for "Mailbox", since a name that breaks the naming
// rule is no base for a suggestion.
void TFormRenameMailbox::SetName(const std::string& name) {
    EditOld->setText(FromStd(name));
    std::string suggestion = name;
    if (!IsAcceptableMailslotName(suggestion))
        suggestion = "Mailbox";
    m_config.MakeUniqueMailslotName(suggestion);
    EditNew->setText(FromStd(suggestion));
    // textChanged is not sent when the text stays the same, so the button is brought up to date by
    // hand as well.
    EditNewChange();
}

// The state of the OK button is the result of the name check, and AskNewMailboxName reads it back
// before it accepts an answer.
void TFormRenameMailbox::EditNewChange() {
    // The text becomes a store name as it stands, so it is checked untrimmed.
    ButtonOK->setEnabled(NameIsFree(m_config, EditNew->text().toStdString()));
}

// Gets its answer in one of three ways: from a script, from a person in the modal dialog, or, with
// nobody to ask, as the preset Cancel. The name is written only on the successful path, so a
// caller keeps its old value after false.
bool AskNewMailboxName(storage::TConfig& config, std::string& name) {
    TFormRenameMailbox form(config);
    form.SetName(name);
    int answer = platform::ui::mrCancel;
    bool scripted = false;
    if (platform::ui::TakeScriptedAnswer(answer)) {
        scripted = true;
    } else if (platform::ui::PersonMayAnswer()) {
        answer = form.exec() == QDialog::Accepted ? platform::ui::mrOk : platform::ui::mrCancel;
    } else {
        platform::ui::ReportUnattendedQuestion(form.windowTitle().toStdString(), name, "Cancel");
    }
    // A scripted OK never passes through the button, so its enabled state is tested here too. As
    // nothing was typed in that case, a scripted OK takes the suggestion made by SetName.
    const bool ok = answer == platform::ui::mrOk && form.ButtonOK->isEnabled();
    // The question is recorded before the name is replaced, so the record carries the name that
    // was asked about. An OK that failed the name check is recorded as Cancel.
    platform::ui::TAskedQuestion question("dialog", "Rename Mailbox", name, {"OK", "Cancel"});
    question.answer = ok ? "OK" : "Cancel";
    question.scripted = scripted;
    platform::ui::RecordQuestion(question);
    if (!ok)
        return false;
    name = form.EditNew->text().toStdString();
    return true;
}

// ---- INI import ---------------------------------------------------------------------------------

TFormImportMailboxINI::TFormImportMailboxINI(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName("FormImportMailboxINI");
    setWindowTitle("Import Mailboxes");
    auto* layout = new QVBoxLayout(this);
    auto* label1 = new QLabel("Select mailboxes to import", this);
    label1->setObjectName("Label1");
    layout->addWidget(label1);
    ExtListView = new QTreeWidget(this);
    ExtListView->setObjectName("ExtListView");
    ExtListView->setColumnCount(3);
    ExtListView->setHeaderLabels({"Mailbox", "Name", "ID"});
    ExtListView->setColumnWidth(0, 100);
    ExtListView->setColumnWidth(1, 170);
    ExtListView->setColumnWidth(2, 12);
    ExtListView->setRootIsDecorated(false);
    ExtListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ExtListView->header()->setSectionsClickable(false);
    ExtListView->setMinimumSize(320, 220);
    layout->addWidget(ExtListView);
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName("LabelStatus");
    layout->addWidget(LabelStatus);
    auto* buttons = CreateStandardButtons();
    ButtonOK->setText("&Import");
    ButtonCancel->setObjectName("Button1");
    ButtonHelp->hide();
    layout->addLayout(buttons);
    // The selection drives both the status line and the Import button, which stays disabled while
    // nothing is selected.
    connect(ExtListView, &QTreeWidget::itemSelectionChanged, this, [this] { ExtListViewChange(); });
    FixedDialog(this);
    FormCreated();
}

TFormImportMailboxINI::~TFormImportMailboxINI() {
    // The file is only read: nothing of it is ever written back.
    if (m_ini)
        m_ini->DiscardChanges();
}

bool TFormImportMailboxINI::LoadFrom(const std::string& fileName) {
    ExtListView->clear();
    // A second load replaces the file object, so the earlier one is told to drop its changes
    // first, as in the destructor.
    if (m_ini)
        m_ini->DiscardChanges();
    // Emptying the pointer before the new file is opened matters when the constructor throws:
    // m_ini is then null, matching the cleared list, and ImportSelected returns at once.
    m_ini.reset();
    m_ini = std::make_unique<storage::TConfigINI>(fileName);
    const auto& images = ObjectImages().ObjectList16;
    for (int i = 0; i < m_ini->SectionCount(); ++i) {
        const std::string section = m_ini->SectionName(i);
        // rfind with position 0 tests only the start of the text. A section called " MailSlot7" is
        // trimmed and lowered to "mailslot7" and passes, while "oldmailslot" does not.
        if (storage::LowerCase(storage::Trim(section)).rfind("mailslot", 0) != 0)
            continue;
        const int kind = m_ini->ReadInteger(section, "ObjectType", 0);
        if (kind != storage::TConfigMailslot::kMailbox &&
            kind != storage::TConfigMailslot::kMailingList &&
            kind != storage::TConfigMailslot::kArchive)
            continue;
        const platform::TStringList* lines = m_ini->FindSection(section);
        // Tells a missing key from an empty one: without the key the column shows "?", with an
        // empty value it stays blank. The text shown for "Name" is also what ImportSelected later
        // takes as the mailbox name.
        auto value = [&](const char* key) {
            if (lines == nullptr || lines->IndexOfName(key) < 0)
                return std::string("?");
            return m_ini->ReadString(section, key, "");
        };
        // The third column keeps the section name unaltered, because ImportSelected hands it back
        // to CreateFromINI to find the section again. After the sort below, an item's position no
        // longer tells which section it came from.
        auto* item = new QTreeWidgetItem(
            QStringList{FromStd(value("Name")), FromStd(value("MLName")), FromStd(section)});
        // The object type serves directly as the image index, so BuildObjectImageLists must have
        // filled the list before this dialog loads a file.
        item->setIcon(0, images.Icon(kind));
        ExtListView->addTopLevelItem(item);
    }
    ExtListView->sortItems(0, Qt::AscendingOrder);
    // Filling the list need not change the selection, so the count and the button are set here
    // without waiting for the signal.
    ExtListViewChange();
    return ExtListView->topLevelItemCount() > 0;
}

void TFormImportMailboxINI::ExtListViewChange() {
    const int selected = static_cast<int>(ExtListView->selectedItems().size());
    if (selected > 0)
        LabelStatus->setText(QString::asprintf("%d mailboxes selected", selected));
    else
        LabelStatus->setText(QString::asprintf("%d mailbox(es)", ExtListView->topLevelItemCount()));
    ButtonOK->setEnabled(selected > 0);
}

// Turns the selected items into mailslots one by one, reading their sections from the file object
// that LoadFrom left in m_ini. The result names only those that AddMailslot turned down; items the
// user cancelled in the rename dialog are not in it.
std::vector<std::string> TFormImportMailboxINI::ImportSelected(std::int32_t mailGroup) {
    std::vector<std::string> refused;
    if (!m_ini)
        return refused;
    const std::string localHost = m_config.Settings()->m_LocalHost;
    // Walking the whole list keeps the order seen on screen, which selectedItems() does not
    // promise.
    for (int i = 0; i < ExtListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ExtListView->topLevelItem(i);
        if (!item->isSelected())
            continue;
        std::string name = item->text(0).toStdString();
        // A taken name, and one that cannot name a store file, are both asked again.
        if (!NameIsFree(m_config, name) && !AskNewMailboxName(m_config, name))
            continue;
        auto mailslot =
            storage::TConfigMailslot::CreateFromINI(item->text(2).toStdString(), *m_ini, localHost);
        {
            // The inner block releases the lock before SetMailGroup and AddMailslot are called, so
            // neither is entered with it held.
            std::lock_guard lock(mailslot->m_Lock);
            // The name settled above replaces whatever the section gave, since the user may have
            // chosen another one.
            mailslot->m_Name = name;
        }
        mailslot->SetMailGroup(mailGroup);
        if (!m_config.AddMailslot(mailslot))
            refused.push_back(name);
    }
    return refused;
}

// A file without fitting sections ends in the error box and the dialog never opens. The
// configuration is not touched until the dialog has been accepted, so cancelling leaves it as it
// was.
void TFormImportMailboxINI::ImportFrom(const std::string& fileName, std::int32_t mailGroup) {
    if (!LoadFrom(fileName)) {
        platform::ui::ShowError("Cannot find any mailboxes in this file");
        return;
    }
    if (exec() != QDialog::Accepted)
        return;
    ShowNotImported("These mailboxes could not be created:", ImportSelected(mailGroup));
}

// The form is built inside the try block, so errors from opening the file arrive here and the form
// is already destroyed when the message appears. Mailslots added before an error stay in the
// configuration.
void ImportMailboxesFromINI(storage::TConfig& config, const std::string& fileName,
                            std::int32_t mailGroup) {
    try {
        TFormImportMailboxINI form(config);
        form.ImportFrom(fileName, mailGroup);
    } catch (const std::exception& error) {
        platform::ui::ShowError(error.what());
    }
}

// ---- CSV import ---------------------------------------------------------------------------------

void LoadCSVIntoGrid(const std::string& fileName, QTableWidget* grid) {
    // A file that cannot be read (missing, a folder, no right) ends the import with the
    // reader's error instead of opening an empty grid.
    platform::TStringList lines;
    // Reading comes before the first change to the grid, so a failed read leaves the grid as it
    // was.
    lines.SetText(platform::ReadWholeFile(fileName));
    grid->setColumnCount(1);
    const QFontMetrics metrics(grid->font());
    const storage::TCharSet comma(",");
    // Counting starts at 1 because row 0 is kept for the headings. The second line, "a,b,c", is
    // lines.Get(1), goes into row 2 and widens the grid to three columns.
    for (int k = 1; k <= lines.Count(); ++k) {
        platform::TStringList fields;
        storage::SplitQuoted(lines.Get(k - 1), fields, comma);
        if (fields.Count() > grid->columnCount())
            grid->setColumnCount(fields.Count());
        for (int j = 0; j < fields.Count(); ++j) {
            if (grid->rowCount() < k + 1)
                grid->setRowCount(k + 1);
            const QString text = FromStd(fields.Get(j));
            // The grid takes ownership of the item and deletes one that was in the cell before.
            grid->setItem(k, j, new QTableWidgetItem(text));
            const int wanted = metrics.horizontalAdvance(text) + 5;
            if (grid->columnWidth(j) < wanted)
                grid->setColumnWidth(j, wanted);
        }
    }
    // The headings come last because the number of columns is known only after the longest line
    // has been split. Being merely enabled, they can be pressed but neither edited nor selected.
    for (int j = 0; j < grid->columnCount(); ++j) {
        auto* heading = new QTableWidgetItem(j == 0 ? kHeadingMailbox : kHeadingNotAssigned);
        heading->setFlags(Qt::ItemIsEnabled);
        heading->setBackground(grid->palette().button());
        grid->setItem(0, j, heading);
    }
}

TFormImportMailboxCSV::TFormImportMailboxCSV(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName("FormImportMailboxCSV");
    setWindowTitle("Import Mailboxes");
    auto* layout = new QVBoxLayout(this);
    auto* label1 = new QLabel(
        "Configure column order and definitions (click on column header to modify)", this);
    label1->setObjectName("Label1");
    layout->addWidget(label1);
    // The five starting rows may outnumber the lines of a short file. Rows left over have no
    // items, and ImportRows passes over them as blank.
    StringGrid = new QTableWidget(5, 1, this);
    StringGrid->setObjectName("StringGrid");
    StringGrid->horizontalHeader()->hide();
    StringGrid->verticalHeader()->hide();
    StringGrid->horizontalHeader()->setDefaultSectionSize(100);
    StringGrid->verticalHeader()->setDefaultSectionSize(18);
    StringGrid->setShowGrid(true);
    StringGrid->setMinimumSize(440, 220);
    layout->addWidget(StringGrid);
    auto* row = new QHBoxLayout;
    auto* label2 = new QLabel("Mailbox &Template", this);
    label2->setObjectName("Label2");
    ComboMailbox = new QComboBox(this);
    ComboMailbox->setObjectName("ComboMailbox");
    ComboMailbox->setMinimumWidth(180);
    label2->setBuddy(ComboMailbox);
    row->addWidget(label2);
    row->addWidget(ComboMailbox);
    row->addStretch();
    layout->addLayout(row);
    auto* buttons = CreateStandardButtons();
    ButtonOK->setText("&Import");
    // With both default flags off, pressing Enter while working in the grid does not set off the
    // import.
    ButtonOK->setDefault(false);
    ButtonOK->setAutoDefault(false);
    ButtonHelp->hide();
    layout->addLayout(buttons);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    // The caption travels on as the new heading text when the action is triggered, so it has to be
    // one of the heading constants that ImportRows knows.
    auto addItem = [this](const char* caption, const char* name) {
        QAction* action = PopupMenu->addAction(caption);
        action->setObjectName(name);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this,
                [this, action] { SetClickedHeading(action->text()); });
        return action;
    };
    PMailbox = addItem(kHeadingMailbox, "PMailbox");
    PName = addItem(kHeadingName, "PName");
    PPassword = addItem(kHeadingPassword, "PPassword");
    PNotAssigned = addItem(kHeadingNotAssigned, "PNotAssigned");
    // cellPressed reports the row and column but no position, so the place for the menu is taken
    // from the cursor.
    connect(StringGrid, &QTableWidget::cellPressed, this,
            [this](int r, int c) { StringGridMouseDown(r, c, QCursor::pos()); });
    FixedDialog(this);
    FormCreated();
}

// Ticks the one action whose text equals the heading and clears the others; an unknown or empty
// heading clears all four. This also corrects the toggle that Qt applies to a checkable action
// when it is clicked.
void TFormImportMailboxCSV::CheckColumnMenu(const QString& heading) {
    for (QAction* action : {PMailbox, PName, PPassword, PNotAssigned})
        action->setChecked(action->text() == heading);
}

void TFormImportMailboxCSV::StringGridMouseDown(int row, int column, const QPoint& globalPos) {
    if (row != 0 || column < 0)
        return;
    // popup() returns at once, before anything is chosen, so the column is remembered here for
    // SetClickedHeading to use when an action fires.
    m_clickedColumn = column;
    const QTableWidgetItem* heading = StringGrid->item(0, column);
    CheckColumnMenu(heading != nullptr ? heading->text() : QString());
    PopupMenu->popup(globalPos);
}

void TFormImportMailboxCSV::SetClickedHeading(const QString& heading) {
    // The remembered column is checked against the present grid, so a heading is never set outside
    // it.
    if (m_clickedColumn < 0 || m_clickedColumn >= StringGrid->columnCount())
        return;
    auto* item = new QTableWidgetItem(heading);
    item->setFlags(Qt::ItemIsEnabled);
    item->setBackground(StringGrid->palette().button());
    StringGrid->setItem(0, m_clickedColumn, item);
    CheckColumnMenu(heading);
}

// The grid is filled first, so an unreadable file throws before the template box is touched. Entry
// 0 is always "<default>", and ImportRows relies on that place to mean "no template".
void TFormImportMailboxCSV::LoadFrom(const std::string& fileName) {
    LoadCSVIntoGrid(fileName, StringGrid);
    platform::TStringList names;
    m_config.GetMailslotNames(names, "");
    ComboMailbox->clear();
    ComboMailbox->addItem("<default>");
    for (int i = 0; i < names.Count(); ++i)
        ComboMailbox->addItem(FromStd(names.Get(i)));
    ComboMailbox->setCurrentIndex(0);
}

// Reads the grid row by row, using the headings in row 0 to decide which cell is the name,
// description or password. A bad row adds a line to the result and the loop carries on with the
// next.
std::vector<std::string> TFormImportMailboxCSV::ImportRows(std::int32_t mailGroup) {
    std::vector<std::string> problems;
    std::shared_ptr<storage::TConfigMailslot> templ;
    const std::string templateName = ComboMailbox->currentText().toStdString();
    // The index is tested, not the text, so a mailslot that happened to be called "<default>"
    // could still be picked. If the chosen one is no longer found, templ stays null and the rows
    // become plain new mailslots.
    if (ComboMailbox->currentIndex() > 0)
        templ = m_config.FindMailslot(templateName);
    // Cells that the file did not fill have no item at all, so they read as empty text.
    auto cell = [this](int r, int c) {
        const QTableWidgetItem* item = StringGrid->item(r, c);
        return item != nullptr ? item->text().toStdString() : std::string();
    };
    for (int r = 1; r < StringGrid->rowCount(); ++r) {
        bool blank = true;
        for (int c = 0; c < StringGrid->columnCount() && blank; ++c)
            blank = cell(r, c).empty();
        if (blank)
            continue; // a grid row the file never filled
        // The flags record that a column is assigned, which an empty cell alone cannot tell. With
        // a template, an assigned but empty password cell clears the copied password, while an
        // unassigned column leaves it alone.
        bool haveName = false, haveDescription = false, havePassword = false;
        std::string name, description, password;
        // When two columns carry the same heading the rightmost wins: with "Mailbox" over columns
        // 0 and 2, the name comes from column 2.
        for (int c = 0; c < StringGrid->columnCount(); ++c) {
            const std::string heading = cell(0, c);
            if (heading == kHeadingMailbox) {
                name = cell(r, c);
                haveName = true;
            } else if (heading == kHeadingName) {
                description = cell(r, c);
                haveDescription = true;
            } else if (heading == kHeadingPassword) {
                password = cell(r, c);
                havePassword = true;
            }
        }
        if (!haveName || !IsAcceptableMailslotName(name)) {
            // Row r holds line r of the file, so the number reported is also the line number,
            // counted from 1.
            problems.push_back("Row " + std::to_string(r) + ": " +
                               (name.empty() ? std::string("no mailbox name")
                                             : "the name \"" + name + "\" cannot be used"));
            continue;
        }
        auto mailslot = templ ? storage::TConfigMailslot::CreateCopy(name, templ.get(), &m_config)
                              : std::make_shared<storage::TConfigMailslot>(name);
        {
            // Values from the file are written over those copied from the template, so this has to
            // follow CreateCopy.
            std::lock_guard lock(mailslot->m_Lock);
            mailslot->m_Name = name;
            if (haveDescription)
                mailslot->m_Description = description;
            if (havePassword)
                mailslot->m_Password = password;
        }
        // A taken name is altered instead of refused, also when an earlier row of the same file
        // took it. The message below therefore asks the mailslot for its name, which may differ
        // from the cell.
        if (m_config.FindMailslot(name))
            mailslot->MakeNameUnique(m_config);
        mailslot->SetMailGroup(mailGroup);
        if (!m_config.AddMailslot(mailslot))
            problems.push_back("Row " + std::to_string(r) + ": \"" + mailslot->Name() +
                               "\" could not be created");
    }
    return problems;
}

// An error while loading leaves this method as an exception, before the dialog is shown. Rows are
// turned into mailslots only after Import, with the headings and template as the user left them.
void TFormImportMailboxCSV::ImportFrom(const std::string& fileName, std::int32_t mailGroup) {
    LoadFrom(fileName);
    if (exec() != QDialog::Accepted)
        return;
    ShowNotImported("These rows were not imported:", ImportRows(mailGroup));
}

// Works like the INI entry point: one handler covers loading, the dialog and the import, and rows
// already added when an error strikes are kept.
void ImportMailboxesFromCSV(storage::TConfig& config, const std::string& fileName,
                            std::int32_t mailGroup) {
    try {
        TFormImportMailboxCSV form(config);
        form.ImportFrom(fileName, mailGroup);
    } catch (const std::exception& error) {
        platform::ui::ShowError(error.what());
    }
}

} // namespace vorlix::console
