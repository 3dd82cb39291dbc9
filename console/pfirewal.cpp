// pfirewal.cpp - the "Network Firewall" dialog.
#include "console/pfirewal.h"

#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

// Edits the firewall switch and the address lists through parallel arrays: caption, object name,
// settings field and list widget of one list share the same index. LoadSettings fills the widgets,
// the buttons and menu change only the widgets, and ApplySettings copies them back into the
// settings. Each item carries its last accepted text under kAcceptedRole; an in-place edit reaches
// EntryEdited through itemChanged, which either renews that text or puts it back. m_restoring
// silences this handler while the code itself changes items.
constexpr const char* kTabs[TFormPropertiesFirewall::kLists] = {"Global", "SMTP",   "POP3",
                                                                "NNTP",   "Finger", "Log"};
constexpr const char* kListNames[TFormPropertiesFirewall::kLists] = {
    "ListViewGlobal", "ListViewSMTP",   "ListViewPOP3",
    "ListViewNNTP",   "ListViewFinger", "ListViewLog"};
// The accepted text of an entry, put back when an edit is refused.
constexpr int kAcceptedRole = Qt::UserRole + 1;

using TFirewallField = storage::TConfigLines storage::TServerSettings::*;
// Index 2, for instance, is POP3 in all the arrays. Reordering one of them alone would load and
// store a list under another service's field.
constexpr TFirewallField kFields[TFormPropertiesFirewall::kLists] = {
    &storage::TServerSettings::m_FWGlobal, &storage::TServerSettings::m_FWSMTP,
    &storage::TServerSettings::m_FWPOP3,   &storage::TServerSettings::m_FWNNTP,
    &storage::TServerSettings::m_FWFinger, &storage::TServerSettings::m_FWLog};

} // namespace

// Order and duplicates are kept, and an empty list gives an empty vector.
std::vector<std::string> ListViewLines(const QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) {
        lines.push_back(list->item(i)->text().toStdString());
    }
    return lines;
}

