// mailgatelist.cpp - the news-to-mail gateway list of the newsgroup dialogs.
#include "console/mailgatelist.h"

#include "console/pmgate.h"
#include "platform/stringlist.h"
#include "storage/config.h"
#include "storage/configmailslot.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

// Turns gateway lines into an editable two-column list and back: Load splits each line into
// caption and filter, the buttons and menu change the items, and Entries joins them again. The
// items are the only store of the entries; the configuration is asked just for images. Every item
// also keeps its last accepted caption under Qt::UserRole, which a refused rename goes back to.
// While code changes an item it sets m_loading, so that Edited acts on in-place edits and not on
// the program's own changes.
constexpr int kAddressImage = 4;
constexpr int kNewsgroupImage = 12;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TMailGatewayList::TMailGatewayList(storage::TConfig& config, QWidget* parent)
    : QWidget(parent), m_config(config) {
    setObjectName(QStringLiteral("MailGatewayList"));
    ListViewMailGateways = new QTreeWidget;
    ListViewMailGateways->setObjectName(QStringLiteral("ListViewMailGateways"));
    ListViewMailGateways->setRootIsDecorated(false);
    ListViewMailGateways->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Filter")});
    ListViewMailGateways->setColumnWidth(0, 200);
    ListViewMailGateways->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The key is the only trigger for in-place editing, because a double click is taken by the
    // filter dialog below.
    ListViewMailGateways->setEditTriggers(QAbstractItemView::EditKeyPressed);
    ListViewMailGateways->setContextMenuPolicy(Qt::CustomContextMenu);
    ButtonAdd = new QPushButton(QStringLiteral("&Add"));
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    ButtonEdit = new QPushButton(QStringLiteral("&Edit"));
    ButtonEdit->setObjectName(QStringLiteral("ButtonEdit"));
    ButtonDelete = new QPushButton(QStringLiteral("&Delete"));
    ButtonDelete->setObjectName(QStringLiteral("ButtonDelete"));
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    MenuAdd = PopupMenu->addAction(QStringLiteral("Add"));
    MenuEditFilter = PopupMenu->addAction(QStringLiteral("Edit Filter"));
    MenuDelete = PopupMenu->addAction(QStringLiteral("Delete"));
    MenuRename = PopupMenu->addAction(QStringLiteral("Rename"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonAdd);
    buttons->addWidget(ButtonEdit);
    buttons->addWidget(ButtonDelete);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListViewMailGateways, 1);
    layout->addLayout(buttons);

    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(MenuAdd, &QAction::triggered, this, [this] { ButtonAddClick(); });
    connect(ButtonEdit, &QPushButton::clicked, this, [this] { ButtonEditClick(); });
    connect(MenuEditFilter, &QAction::triggered, this, [this] { ButtonEditClick(); });
    connect(ListViewMailGateways, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonEditClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    connect(MenuDelete, &QAction::triggered, this, [this] { ButtonDeleteClick(); });
    connect(MenuRename, &QAction::triggered, this, [this] { RenameClick(); });
    connect(ListViewMailGateways, &QTreeWidget::itemSelectionChanged, this,
            [this] { SelectionChange(); });
    // Rename depends on the current item, which can move without the selection changing, so both
    // signals refresh the enabled state.
    connect(ListViewMailGateways, &QTreeWidget::currentItemChanged, this,
            [this] { SelectionChange(); });
    // This signal also comes for changes of item data, not just of text. Filter changes in column
    // 1 need no duplicate check or new image and are dropped here.
    connect(ListViewMailGateways, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) {
                if (column == 0)
                    Edited(item);
            });
    connect(ListViewMailGateways, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                PopupMenu->popup(ListViewMailGateways->viewport()->mapToGlobal(at));
            });
    // Nothing is selected yet, so this first call disables the edit, delete and rename controls.
    SelectionChange();
}

// Gives the mailslot's object type as its image number, or -1 for an empty or unknown name. The
// type is read before the slot is handed to ReleaseMailslot.
int TMailGatewayList::MailboxImage(const std::string& name) const {
    if (name.empty())
        return -1;
    const auto slot = m_config.FindMailslot(name);
    if (!slot)
        return -1;
    const int image = slot->ObjectType();
    m_config.ReleaseMailslot(slot);
    return image;
}

// Mailboxes are tried before newsgroups, so a name found as both gets the mailbox's image. The
// test is for 0 or more because -1 alone means "no mailbox".
int TMailGatewayList::CaptionImage(const std::string& caption) const {
    if (const int image = MailboxImage(caption); image >= 0)
        return image;
    if (!caption.empty() && m_config.FindNewsgroup(caption))
        return kNewsgroupImage;
    return kAddressImage;
}

// The former value of m_loading is put back instead of false, so a caller that has already set the
// guard keeps it. The caption goes into Qt::UserRole too, as the first accepted one.
QTreeWidgetItem* TMailGatewayList::AddItem(const std::string& caption, const std::string& filter,
                                           int image) {
    const bool loading = std::exchange(m_loading, true);
    auto* item = new QTreeWidgetItem({Text(caption), Text(filter)});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, kImageRole, image);
    item->setData(0, Qt::UserRole, Text(caption));
    ListViewMailGateways->addTopLevelItem(item);
    m_loading = loading;
    return item;
}

