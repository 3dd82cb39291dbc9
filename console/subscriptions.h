// subscriptions.h - the "News Group Subscriptions" window (TFormSubscriptions): where the
// administrator picks the newsgroups the news exchange fetches.
//
// "Groups on Server" browses, as a tree, the group list of each news host that the exchange
// stored in "news\hosts\" + the file-safe host name: one root per host, hierarchy nodes
// "prefix.name (n groups)" and group nodes with " (moderated)" or " (no posting)". A host's list
// file is read once per window (it may hold tens of thousands of groups) and the tree is filled
// one level at a time as nodes are expanded; a node not yet expanded carries one empty child.
// "Subscriptions" lists the configured newsgroups.
//
// Subscribing adds a group with the default settings for the node's host to the configuration
// at once; a name the create dialog would refuse (a list file is outside input, and the name
// becomes a store folder) is refused with the same warning, and so is a name another host's or
// a local group already has. Unsubscribing deletes the group with its store, without asking.
// "&Done" saves the configuration; closing otherwise saves nothing more.
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "platform/ui/imagelist.h"
#include "storage/misclists.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kNoGroupList = "No group list has been downloaded for this host yet";
inline constexpr const char* kSelectNewsServer = "Please select a news server first";

class TFormSubscriptions : public TPropertyDialog {
public:
    // Node images: a subscribed group, a node with a subscribed group below it, any other.
    static constexpr int kImageSubscribed = 0;
    static constexpr int kImageHoldsSubscribed = 1;
    static constexpr int kImagePlain = 2;
    static constexpr int kImageRole = Qt::UserRole + 1;
    // Search panel heights at 96 pixels per inch: the "Search for" row, and with "Found:".
    static constexpr int kSearchPanelHeight = 41;
    static constexpr int kSearchPanelGrownHeight = 81;

    explicit TFormSubscriptions(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormSubscriptions() override;

    // Fills both pages: the configured groups in the configuration's order, one root per host.
    void LoadSettings() override;

    // Makes the host's list the loaded one (read from its file the first time); false when the
    // host has no list file.
    bool LoadHostGroups(const std::string& host);
    // The loaded list (null when the last host asked for has none).
    storage::TTreeStringList* HostGroups() const { return m_hostGroups; }
    // How often a list file was read since the window was made.
    int ListFileReads() const { return m_listFileReads; }

    // Fills a node's children from its host's list; false (warned) when there is none.
    bool TreeViewExpanding(QTreeWidgetItem* node);
    void TreeViewCollapsed(QTreeWidgetItem* node);
    int NodeImage(const QTreeWidgetItem* node) const;
    // The button states for the selected node or list item and the page shown.
    void TreeViewClick();

    void ButtonSubscribeClick();
    void ButtonCreateClick();
    void ButtonPropertiesClick();
    void ButtonDefaultsClick();
    void ButtonSearchClick();
    void ButtonGoToClick();
    void ButtonDoneClick();

    // Shows the group (a full name, with or without its " m" / " n" suffix) in the tree below
    // the root of the selected node: each hierarchy on its way selected and expanded.
    void GoToGroup(const std::string& name);

    // The node's host (its root's text) and name (the first word of its text).
    static std::string HostOfNode(const QTreeWidgetItem* node);
    static std::string NameOfNode(const QTreeWidgetItem* node);

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetServer = nullptr;
    QWidget* TabSheetSubscriptions = nullptr;
    QTreeWidget* TreeView = nullptr;
    QTreeWidget* ListView = nullptr;
    QPushButton* ButtonSubscribe = nullptr;
    QPushButton* ButtonCreate = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonDefaults = nullptr;
    QPushButton* ButtonDone = nullptr;
    QWidget* PanelSearch = nullptr;
    QLineEdit* EditFind = nullptr;
    QPushButton* ButtonSearch = nullptr;
    QLabel* LabelFound = nullptr;
    QLineEdit* EditFound = nullptr;
    QPushButton* ButtonGoTo = nullptr;

private:
    struct TSubscribed {
        std::string name;
        std::string host;
        QTreeWidgetItem* item; // its row on the "Subscriptions" page
    };

    void FillList();
    void RefreshViews();
    void RefreshImages(QTreeWidgetItem* node);
    void SetNodeImage(QTreeWidgetItem* node);
    void AddEmptyChild(QTreeWidgetItem* node);
    void ClearChildren(QTreeWidgetItem* node);
    void SetSearchPanelHeight(int height);
    bool IsGroupNode(const QTreeWidgetItem* node);
    const TSubscribed* FindSubscribed(const std::string& name) const;
    // The name the buttons act on: the selected node's or list item's, its first word.
    std::string SelectedName() const;
    QTreeWidgetItem* SelectedNode() const;

    storage::TConfig& m_config;
    std::vector<TSubscribed> m_subscribed;
    std::map<std::string, std::unique_ptr<storage::TTreeStringList>> m_lists; // by lower-case host
    std::string m_loadedHostName;
    storage::TTreeStringList* m_hostGroups = nullptr;
    int m_listFileReads = 0;
    std::string m_found; // the full name shown in "Found:", as the list holds it
    bool m_changingTree = false;
    platform::ui::TImageList m_images{16, 16};
};

// Creates the window on the server's configuration, fills and shows it modally. False when
// the server has no configuration.
bool ShowSubscriptions();

} // namespace vorlix::console
