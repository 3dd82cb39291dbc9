// mailgatelist.h - the news-to-mail gateway list both newsgroup dialogs share
// (TMailGatewayList): one item per gateway entry, its caption the recipient "=" To address and
// its "Filter" column the filter; "&Add", "&Edit" and "&Delete" buttons with a menu of "Add",
// "Edit Filter", "Delete" and "Rename". An item's image is 4 for an address, or the mailbox's
// (12 for a newsgroup) whose name the caption names; added entries take the image of the
// mailbox named by the recipient's local part. A rename to another item's caption (letter case
// ignored) is refused. Main thread only.
#pragma once

#include "storage/configrecord.h"

#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

class TMailGatewayList : public QWidget {
public:
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr const char* kPlaceholderRecipient = "recipient@address";

    TMailGatewayList(storage::TConfig& config, QWidget* parent = nullptr);

    // Fills the list from the entries (empty lines skipped); groupAddress is the To address a
    // new entry starts with.
    void Load(const storage::TConfigLines& entries, const std::string& groupAddress);
    // The entries in list order: caption, or caption + " " + filter.
    storage::TConfigLines Entries() const;

    void ButtonAddClick();
    void ButtonEditClick();
    void ButtonDeleteClick();
    void RenameClick();
    void SelectionChange();

    QTreeWidget* ListViewMailGateways = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonEdit = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* MenuAdd = nullptr;
    QAction* MenuEditFilter = nullptr;
    QAction* MenuDelete = nullptr;
    QAction* MenuRename = nullptr;

private:
    QTreeWidgetItem* AddItem(const std::string& caption, const std::string& filter, int image);
    void Edited(QTreeWidgetItem* item);
    // The image of the object the caption names: a mailbox's, 12 for a newsgroup, else 4.
    int CaptionImage(const std::string& caption) const;
    int MailboxImage(const std::string& name) const;

    storage::TConfig& m_config;
    std::string m_groupAddress;
    bool m_loading = false;
};

} // namespace vorlix::console
