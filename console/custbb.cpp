// custbb.cpp - the toolbar editor of the console.
#include "console/custbb.h"

#include "console/helppages.h"
#include "console/imagelists.h"
#include "console/propdialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "storage/config.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {

namespace {

// Dialog that edits the toolbar buttons and custom menu entries on two pages. Load copies the
// configured entries and splits them by type into m_toolbar and m_menu; Apply joins them again and
// hands them to the configuration. List row i stands for element i of the page's vector, and since
// the list items are blank, the delegates draw from the vectors through ListBoxDrawItem. Adding,
// deleting and moving must therefore change list and vector together. ShowEntry fills the fields
// from the current row, and the exit handlers write them back. ShowToolbarEditor runs the
// sequence: Load, exec, then Apply if accepted.
constexpr int kHelpTopic = 10511;

using storage::TConfigButton;

// Decides the page in Load: these two types go to the menu page, and whatever else is stored goes
// to the toolbar page.
bool IsMenuType(std::int32_t type) {
    return type == TConfigButton::kMenuEntry || type == TConfigButton::kMenuSeparator;
}

// Draws a list's entries through the form's ListBoxDrawItem.
class TEntryDelegate : public QStyledItemDelegate {
public:
    // The form is kept by reference, so the delegate must not paint once the form is gone. Its
    // parent is a list inside the form, which ties their lifetimes together.
    TEntryDelegate(const TFormButtonBar& form, bool menuPage, QObject* parent)
        : QStyledItemDelegate(parent), m_form(form), m_menuPage(menuPage) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The row number is all that is taken from the model; the form uses it as an index into
        // the page's vector.
        m_form.ListBoxDrawItem(*painter, option.rect, m_menuPage, index.row(),
                               (option.state & QStyle::State_HasFocus) != 0,
                               (option.state & QStyle::State_Selected) != 0);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // A fixed size, because the items hold no text that could be measured.
        return {100, 20};
    }

private:
    const TFormButtonBar& m_form;
    bool m_menuPage;
};

// Draws an image of the combo at 2 pixels from the left and top.
class TImageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->fillRect(option.rect, (option.state & QStyle::State_Selected) != 0
                                           ? option.palette.highlight()
                                           : option.palette.base());
        // The combo is filled in image order, so the row is the image number.
        painter->drawPixmap(option.rect.topLeft() + QPoint(2, 2),
                            ObjectImages().ImageList16.Pixmap(index.row()));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {24, 20};
    }
};