void TMailGatewayList::Load(const storage::TConfigLines& entries, const std::string& groupAddress) {
    m_groupAddress = groupAddress;
    ListViewMailGateways->clear();
    for (const std::string& line : entries) {
        if (line.empty())
            continue;
        // The first blank ends the caption and everything after it is the filter: "a=b x y" gives
        // "a=b" and "x y". Without a blank, substr takes the whole line as the caption and the
        // filter is empty.
        const std::size_t blank = line.find(' ');
        const std::string caption = line.substr(0, blank);
        const std::string filter = blank == std::string::npos ? "" : line.substr(blank + 1);
        AddItem(caption, filter, CaptionImage(caption));
    }
    SelectionChange();
}

// The reverse of Load. An item without a filter gives its caption alone, with no trailing blank; a
// caption that holds no blank reads back through Load unchanged.
storage::TConfigLines TMailGatewayList::Entries() const {
    storage::TConfigLines entries;
    for (int i = 0; i < ListViewMailGateways->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListViewMailGateways->topLevelItem(i);
        std::string line = item->text(0).toStdString();
        const std::string filter = item->text(1).toStdString();
        if (!filter.empty())
            line += " " + filter;
        entries.push_back(line);
    }
    return entries;
}

void TMailGatewayList::ButtonAddClick() {
    // The edit dialog works on one string of the form recipient=To|filter. For the group address
    // "news@b" it starts as "recipient@address=news@b|", with an empty filter.
    std::string entry = std::string(kPlaceholderRecipient) + "=" + m_groupAddress + "|";
    if (!EditMailGatewayEntry(entry))
        return;
    const std::size_t bar = entry.find('|');
    const std::string caption = entry.substr(0, bar);
    const std::string filter = bar == std::string::npos ? "" : entry.substr(bar + 1);
    // For the caption "joe@a=news@b" the recipient is "joe@a" and the mailbox looked up is "joe".
    // When "=" or "@" is absent, find gives npos and substr keeps the whole text.
    const std::string recipient = caption.substr(0, caption.find('='));
    const int image = MailboxImage(recipient.substr(0, recipient.find('@')));
    AddItem(caption, filter, image >= 0 ? image : kAddressImage);
    SelectionChange();
}

// An item can stay current after it has been deselected, so both are required. With several items
// selected, just the current one is edited.
void TMailGatewayList::ButtonEditClick() {
    QTreeWidgetItem* item = ListViewMailGateways->currentItem();
    if (item == nullptr || !item->isSelected())
        return;
    std::string entry = item->text(0).toStdString() + "|" + item->text(1).toStdString();
    if (!EditMailGatewayEntry(entry))
        return;
    const std::size_t bar = entry.find('|');
    // Without the guard, setText on column 0 would run Edited in the middle of the update, before
    // the stored caption below has followed.
    const bool loading = std::exchange(m_loading, true);
    item->setText(0, Text(entry.substr(0, bar)));
    item->setText(1, Text(bar == std::string::npos ? "" : entry.substr(bar + 1)));
    item->setData(0, Qt::UserRole, item->text(0));
    m_loading = loading;
}

void TMailGatewayList::ButtonDeleteClick() {
    // Walks from the end so that taking an item out does not shift the indexes still to be
    // visited. takeTopLevelItem passes ownership to the caller, hence the delete.
    for (int i = ListViewMailGateways->topLevelItemCount(); i-- > 0;) {
        if (ListViewMailGateways->topLevelItem(i)->isSelected())
            delete ListViewMailGateways->takeTopLevelItem(i);
    }
    SelectionChange();
}

// Just opens the in-place editor; the result arrives later through itemChanged and is judged in
// Edited.
void TMailGatewayList::RenameClick() {
    if (QTreeWidgetItem* item = ListViewMailGateways->currentItem())
        ListViewMailGateways->editItem(item, 0);
}

// Runs after the item already shows the new caption, so refusing means writing the stored one
// back. The item is not compared with itself, which lets a rename change letter case alone.
void TMailGatewayList::Edited(QTreeWidgetItem* item) {
    if (m_loading)
        return;
    const QString caption = item->text(0);
    for (int i = 0; i < ListViewMailGateways->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* other = ListViewMailGateways->topLevelItem(i);
        if (other != item && other->text(0).compare(caption, Qt::CaseInsensitive) == 0) {
            // Refused: the old caption stays.
            const bool loading = std::exchange(m_loading, true);
            item->setText(0, item->data(0, Qt::UserRole).toString());
            m_loading = loading;
            return;
        }
    }
    // Both setData calls emit itemChanged for column 0 and would enter this method again without
    // the guard.
    const bool loading = std::exchange(m_loading, true);
    item->setData(0, Qt::UserRole, caption);
    item->setData(0, kImageRole, CaptionImage(caption.toStdString()));
    m_loading = loading;
}

void TMailGatewayList::SelectionChange() {
    const bool selected = !ListViewMailGateways->selectedItems().isEmpty();
    ButtonEdit->setEnabled(selected);
    ButtonDelete->setEnabled(selected);
    MenuEditFilter->setEnabled(selected);
    MenuDelete->setEnabled(selected);
    MenuRename->setEnabled(ListViewMailGateways->currentItem() != nullptr);
}

} // namespace vorlix::console
