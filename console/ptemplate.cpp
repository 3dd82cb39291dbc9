// ptemplate.cpp - the template and script property dialog.
#include "console/ptemplate.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

namespace vorlix::console {
namespace {

// Edits the variables of one template or script through rows built from its declared properties.
// EditTemplateProperties reads the declarations from the props.ini beside the file, and the
// constructor turns each into a name and a value control. LoadSettings and ApplySettings then copy
// values between those controls and the caller's variables. Rows and declarations are matched
// purely by index, so both lists must keep the same order and length.
constexpr int kRowTop = -2;
constexpr int kRowStep = 21;
constexpr int kNameWidth = 122;
constexpr int kValueLeft = 121;
constexpr int kRowHeight = 20;
constexpr int kScrollBoxWidth = 340;
constexpr int kScrollBoxHeight = 180;

// The file name without folder and extension.
std::string BaseNameOf(const std::string& fileName) {
    // Without a separator find_last_of returns npos, and adding 1 wraps to 0, so the whole name is
    // taken. Only the last extension goes: "lists\a.b.txt" gives "a.b".
    std::string name = fileName.substr(fileName.find_last_of("\\/") + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Lower-casing first makes ".VQS" count as a script too.
bool IsScript(const std::string& fileName) {
    return storage::LowerCase(fileName).ends_with(".vqs");
}

} // namespace

// The variables are held by reference, so they must outlive the dialog.
TFormPropertiesTemplate::TFormPropertiesTemplate(const std::string& fileName,
                                                 std::vector<script::TDeclaredProperty> properties,
                                                 platform::TStrings& variables, QWidget* parent)
    : TPropertyDialog(parent), m_properties(std::move(properties)), m_variables(variables) {
    setObjectName("FormPropertiesTemplate");
    std::string shown = BaseNameOf(fileName);
    // Changes the caption only: "a~b.txt" is titled "Template (a/b)", while the declarations are
    // looked up under "a~b".
    std::replace(shown.begin(), shown.end(), '~', '/');
    const bool script = IsScript(fileName);
    setWindowTitle(QString::fromStdString((script ? "Script (" : "Template (") + shown + ")"));
    // The title bar's context-help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    auto* page = new QWidget;
    page->setObjectName("TabSheetProperties");
    auto* pageLayout = new QVBoxLayout(page);
    ScrollBox = new QScrollArea(page);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setFixedSize(kScrollBoxWidth, kScrollBoxHeight);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageLayout->addWidget(ScrollBox);
    auto* notesBox = new QGroupBox("Property Notes", page);
    auto* notesLayout = new QVBoxLayout(notesBox);
    MemoNotes = new QPlainTextEdit(notesBox);
    MemoNotes->setObjectName("MemoNotes");
    MemoNotes->setReadOnly(true);
    MemoNotes->setFixedHeight(60);
    notesLayout->addWidget(MemoNotes);
    pageLayout->addWidget(notesBox);
    PageControl->addTab(page, script ? "Script Properties" : "Template Properties");
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    // Needs ScrollBox and m_properties in place, and comes before FormCreated so that the rows
    // already exist by then.
    BuildRows();
    FormCreated();
}

void TFormPropertiesTemplate::BuildRows() {
    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName("ScrollBoxRows");
    const int count = static_cast<int>(m_properties.size());
    int width = kScrollBoxWidth - 123;
    // The value column is 217 wide, or 201 from nine rows on (20 * 9 = 180). Nine rows are 186
    // high, more than the box's 180, and the narrower column leaves room for the vertical scroll
    // bar.
    if (kRowHeight * count >= kScrollBoxHeight)
        width -= 16;
    int top = kRowTop;
    for (const script::TDeclaredProperty& property : m_properties) {
        TRow row;
        row.Notes = property.Notes;
        for (const std::string& option :
             script::TTemplateProperties::OptionValues(property.Options)) {
            // "?" is a marker, not a choice: it permits typed values and is kept out of the list.
            // "yes", "no" and "?" give a combo box with two items that also accepts other text.
            if (option == "?")
                row.FreeEntry = true;
            else
                row.Options.push_back(option);
        }
        row.Name = new QLineEdit(QString::fromStdString(property.Name), m_rowsHost);
        row.Name->setObjectName(QString::fromStdString("Name" + property.Name));
        row.Name->setReadOnly(true);
        QFont bold = row.Name->font();
        bold.setBold(true);
        row.Name->setFont(bold);
        row.Name->setGeometry(0, top, kNameWidth, kRowHeight);
        row.Name->installEventFilter(this);
        QWidget* value = nullptr;
        // A list needs at least two choices. With fewer the row gets an edit, which is read-only
        // unless "?" was among the options.
        if (row.Options.size() < 2) {
            row.Edit = new QLineEdit(m_rowsHost);
            row.Edit->setReadOnly(!row.FreeEntry);
            value = row.Edit;
        } else {
            row.Combo = new QComboBox(m_rowsHost);
            row.Combo->setEditable(row.FreeEntry);
            for (const std::string& option : row.Options)
                row.Combo->addItem(QString::fromStdString(option));
            value = row.Combo;
        }
        value->setObjectName(QString::fromStdString("Value" + property.Name));
        value->setGeometry(kValueLeft, top, width, kRowHeight);
        value->installEventFilter(this);
        // Exactly one row is added per property, in order, which the index matching in
        // LoadSettings and ApplySettings relies on.
        m_rows.push_back(row);
        top += kRowStep;
    }
    // After the loop top is one step below the last row. Three rows leave it at 61, and 61 - 21 +
    // 20 = 60 is the bottom edge of the third. With no rows the sum is -3, hence the max.
    m_rowsHost->setFixedSize(kScrollBoxWidth - 2, std::max(0, top - kRowStep + kRowHeight));
    ScrollBox->setWidget(m_rowsHost);
}

void TFormPropertiesTemplate::LoadSettings() {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const std::string value = m_variables.Values(m_properties[i].Name);
        TRow& row = m_rows[i];
        if (row.Edit != nullptr) {
            row.Edit->setText(QString::fromStdString(value));
        } else {
            // findText matches the whole text and its case by default, so "Yes" does not find
            // "yes". An unlisted value goes into the text of an editable combo; a fixed one shows
            // no selection.
            const int index = row.Combo->findText(QString::fromStdString(value));
            if (index >= 0)
                row.Combo->setCurrentIndex(index);
            else if (row.FreeEntry)
                row.Combo->setEditText(QString::fromStdString(value));
            else
                row.Combo->setCurrentIndex(-1);
        }
    }
}

// Each row has either Edit or Combo set, so a null Edit means the combo holds the value. An index
// out of range throws from at().
std::string TFormPropertiesTemplate::RowValue(std::size_t row) const {
    const TRow& r = m_rows.at(row);
    return (r.Edit != nullptr ? r.Edit->text() : r.Combo->currentText()).toStdString();
}

void TFormPropertiesTemplate::ApplySettings() {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_variables.SetValue(m_properties[i].Name, RowValue(i));
}

// Shows the notes of the row that gains the focus. Name controls are watched too, since a
// read-only edit can still take the focus. The event is passed on, so the controls keep their
// normal behaviour.
bool TFormPropertiesTemplate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        for (const TRow& row : m_rows) {
            if (watched == row.Name || watched == row.Edit || watched == row.Combo) {
                MemoNotes->setPlainText(QString::fromStdString(row.Notes));
                break;
            }
        }
    }
    return TPropertyDialog::eventFilter(watched, event);
}

bool EditTemplateProperties(const std::string& fileName, platform::TStrings& variables,
                            storage::TAFSDatabase* database) {
    // A null database stands for the message database; if that is missing too, no dialog opens.
    if (database == nullptr)
        database = storage::MessageDatabase();
    if (database == nullptr)
        return false;
    std::vector<script::TDeclaredProperty> properties;
    try {
        const std::size_t slash = fileName.find_last_of('\\');
        // Keeps the trailing backslash, so "lists\welcome.txt" leads to "lists\props.ini". A name
        // without a backslash leads to plain "props.ini".
        const std::string folder = slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
        script::TTemplateProperties declared(database->HostPath(folder + "props.ini"));
        properties = declared.Properties(BaseNameOf(fileName));
    } catch (const std::exception& e) {
        // A failure while reading the declarations is shown to the user and ends here, before a
        // form exists, so the variables stay unchanged.
        platform::ui::ShowError(e.what());
        return false;
    }
    TFormPropertiesTemplate form(fileName, std::move(properties), variables);
    return form.Execute();
}

} // namespace vorlix::console