void FillListView(QListWidget* list, const std::vector<std::string>& lines) {
    list->clear();
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(QString::fromStdString(line), list);
        // The item already belongs to the list here, so setData and setFlags both raise
        // itemChanged. This function cannot reach m_restoring; a caller whose list is connected to
        // EntryEdited has to set it first.
        item->setData(kAcceptedRole, item->text());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

TFormPropertiesFirewall::TFormPropertiesFirewall(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesFirewall"));
    setWindowTitle(QStringLiteral("Network Firewall"));
    SetTag(this, kHelpContext);

    CheckEnable = new QCheckBox(QStringLiteral("Enable the Firewall"));
    CheckEnable->setObjectName(QStringLiteral("CheckEnable"));
    PageControl = new QTabWidget;
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    const auto action = [this](const char* caption, const QKeySequence& keys) {
        QAction* item = PopupMenu->addAction(QString::fromLatin1(caption));
        if (!keys.isEmpty()) {
            item->setShortcut(keys);
            item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            // The shortcut works through the widget that holds the action: with the tab control as
            // holder, the keys act while the focus is on it or in one of its lists. Entries with
            // an empty key sequence stay in the menu only.
            PageControl->addAction(item);
        }
        return item;
    };
    MNewEntry = action("New Entry", QKeySequence(Qt::Key_Insert));
    MDeleteSelected = action("Delete Selected Entries", QKeySequence(Qt::Key_Delete));
    MClearAll = action("Clear All Entries", QKeySequence(Qt::CTRL | Qt::Key_Delete));
    MEditEntry = action("Edit this Entry", QKeySequence(Qt::CTRL | Qt::Key_E));
    PopupMenu->addSeparator();
    MExport = action("Export Entries", QKeySequence());
    MImport = action("Import Entries", QKeySequence());
    for (int i = 0; i < kLists; ++i) {
        auto* list = new QListWidget;
        list->setObjectName(QString::fromLatin1(kListNames[i]));
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setEditTriggers(QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QListWidget::customContextMenuRequested, this,
                [this, list](const QPoint& at) { PopupMenu->popup(list->mapToGlobal(at)); });
        // itemChanged reports changes made by code as well as by the user, hence the m_restoring
        // test in EntryEdited.
        connect(list, &QListWidget::itemChanged, this,
                [this](QListWidgetItem* item) { EntryEdited(item); });
        // Tabs are added in the same order, so the tab index is also the index into ListViews;
        // CurrentList depends on this.
        ListViews[i] = list;
        PageControl->addTab(list, QString::fromLatin1(kTabs[i]));
    }
    ButtonAdd = new QPushButton(QStringLiteral("&Add"));
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    ButtonDelete = new QPushButton(QStringLiteral("&Delete"));
    ButtonDelete->setObjectName(QStringLiteral("ButtonDelete"));

    auto* side = new QVBoxLayout;
    side->addWidget(ButtonAdd);
    side->addWidget(ButtonDelete);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(PageControl, 1);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CheckEnable);
    layout->addLayout(middle, 1);
    layout->addLayout(CreateStandardButtons());
    // Qt makes push buttons in a dialog auto-default. These two give that up so that Enter does
    // not fall to them when FocusChanged takes the default away from OK.
    ButtonCancel->setAutoDefault(false);
    ButtonHelp->setAutoDefault(false);

    connect(ButtonAdd, &QPushButton::clicked, this, [this] { NewEntryClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { DeleteSelectedClick(); });
    connect(MNewEntry, &QAction::triggered, this, [this] { NewEntryClick(); });
    connect(MDeleteSelected, &QAction::triggered, this, [this] { DeleteSelectedClick(); });
    connect(MClearAll, &QAction::triggered, this, [this] { ClearAllClick(); });
    connect(MEditEntry, &QAction::triggered, this, [this] { EditEntryClick(); });
    // Export and Import do nothing.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
    FormCreated();
}

void TFormPropertiesFirewall::LoadSettings() {
    const auto settings = m_config.Settings();
    CheckEnable->setChecked(settings->m_FWEnable);
    // Without the flag, every loaded line would run through EntryEdited, and a stored line that
    // fails its checks would raise an error box while the dialog opens.
    m_restoring = true;
    for (int i = 0; i < kLists; ++i) {
        FillListView(ListViews[i], (*settings).*kFields[i]);
    }
    m_restoring = false;
    PageControl->setCurrentIndex(0);
}

void TFormPropertiesFirewall::ApplySettings() {
    m_config.ChangeSettings([this](storage::TServerSettings& s) {
        s.m_FWEnable = CheckEnable->isChecked();
        for (int i = 0; i < kLists; ++i) {
            // The whole list is replaced, so deleted entries vanish and an emptied list is stored
            // empty.
            s.*kFields[i] = ListViewLines(ListViews[i]);
        }
    });
    m_config.MarkChanged();
}

QListWidget* TFormPropertiesFirewall::CurrentList() const {
    const int index = PageControl->currentIndex();
    // The index is negative only for a tab control without pages. The constructor adds all the
    // tabs, so the callers use the result unchecked.
    return index >= 0 ? ListViews[index] : nullptr;
}

QListWidgetItem* TFormPropertiesFirewall::NewItem(QListWidget* list, const std::string& text) {
    // The constructor below puts the item into the list at once, so marking it editable would
    // otherwise count as a user's edit.
    m_restoring = true;
    auto* item = new QListWidgetItem(QString::fromStdString(text), list);
    item->setData(kAcceptedRole, item->text());
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_restoring = false;
    return item;
}

void TFormPropertiesFirewall::NewEntryClick() {
    QListWidget* list = CurrentList();
    // The starting text passes both checks in EntryEdited, so an entry left unedited is
    // acceptable; adding twice gives two equal entries.
    QListWidgetItem* item = NewItem(list, kFirewallNewEntry);
    list->setCurrentItem(item);
}

void TFormPropertiesFirewall::DeleteSelectedClick() {
    QListWidget* list = CurrentList();
    // Going from the end keeps the rows still to be visited in place: with rows 1 and 2 of four
    // selected, removing row 2 leaves row 1 where it was. takeItem hands over ownership, so the
    // item must be deleted here.
    for (int row = list->count() - 1; row >= 0; --row) {
        if (list->item(row)->isSelected()) {
            delete list->takeItem(row);
        }
    }
}

void TFormPropertiesFirewall::ClearAllClick() {
    CurrentList()->clear();
}

void TFormPropertiesFirewall::EditEntryClick() {
    QListWidget* list = CurrentList();
    QListWidgetItem* item = list->currentItem();
    // The list may have a selection but no current item; the first selected entry is then edited.
    if (item == nullptr && !list->selectedItems().isEmpty()) {
        item = list->selectedItems().front();
    }
    if (item != nullptr) {
        list->editItem(item);
    }
}

void TFormPropertiesFirewall::EntryEdited(QListWidgetItem* item) {
    if (m_restoring) {
        return;
    }
    const std::string text = item->text().toStdString();
    const char* refusal = nullptr;
    // "10.0.5" lacks a fourth part and gets the first message; "10.0.0.x" has four parts but fails
    // on the "x" with the second; "194.222.*.*" passes both.
    if (!storage::MatchWildcard(text, "*.*.*.*")) {
        refusal = kFirewallNotDotted;
    } else if (storage::FirstCharNotIn(text, storage::TCharSet("0123456789.*")) != '\0') {
        refusal = kFirewallNotNumbers;
    }
    // Both branches change the item and so raise itemChanged again; the flag stops this method
    // from calling itself.
    m_restoring = true;
    if (refusal != nullptr) {
        platform::ui::ShowError(refusal);
        item->setText(item->data(kAcceptedRole).toString());
    } else {
        item->setData(kAcceptedRole, item->text());
    }
    m_restoring = false;
}

void TFormPropertiesFirewall::FocusChanged(QWidget* now) {
    if (ButtonOK == nullptr) {
        return;
    }
    // The signal covers focus changes in the whole program, and now is null when no widget has the
    // focus. The in-place editor is a child of its list, so it counts as inside.
    const bool inLists = now != nullptr && PageControl->isAncestorOf(now);
    ButtonOK->setDefault(!inLists);
    ButtonOK->setAutoDefault(!inLists);
}

bool EditFirewall() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    TFormPropertiesFirewall form(*config);
    return form.Execute();
}

} // namespace vorlix::console