// Puts a line break between lines and none after the last: "a" and "b" give "a\nb". ScriptLines is
// its reverse.
std::string ScriptText(const storage::TConfigLines& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

storage::TConfigLines ScriptLines(const QString& text) {
    storage::TConfigLines lines;
    // Splitting an empty text would give one empty line, so a cleared script is returned as no
    // lines at all. Otherwise empty lines survive: "a\n" gives "a" and an empty line.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromUtf8(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press the
    // one with the focus. Turning this off leaves Enter to the default button, ButtonDone.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Builds both pages and wires them up, but leaves the lists empty until Load is called. The config
// is kept by reference and must outlive the form. Widgets belong to their Qt parents, so nothing
// is deleted by hand.
TFormButtonBar::TFormButtonBar(storage::TConfig& config, QWidget* parent)
    : QDialog(parent), m_config(config) {
    setObjectName("FormButtonBar");
    setWindowTitle("Customise the Toolbar");
    // ButtonHelpClick reads the topic back from this tag.
    SetTag(this, kHelpTopic);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");

    // The "Toolbar" page.
    PageToolbar = new QWidget(PageControl);
    PageToolbar->setObjectName("PageToolbar");
    ListBox = new QListWidget(PageToolbar);
    ListBox->setObjectName("ListBox");
    EditCaption = new QLineEdit(PageToolbar);
    EditCaption->setObjectName("EditCaption");
    EditHint = new QLineEdit(PageToolbar);
    EditHint->setObjectName("EditHint");
    ComboImage = new QComboBox(PageToolbar);
    ComboImage->setObjectName("ComboImage");
    MemoScript = new QPlainTextEdit(PageToolbar);
    MemoScript->setObjectName("MemoScript");
    ButtonAdd = MakeButton(PageToolbar, "&Add Button", "ButtonAdd");
    ButtonAddSep = MakeButton(PageToolbar, "Add &Separator", "ButtonAddSep");
    ButtonDelete = MakeButton(PageToolbar, "D&elete", "ButtonDelete");
    ButtonUp = MakeButton(PageToolbar, "Move &Up", "ButtonUp");
    ButtonDown = MakeButton(PageToolbar, "Move Do&wn", "ButtonDown");
    {
        auto* row = new QHBoxLayout(PageToolbar);
        row->addWidget(ListBox, 1);
        auto* fields = new QFormLayout;
        fields->addRow("Caption", EditCaption);
        fields->addRow("Hint", EditHint);
        fields->addRow("Image", ComboImage);
        fields->addRow("Script", MemoScript);
        row->addLayout(fields, 2);
        auto* buttons = new QVBoxLayout;
        for (QPushButton* b : {ButtonAdd, ButtonAddSep, ButtonDelete, ButtonUp, ButtonDown})
            buttons->addWidget(b);
        buttons->addStretch();
        row->addLayout(buttons);
    }
    PageControl->addTab(PageToolbar, "Toolbar");

    // The "Custom Menu" page: no image choice.
    PageMenu = new QWidget(PageControl);
    PageMenu->setObjectName("PageMenu");
    ListBoxMenu = new QListWidget(PageMenu);
    ListBoxMenu->setObjectName("ListBoxMenu");
    EditCaptionMenu = new QLineEdit(PageMenu);
    EditCaptionMenu->setObjectName("EditCaptionMenu");
    EditHintMenu = new QLineEdit(PageMenu);
    EditHintMenu->setObjectName("EditHintMenu");
    MemoScriptMenu = new QPlainTextEdit(PageMenu);
    MemoScriptMenu->setObjectName("MemoScriptMenu");
    ButtonAddMenu = MakeButton(PageMenu, "&Add Item", "ButtonAddMenu");
    ButtonMenuSep = MakeButton(PageMenu, "Add &Separator", "ButtonMenuSep");
    ButtonDeleteMenu = MakeButton(PageMenu, "D&elete", "ButtonDeleteMenu");
    ButtonUpMenu = MakeButton(PageMenu, "Move &Up", "ButtonUpMenu");
    ButtonDownMenu = MakeButton(PageMenu, "Move Do&wn", "ButtonDownMenu");
    {
        auto* row = new QHBoxLayout(PageMenu);
        row->addWidget(ListBoxMenu, 1);
        auto* fields = new QFormLayout;
        fields->addRow("Caption", EditCaptionMenu);
        fields->addRow("Hint", EditHintMenu);
        fields->addRow("Script", MemoScriptMenu);
        row->addLayout(fields, 2);
        auto* buttons = new QVBoxLayout;
        for (QPushButton* b :
             {ButtonAddMenu, ButtonMenuSep, ButtonDeleteMenu, ButtonUpMenu, ButtonDownMenu})
            buttons->addWidget(b);
        buttons->addStretch();
        row->addLayout(buttons);
    }
    PageControl->addTab(PageMenu, "Custom Menu");

    ButtonDone = MakeButton(this, "&Done", "ButtonDone");
    ButtonDone->setDefault(true);
    ButtonCancel = MakeButton(this, "&Cancel", "ButtonCancel");
    ButtonDefaults = MakeButton(this, "De&faults", "ButtonDefaults");
    ButtonHelp = MakeButton(this, "&Help", "ButtonHelp");
    auto* main = new QVBoxLayout(this);
    main->addWidget(PageControl);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ButtonDefaults);
    bottom->addStretch();
    for (QPushButton* b : {ButtonDone, ButtonCancel, ButtonHelp})
        bottom->addWidget(b);
    main->addLayout(bottom);

    // Several rows can be selected for deleting and moving, while the fields follow the one
    // current row.
    for (QListWidget* list : {ListBox, ListBoxMenu})
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox->setItemDelegate(new TEntryDelegate(*this, false, ListBox));
    ListBoxMenu->setItemDelegate(new TEntryDelegate(*this, true, ListBoxMenu));

    // One entry per image of the tool list.
    ComboImage->setItemDelegate(new TImageDelegate(ComboImage));
    // Filled in order from 0, so the combo's index can be stored directly as m_Image. The change
    // signal is connected further down, so filling does not run ComboImageChange.
    for (int i = 0; i < ObjectImages().ImageList16.Count(); ++i)
        ComboImage->addItem(ObjectImages().ImageList16.Icon(i), QString());

    // Both signals are needed: currentRowChanged covers the keyboard, while itemClicked also
    // reports a click on the row that is already current.
    connect(ListBox, &QListWidget::currentRowChanged, this, [this](int) { ListBoxClick(); });
    connect(ListBox, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { ListBoxClick(); });
    connect(ListBoxMenu, &QListWidget::currentRowChanged, this,
            [this](int) { ListBoxMenuClick(); });
    connect(ListBoxMenu, &QListWidget::itemClicked, this,
            [this](QListWidgetItem*) { ListBoxMenuClick(); });
    connect(ComboImage, &QComboBox::currentIndexChanged, this, [this](int) { ComboImageChange(); });
    using platform::ui::InstallEnterExitHooks;
    // The text fields reach their entry only when they are left. A click on the list moves the
    // focus first, so the text is stored in the old row's entry before the current row changes.
    InstallEnterExitHooks(EditCaption, {}, [this] { EditCaptionExit(); });
    InstallEnterExitHooks(EditHint, {}, [this] { EditHintExit(); });
    InstallEnterExitHooks(MemoScript, {}, [this] { MemoScriptExit(); });
    InstallEnterExitHooks(ComboImage, {}, [this] { ComboImageExit(); });
    InstallEnterExitHooks(EditCaptionMenu, {}, [this] { EditCaptionMenuExit(); });
    InstallEnterExitHooks(EditHintMenu, {}, [this] { EditHintMenuExit(); });
    InstallEnterExitHooks(MemoScriptMenu, {}, [this] { MemoScriptMenuExit(); });

    // The handler is captured by value, as the lambda's parameters are gone by the time a button
    // is clicked.
    const auto click = [this](QPushButton* b, void (TFormButtonBar::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    click(ButtonAdd, &TFormButtonBar::ButtonAddClick);
    click(ButtonAddSep, &TFormButtonBar::ButtonAddSepClick);
    click(ButtonDelete, &TFormButtonBar::ButtonDeleteClick);
    click(ButtonUp, &TFormButtonBar::ButtonUpClick);
    click(ButtonDown, &TFormButtonBar::ButtonDownClick);
    click(ButtonAddMenu, &TFormButtonBar::ButtonAddMenuClick);
    click(ButtonMenuSep, &TFormButtonBar::ButtonMenuSepClick);
    click(ButtonDeleteMenu, &TFormButtonBar::ButtonDeleteMenuClick);
    click(ButtonUpMenu, &TFormButtonBar::ButtonUpMenuClick);
    click(ButtonDownMenu, &TFormButtonBar::ButtonDownMenuClick);
    click(ButtonDefaults, &TFormButtonBar::ButtonDefaultsClick);
    click(ButtonHelp, &TFormButtonBar::ButtonHelpClick);
    // Only closes the dialog with Accepted; the entries are stored by ShowToolbarEditor, which
    // calls Apply afterwards.
    connect(ButtonDone, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // No row is current yet, so these calls empty and disable the fields of both pages.
    ShowEntry(false);
    ShowEntry(true);
    resize(620, 380);
}

// ---- loading and applying ----------------------------------------------------------------------

void TFormButtonBar::Load() {
    // Takes copies, so editing leaves the configuration's own entries alone until Apply. Null
    // entries are dropped here, which lets the rest of the form dereference entries without a
    // check.
    const TButtons buttons = m_config.WithObjects([](storage::TConfigObjects& o) {
        TButtons copies;
        for (const auto& button : o.m_ButtonBar)
            if (button)
                copies.push_back(TConfigButton::CreateCopy(*button));
        return copies;
    });
    m_toolbar.clear();
    m_menu.clear();
    {
        // Clearing a list can change its current row. With signals blocked the fields are not
        // refreshed halfway through, and the ShowEntry calls below do it once at the end.
        const QSignalBlocker a(ListBox);
        const QSignalBlocker b(ListBoxMenu);
        ListBox->clear();
        ListBoxMenu->clear();
    }
    // Keeps the stored order within each page.
    for (const auto& copy : buttons)
        Append(IsMenuType(copy->m_ButtonType), copy);
    ShowEntry(false);
    ShowEntry(true);
}

// Stores toolbar entries first and menu entries after them: a stored order of button A, menu item
// M, button B comes back as A, B, M.
void TFormButtonBar::Apply() {
    // Copies the pointers and not the entries, so after Apply the configuration and the form share
    // the same objects, and a later edit in the form would reach the configuration directly.
    TButtons list = m_toolbar;
    list.insert(list.end(), m_menu.begin(), m_menu.end());
    m_config.WithObjects([&list](storage::TConfigObjects& o) { o.m_ButtonBar = std::move(list); });
    // Comes after the new list is in place, so the change is marked only once it has been made.
    m_config.MarkChanged();
}

// Adds to the end of the vector and of the list in one go, which keeps rows and indexes equal. The
// entry's type should suit the page, as drawing and EditableEntry go by the type.
void TFormButtonBar::Append(bool menuPage, std::shared_ptr<TConfigButton> entry) {
    (menuPage ? m_menu : m_toolbar).push_back(std::move(entry));
    QListWidget* list = menuPage ? ListBoxMenu : ListBox;
    const QSignalBlocker block(list);
    // The text stays blank because the delegate draws the caption from the entry.
    list->addItem(QString());
}

// ---- drawing -----------------------------------------------------------------------------------

void TFormButtonBar::ListBoxDrawItem(QPainter& painter, const QRect& rect, bool menuPage, int index,
                                     bool focused, bool selected) const {
    const TButtons& entries = menuPage ? m_menu : m_toolbar;
    const QPalette& colours = palette();
    // Painted before the index check, so a row without an entry still gets a clean background.
    painter.fillRect(rect, selected ? colours.highlight() : colours.base());
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return;
    const TConfigButton& entry = *entries[static_cast<std::size_t>(index)];
    // Paired with restore below, so the pen set for this row does not carry over to the next one.
    painter.save();
    painter.setPen(selected ? colours.highlightedText().color() : colours.text().color());
    switch (entry.m_ButtonType) {
    case TConfigButton::kToolbarButton:
        painter.drawPixmap(rect.topLeft() + QPoint(2, 2),
                           ObjectImages().ImageList16.Pixmap(entry.m_Image));
        // Starts 20 pixels in to leave room for the image; menu entries have none and start at 2.
        painter.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(entry.m_Caption));
        break;
    case TConfigButton::kMenuEntry:
        painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(entry.m_Caption));
        break;
    default:
        // Separators, and any unknown type, are drawn as a box. An outline covers one pixel more
        // than its width, so 5 is taken off on the right and bottom to leave an even margin of 4:
        // a row of 100 by 20 gives a box over columns 4 to 95 and rows 4 to 15.
        painter.drawRect(rect.adjusted(4, 4, -5, -5));
        break;
    }
    if (focused) {
        QPen dotted(painter.pen());
        dotted.setStyle(Qt::DotLine);
        painter.setPen(dotted);
        // One pixel is taken off for the same reason, so the dotted frame ends on the last column
        // and row instead of outside the entry.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

// ---- showing and writing back ------------------------------------------------------------------

TConfigButton* TFormButtonBar::EditableEntry(bool menuPage) const {
    const QListWidget* list = menuPage ? ListBoxMenu : ListBox;
    const TButtons& entries = menuPage ? m_menu : m_toolbar;
    const int row = list->currentRow();
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return nullptr;
    TConfigButton* entry = entries[static_cast<std::size_t>(row)].get();
    const std::int32_t editable =
        menuPage ? TConfigButton::kMenuEntry : TConfigButton::kToolbarButton;
    return entry->m_ButtonType == editable ? entry : nullptr;
}

// Fills the page's fields from the current row, or empties them if there is none. A separator is
// shown as well, but with its fields disabled, which is why shown and editable are worked out
// separately.
void TFormButtonBar::ShowEntry(bool menuPage) {
    const QListWidget* list = menuPage ? ListBoxMenu : ListBox;
    const TButtons& entries = menuPage ? m_menu : m_toolbar;
    const int row = list->currentRow();
    const TConfigButton* shown = row >= 0 && row < static_cast<int>(entries.size())
                                     ? entries[static_cast<std::size_t>(row)].get()
                                     : nullptr;
    const bool editable = EditableEntry(menuPage) != nullptr;
    QLineEdit* caption = menuPage ? EditCaptionMenu : EditCaption;
    QLineEdit* hint = menuPage ? EditHintMenu : EditHint;
    QPlainTextEdit* script = menuPage ? MemoScriptMenu : MemoScript;
    caption->setText(shown ? QString::fromStdString(shown->m_Caption) : QString());
    hint->setText(shown ? QString::fromStdString(shown->m_Hint) : QString());
    script->setPlainText(shown ? QString::fromStdString(ScriptText(shown->m_Script)) : QString());
    using platform::ui::SetControlEnabled;
    SetControlEnabled(caption, editable);
    SetControlEnabled(hint, editable);
    SetControlEnabled(script, editable);
    if (!menuPage) {
        // Without the block, setting the index would run ComboImageChange and write to the entry
        // while it is only being shown.
        const QSignalBlocker block(ComboImage);
        ComboImage->setCurrentIndex(shown ? shown->m_Image : -1);
        SetControlEnabled(ComboImage, editable);
    }
}

void TFormButtonBar::ListBoxClick() {
    ShowEntry(false);
}
void TFormButtonBar::ListBoxMenuClick() {
    ShowEntry(true);
}

// Unlike the text fields, the image is stored at every choice, so the list shows it before the
// combo is left.
void TFormButtonBar::ComboImageChange() {
    ComboImageExit();
    ListBox->viewport()->update();
}

void TFormButtonBar::EditCaptionExit() {
    if (TConfigButton* entry = EditableEntry(false)) {
        entry->m_Caption = EditCaption->text().toStdString();
        // The caption is drawn in the list, so the row needs repainting; the hint is not drawn
        // there, and its handler skips this.
        ListBox->viewport()->update();
    }
}

void TFormButtonBar::EditHintExit() {
    if (TConfigButton* entry = EditableEntry(false))
        entry->m_Hint = EditHint->text().toStdString();
}

void TFormButtonBar::MemoScriptExit() {
    if (TConfigButton* entry = EditableEntry(false))
        entry->m_Script = ScriptLines(MemoScript->toPlainText());
}

void TFormButtonBar::ComboImageExit() {
    TConfigButton* entry = EditableEntry(false);
    // An index of -1 means nothing is chosen, and the stored image number is then kept.
    if (entry != nullptr && ComboImage->currentIndex() >= 0) {
        entry->m_Image = ComboImage->currentIndex();
        ListBox->viewport()->update();
    }
}

// The menu handlers mirror the toolbar ones but pass true, so they work on ListBoxMenu and m_menu.
void TFormButtonBar::EditCaptionMenuExit() {
    if (TConfigButton* entry = EditableEntry(true)) {
        entry->m_Caption = EditCaptionMenu->text().toStdString();
        ListBoxMenu->viewport()->update();
    }
}

void TFormButtonBar::EditHintMenuExit() {
    if (TConfigButton* entry = EditableEntry(true))
        entry->m_Hint = EditHintMenu->text().toStdString();
}

void TFormButtonBar::MemoScriptMenuExit() {
    if (TConfigButton* entry = EditableEntry(true))
        entry->m_Script = ScriptLines(MemoScriptMenu->toPlainText());
}

// ---- the page buttons --------------------------------------------------------------------------

void TFormButtonBar::DeleteSelected(bool menuPage) {
    QListWidget* list = menuPage ? ListBoxMenu : ListBox;
    TButtons& entries = menuPage ? m_menu : m_toolbar;
    {
        // Taking the current item moves the current row before the vector has caught up. Blocked
        // signals keep ShowEntry from reading an entry of the wrong row in between.
        const QSignalBlocker block(list);
        // Runs from the end so that a removal does not shift rows still to be checked. With rows 1
        // and 3 selected, 3 goes first and 1 is still row 1.
        for (int i = list->count() - 1; i >= 0; --i) {
            if (!list->item(i)->isSelected())
                continue;
            // takeItem gives the item up to the caller, so it must be deleted here.
            delete list->takeItem(i);
            entries.erase(entries.begin() + i);
        }
    }
    ShowEntry(menuPage);
}

// Moves the selected rows one place, keeping their order among themselves and the vector in step
// with the list.
void TFormButtonBar::MoveSelected(bool menuPage, bool up) {
    QListWidget* list = menuPage ? ListBoxMenu : ListBox;
    TButtons& entries = menuPage ? m_menu : m_toolbar;
    const int count = list->count();
    // If the row at the edge is selected, nothing moves at all, so selected rows are not pushed
    // together against the end. The count test comes first because an empty list has no item to
    // ask.
    if (count == 0 || list->item(up ? 0 : count - 1)->isSelected())
        return;
    const QSignalBlocker block(list);
    // Items are moved and not recreated, so this pointer stays valid and follows its entry.
    QListWidgetItem* current = list->currentItem();
    // Swaps entry i with the one below it; each keeps its selection.
    const auto swapDown = [&](int i) {
        // Both states are read before takeItem, because an item loses its selection when it leaves
        // the list.
        const bool upperSelected = list->item(i)->isSelected();
        const bool lowerSelected = list->item(i + 1)->isSelected();
        QListWidgetItem* item = list->takeItem(i);
        list->insertItem(i + 1, item);
        list->item(i)->setSelected(lowerSelected);
        list->item(i + 1)->setSelected(upperSelected);
        std::swap(entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(i + 1)]);
    };
    if (up) {
        // Goes from the top so that each selected row moves once. With a, b, c, d and the last two
        // selected, row 2 swaps with 1 to give a, c, b, d, then row 3 swaps with 2 to give a, c,
        // d, b.
        for (int i = 1; i < count; ++i)
            if (list->item(i)->isSelected())
                swapDown(i - 1);
    } else {
        // Goes from the bottom for the same reason: from the top, a row just moved down would be
        // met again and carried on to the end.
        for (int i = count - 2; i >= 0; --i)
            if (list->item(i)->isSelected())
                swapDown(i);
    }
    // Taking items out can pass the current row to a neighbour. NoUpdate puts it back without
    // touching the selection, and as the same entry is current again, the fields need no refresh.
    if (current != nullptr)
        list->setCurrentItem(current, QItemSelectionModel::NoUpdate);
    list->viewport()->update();
}

// The four add handlers differ only in the page and the type given to the new entry.
void TFormButtonBar::ButtonAddClick() {
    Append(false, std::make_shared<TConfigButton>(TConfigButton::kToolbarButton));
}
void TFormButtonBar::ButtonAddSepClick() {
    Append(false, std::make_shared<TConfigButton>(TConfigButton::kToolbarSeparator));
}
void TFormButtonBar::ButtonDeleteClick() {
    DeleteSelected(false);
}
void TFormButtonBar::ButtonUpClick() {
    MoveSelected(false, true);
}
void TFormButtonBar::ButtonDownClick() {
    MoveSelected(false, false);
}
void TFormButtonBar::ButtonAddMenuClick() {
    Append(true, std::make_shared<TConfigButton>(TConfigButton::kMenuEntry));
}
void TFormButtonBar::ButtonMenuSepClick() {
    Append(true, std::make_shared<TConfigButton>(TConfigButton::kMenuSeparator));
}
void TFormButtonBar::ButtonDeleteMenuClick() {
    DeleteSelected(true);
}
void TFormButtonBar::ButtonUpMenuClick() {
    MoveSelected(true, true);
}
void TFormButtonBar::ButtonDownMenuClick() {
    MoveSelected(true, false);
}

void TFormButtonBar::ButtonDefaultsClick() {
    if (platform::ui::Confirm("Are you sure you wish to reset the toolbar and menubar?") !=
        platform::ui::mrYes)
        return;
    // Changes the configuration itself and not the working copies. Load then fetches the defaults
    // and replaces the entries of both pages, along with edits not yet applied.
    m_config.SetDefaultButtons();
    Load();
}

void TFormButtonBar::ButtonHelpClick() {
    ShowWindowHelp(this, TagOf(this));
}

// Runs the editor modally and returns true only if it was accepted. On cancel the form's copies
// are dropped and rebuild is not called.
bool ShowToolbarEditor(storage::TConfig& config, const std::function<void()>& rebuild) {
    TFormButtonBar form(config);
    form.Load();
    if (form.exec() != QDialog::Accepted)
        return false;
    form.Apply();
    // Called after Apply, so it finds the new list in the configuration. An empty function is
    // allowed and skipped.
    if (rebuild)
        rebuild();
    return true;
}

} // namespace vorlix::console
