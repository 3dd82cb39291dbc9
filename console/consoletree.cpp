// consoletree.cpp - the console's object tree: the fixed nodes, the branches filled from the
// configuration, rebuilds that keep the selection by text, and the expansion set.
#include "console/console.h"

#include "console/imagelists.h"
#include "console/mailgrouptree.h"
#include "platform/registry.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"

#include <functional>
#include <strings.h>

namespace vorlix::console {
namespace {

// Fills the console's tree: fixed top nodes, with branches below them read from the server
// configuration. BuildTree makes the fixed nodes, then runs the branch rebuilds, which all go
// through RebuildBranch to replace children, reopen nodes and restore the selection. m_rebuilding
// is up during that work, and RebuildBranch holds back TreeViewChange while an outer rebuild is
// running. LoadExpansions fills m_expansions from the registry, NoteNodeExpansion keeps it current
// and SaveExpansions writes it back, so loading must come before BuildTree for the first build to
// open the saved nodes.
constexpr const char* kExpansionKey =
    "\\Software\\Falmere Technologies\\Vorlix!\\Console\\TreeViewExpansions\\";

// Ignores case but not length: the size test comes first, so a name never matches a longer one
// that merely starts with it.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Every node of the tree, parents before their children, in order.
void WalkNodes(QTreeWidgetItem* parent, const std::function<void(QTreeWidgetItem*)>& visit) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        visit(child);
        WalkNodes(child, visit);
    }
}

// The walk starts at the node's parent, so root does not count as below itself and a selected root
// is left alone by RebuildBranch.
bool IsBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* root) {
    for (const QTreeWidgetItem* parent = node->parent(); parent != nullptr;
         parent = parent->parent()) {
        if (parent == root)
            return true;
    }
    return false;
}

} // namespace

// ---- the tree ----------------------------------------------------------------------------------

int TFormConsole::NodeImage(const QTreeWidgetItem* node) {
    // A null node and a node without the role both give 0, as an unset QVariant converts to 0.
    return node != nullptr ? node->data(0, TMailGroupTree::kImageRole).toInt() : 0;
}

// Joins text and image number, so the Mail node gives "Mail/2". The path is not part of the key:
// nodes with equal text and image share one expansion state wherever they stand.
std::string TFormConsole::ExpansionKey(const QTreeWidgetItem& node) {
    return node.text(0).toStdString() + "/" + std::to_string(NodeImage(&node));
}

// Under this order keys that differ only in case count as the same key, so "Mail/2" and "mail/2"
// cannot both be in a set that uses it.
bool TFormConsole::TCaseLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool TFormConsole::InExpansionSet(const std::string& key) const {
    return m_expansions.count(key) != 0;
}

int TFormConsole::TreeViewWidth() const {
    // While shown the tree's own width; a form never shown keeps the width it was given.
    return isVisible() ? TreeView->width() : m_treeWidth;
}

QTreeWidgetItem* TFormConsole::AddNode(QTreeWidgetItem* parent, const std::string& text,
                                       int image) {
    auto* node = parent != nullptr ? new QTreeWidgetItem(parent) // owned by its parent
                                   : new QTreeWidgetItem(TreeView);
    node->setText(0, QString::fromStdString(text));
    // The number is stored even when the list has no such image, because ExpansionKey and
    // NodeImage read it back from the role and not from the icon.
    node->setData(0, TMailGroupTree::kImageRole, image);
    const auto& images = ObjectImages().ObjectList16;
    if (image >= 0 && image < images.Count())
        node->setIcon(0, images.Icon(image));
    return node;
}

void TFormConsole::BuildTree() {
    // The old value is restored at the end instead of false, so a call from inside another rebuild
    // does not end that rebuild's quiet period.
    const bool wasRebuilding = m_rebuilding;
    m_rebuilding = true;
    TreeView->setUpdatesEnabled(false);
    // Deletes all items, so the Node pointers are stale until the assignments below. The fixed
    // nodes must exist before the Rebuild calls, which use them as roots.
    TreeView->clear();
    NodeActiveConnections = AddNode(nullptr, "Active Connections", 20);
    NodeMail = AddNode(nullptr, "Mail", 2);
    NodeRemotePOP3 = AddNode(NodeMail, "Remote POP3 Mailboxes", 54);
    NodeMailboxes = AddNode(NodeMail, "Mailboxes", 3);
    NodeOutgoingMail = AddNode(NodeMail, "Outgoing Mail", 8);
    NodeNews = AddNode(nullptr, "News", 10);
    NodeSubscriptions = AddNode(NodeNews, "Subscriptions", 11);
    NodeOutgoingNews = AddNode(NodeNews, "Outgoing News", 13);
    NodeWebCrawlers = AddNode(nullptr, "Web Crawlers", 71);
    NodeUsers = AddNode(nullptr, "Users", 74);
    NodeFingerRecords = AddNode(nullptr, "Finger Records", 16);
    // Painting is off here and RebuildBranch restores the state it found, so these five calls stay
    // unpainted until updates are turned on below.
    RebuildPOP3Tree();
    RebuildMailTree();
    RebuildNewsTree();
    RebuildCrawlerTree();
    RebuildUserTree();
    TreeView->setUpdatesEnabled(true);
    m_rebuilding = wasRebuilding;
}

// Shared frame of the branch rebuilds. addChildren runs after the old children are gone, or with
// them still in place when deleteChildren is false. A null root, as before the first BuildTree,
// does nothing.
void TFormConsole::RebuildBranch(QTreeWidgetItem* root, bool deleteChildren,
                                 const std::function<void()>& addChildren) {
    if (root == nullptr)
        return;
    QTreeWidgetItem* selected = TreeView->currentItem();
    const bool remembered = selected != nullptr && IsBelow(selected, root);
    // The text is copied now because the selected item may be deleted below; after that the
    // pointer must not be used.
    const std::string text = remembered ? selected->text(0).toStdString() : std::string();
    const bool wasRebuilding = m_rebuilding;
    const bool updates = TreeView->updatesEnabled();
    m_rebuilding = true;
    TreeView->setUpdatesEnabled(false);
    if (deleteChildren)
        qDeleteAll(root->takeChildren());
    addChildren();
    // Must follow addChildren: nodes without children are skipped, and new nodes start collapsed.
    ApplyExpansions();
    if (remembered) {
        QTreeWidgetItem* found = nullptr;
        // Looks at root's direct children only and takes the first match. Without a match the
        // selection is cleared, so it does not slide to some unrelated node.
        for (int i = 0; i < root->childCount() && found == nullptr; ++i) {
            if (SameText(root->child(i)->text(0).toStdString(), text))
                found = root->child(i);
        }
        if (found != nullptr) {
            TreeView->setCurrentItem(found);
        } else {
            TreeView->setCurrentItem(nullptr);
            TreeView->clearSelection();
        }
    }
    TreeView->setUpdatesEnabled(updates);
    m_rebuilding = wasRebuilding;
    // Runs after m_rebuilding is restored, so only the outermost rebuild reports, once, and only
    // if the selection was in this branch. The item passed is null when the old text was not
    // found.
    if (remembered && !m_rebuilding)
        TreeViewChange(TreeView->currentItem());
}

void TFormConsole::RebuildPOP3Tree() {
    RebuildBranch(NodeRemotePOP3, true, [this] {
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return;
        std::vector<std::string> names;
        // Names are copied out first and the nodes are made after the callback returns, which
        // keeps tree work out of the access to the configuration's objects.
        config->WithObjects([&names](const storage::TConfigObjects& objects) {
            for (const auto& account : objects.m_POP3Accounts)
                if (account)
                    names.push_back(account->m_Account);
        });
        for (const auto& name : names)
            AddNode(NodeRemotePOP3, name, 53);
    });
}

void TFormConsole::RebuildMailTree() {
    // Passes false, so the existing mailbox nodes stay for UpdateMailGroupTree to work on. Without
    // a configuration or a root group they remain as they were.
    RebuildBranch(NodeMailboxes, false, [this] {
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return;
        if (const auto root = config->MailGroupRoot())
            UpdateMailGroupTree(*config, *root, *TreeView, NodeMailboxes, true);
    });
}

void TFormConsole::RebuildNewsTree() {
    RebuildBranch(NodeSubscriptions, true, [this] {
        storage::TConfig* config = runtime::ServerConfig();
        std::vector<std::string> hosts;
        std::vector<std::pair<std::string, std::string>> groups; // name, host
        if (config != nullptr) {
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& host : objects.m_NewsHosts)
                    if (host)
                        hosts.push_back(host->m_Name);
                for (const auto& group : objects.m_Newsgroups)
                    if (group)
                        groups.emplace_back(group->m_Name, group->m_NewsHost);
            });
        }
        // The pseudo host first: it holds the groups of no host.
        QTreeWidgetItem* local = AddNode(NodeSubscriptions, m_localGroups->m_Name, 50);
        for (const auto& host : hosts)
            AddNode(NodeSubscriptions, host, 50);
        // The loop adds to the host nodes and not to NodeSubscriptions, so its child count stays
        // fixed while it runs.
        for (int i = 0; i < NodeSubscriptions->childCount(); ++i) {
            QTreeWidgetItem* hostNode = NodeSubscriptions->child(i);
            const std::string hostName = hostNode->text(0).toStdString();
            for (const auto& [name, host] : groups) {
                // The pseudo host is told apart by pointer, so a real host with the same name does
                // not take its groups. Other hosts match without regard to case: a group of
                // "ALPHA" goes below "alpha". A group whose host is not listed gets no node.
                const bool below = hostNode == local ? host.empty() : SameText(host, hostName);
                if (below)
                    AddNode(hostNode, name, 12);
            }
        }
    });
}

void TFormConsole::RebuildCrawlerTree() {
    RebuildBranch(NodeWebCrawlers, true, [this] {
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return;
        std::vector<std::string> names;
        config->WithObjects([&names](const storage::TConfigObjects& objects) {
            for (const auto& crawler : objects.m_Crawlers)
                if (crawler)
                    names.push_back(crawler->m_Name);
        });
        for (const auto& name : names)
            AddNode(NodeWebCrawlers, name, 72);
    });
}

void TFormConsole::RebuildUserTree() {
    RebuildBranch(NodeUsers, true, [this] {
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return;
        std::vector<std::string> names;
        config->WithObjects([&names](const storage::TConfigObjects& objects) {
            for (const auto& user : objects.m_Users)
                if (user)
                    names.push_back(user->m_Name);
        });
        for (const auto& name : names)
            AddNode(NodeUsers, name, 75);
    });
}

// ---- the expansion set -------------------------------------------------------------------------

void TFormConsole::NoteNodeExpansion(QTreeWidgetItem* node) {
    if (node == nullptr)
        return;
    const std::string key = ExpansionKey(*node);
    if (node->childCount() > 0 && node->isExpanded())
        m_expansions.insert(key);
    else
        m_expansions.erase(key);
}

void TFormConsole::LoadExpansions() {
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (!registry.OpenKey(kExpansionKey, true))
            return;
        // Only the value names matter, as each is a key made by ExpansionKey. They are added to
        // what the set already holds.
        for (const auto& name : registry.GetValueNames())
            m_expansions.insert(name);
    } catch (const std::exception&) {
        // A key that cannot be read leaves the set empty.
    }
}

// Covers the whole tree, not just the rebuilt branch, and only opens nodes; it never collapses
// one.
void TFormConsole::ApplyExpansions() {
    WalkNodes(TreeView->invisibleRootItem(), [this](QTreeWidgetItem* node) {
        if (node->childCount() > 0 && InExpansionSet(ExpansionKey(*node)))
            node->setExpanded(true);
    });
}

void TFormConsole::SaveExpansions() {
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (!registry.OpenKey(kExpansionKey, true))
            return;
        // Old values go first; otherwise a node collapsed since the last save would open again at
        // the next load.
        for (const auto& name : registry.GetValueNames())
            registry.DeleteValue(name);
        // The set is made anew from the tree, so keys of nodes that no longer exist are dropped.
        m_expansions.clear();
        WalkNodes(TreeView->invisibleRootItem(), [this](QTreeWidgetItem* node) {
            if (node->childCount() > 0 && node->isExpanded())
                m_expansions.insert(ExpansionKey(*node));
        });
        for (const auto& key : m_expansions)
            registry.WriteString(key, "");
    } catch (const std::exception& error) {
        runtime::LogException(error, "TFormConsole.SaveExpansions");
    }
}

} // namespace vorlix::console
