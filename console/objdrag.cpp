// objdrag.cpp - drag and drop onto the console's tree: mailslots and mail groups into another
// group, mailslots to another owner, and copies of messages to another mailslot (through the
// pending queue, so that they are delivered as any mail is). Drops are taken as copies, so the
// tree never removes the node a drag started from; what moves, the handlers move themselves.
#include "console/console.h"
#include "console/mailgrouptree.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configuser.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"

#include <QDragMoveEvent>
#include <QDropEvent>

#include <cstdio>

namespace vorlix::console {
namespace {

// Applied to the image of a tree node as well as to the type of a list row, which share these
// numbers.
bool IsMailslotType(int type) {
    return type == 4 || type == 5 || type == 6 || type == 40;
}

// TreeViewDragDrop resolves 3 to the root group and 49 to the group whose id the node carries.
bool IsGroupTarget(int type) {
    return type == 3 || type == 49;
}

// Watches the tree's drag events: which source a drag comes from and the node under the mouse.
class TTreeDropFilter : public QObject {
public:
    // The form is the parent, so the filter is destroyed with it and the reference to the form
    // does not outlive the form.
    explicit TTreeDropFilter(TFormConsole& form) : QObject(&form), m_form(form) {}

protected:
    // Returning true swallows every enter, move and drop event, so the tree's own drop code never
    // sees them and cannot move nodes by itself. All other events pass through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return QObject::eventFilter(watched, event);
        // One cast serves all three events, because Qt derives the enter event from the move event
        // and the move event from QDropEvent.
        auto* drop = static_cast<QDropEvent*>(event);
        bool fromList = false;
        if (!Source(*drop, fromList)) {
            drop->ignore();
            return true;
        }
        // Accepted without looking at the target: Qt sends no move events to a widget that refused
        // the enter, and the mouse may yet reach a suitable node.
        if (type == QEvent::DragEnter) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        // The filter sits on the viewport, so the position is already in the coordinates itemAt
        // expects. Over empty space the result is null, which TreeViewDragOver refuses.
        QTreeWidgetItem* target = m_form.TreeView->itemAt(drop->position().toPoint());
        if (type == QEvent::DragMove) {
            if (m_form.TreeViewDragOver(fromList, target)) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        // The target is tested again at the drop itself, so the handler runs only for a
        // combination that TreeViewDragOver allows.
        if (m_form.TreeViewDragOver(fromList, target)) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            m_form.TreeViewDragDrop(fromList, target);
        } else {
            drop->ignore();
        }
        return true;
    }

private:
    // The console's own list or tree; anything else is refused.
    bool Source(const QDropEvent& drop, bool& fromList) const {
        // The cast succeeds only for drag data made by a list in this process; comparing its
        // source then keeps out lists other than this form's.
        if (const auto* rows = dynamic_cast<const TVirtualListDragData*>(drop.mimeData());
            rows != nullptr && rows->Source() == m_form.ListView) {
            fromList = true;
            return true;
        }
        // Qt gives a null source for drags from another application. The tree and its viewport
        // both count as the tree.
        const QObject* source = drop.source();
        if (source != nullptr &&
            (source == m_form.TreeView || source == m_form.TreeView->viewport())) {
            fromList = false;
            return true;
        }
        return false;
    }

    TFormConsole& m_form;
};

} // namespace

// The filter and the drop flag go on the viewport as well, because a scroll area receives its drag
// and drop events there and not on the outer widget.
void InstallTreeDropFilter(TFormConsole& form) {
    form.TreeView->setDragDropMode(QAbstractItemView::DragDrop);
    form.TreeView->setDefaultDropAction(Qt::CopyAction);
    form.TreeView->setAcceptDrops(true);
    form.TreeView->viewport()->setAcceptDrops(true);
    form.TreeView->viewport()->installEventFilter(new TTreeDropFilter(form));
}

void TFormConsole::MoveNode(QTreeWidgetItem* node, QTreeWidgetItem* target) {
    if (node == nullptr || target == nullptr || node == target)
        return;
    // Walks from the target up to the top. If the node is met on the way, the target lies inside
    // it: with A above B above C, moving A to C finds A and stops, or the branch would be cut off
    // from the tree.
    for (const QTreeWidgetItem* above = target; above != nullptr; above = above->parent())
        if (above == node)
            return;
    const bool wasRebuilding = m_rebuilding;
    // Set while the node is out of the tree, since taking it out and putting it back can change
    // the current item.
    m_rebuilding = true;
    // Must be read before takeChild, because the tree picks another current item once this one is
    // removed.
    const bool wasCurrent = TreeView->currentItem() == node;
    QTreeWidgetItem* parent =
        node->parent() != nullptr ? node->parent() : TreeView->invisibleRootItem();
    // A top node has no parent item, so the invisible root stands in for it, as its children are
    // the top nodes.
    parent->takeChild(parent->indexOfChild(node));
    if (NodeImage(node) == 49) {
        // Groups come before the mailslots of a group.
        int at = 0;
        // Stops at the first child that is not a group. With two groups followed by a mailslot,
        // the node goes in at index 2; with no children, at 0.
        while (at < target->childCount() && NodeImage(target->child(at)) == 49)
            ++at;
        target->insertChild(at, node);
    } else {
        target->addChild(node);
    }
    if (wasCurrent)
        TreeView->setCurrentItem(node);
    m_rebuilding = wasRebuilding;
}

// Only answers whether a drop would be accepted and changes nothing, since it runs for every mouse
// move. The current tree node is the thing dragged when the drag comes from the tree, and the
// place the list shows when it comes from the list.
bool TFormConsole::TreeViewDragOver(bool fromList, QTreeWidgetItem* target) {
    if (target == nullptr)
        return false;
    const int selected = NodeImage(TreeView->currentItem());
    const int type = NodeImage(target);
    if (!fromList)
        return (selected == 49 || IsMailslotType(selected)) && IsGroupTarget(type);
    // From here on the drag comes from the list: rows of a group go to a group, messages of a
    // mailslot to a mailslot, and a user's objects to a user.
    if (IsGroupTarget(selected) && IsGroupTarget(type))
        return true;
    if (IsMailslotType(selected) && IsMailslotType(type))
        return true;
    if (selected == 75 && type == 75) {
        // Only mailboxes are limited in number, so objects of other types may go to any user.
        if (GetCurrentObjectType() != storage::TConfigMailslot::kMailbox)
            return true;
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return false;
        const auto user = config->FindUser(target->text(0).toStdString());
        // A user who already owns a mailbox is refused as a target, as is a name that finds
        // nobody.
        return user != nullptr &&
               user->CountOwnedMailslots(*config, storage::TConfigMailslot::kMailbox) == 0;
    }
    return false;
}

void TFormConsole::TreeViewDragDrop(bool fromList, QTreeWidgetItem* target) {
    storage::TConfig* config = runtime::ServerConfig();
    QTreeWidgetItem* selectedNode = TreeView->currentItem();
    if (target == nullptr || config == nullptr || selectedNode == nullptr)
        return;
    const int selected = NodeImage(selectedNode);
    const int targetType = NodeImage(target);
    const auto root = config->MailGroupRoot();
    // Stays null if the target is no group or its id is unknown. Both helpers below dereference it
    // without a test, so each branch checks it before calling them.
    std::shared_ptr<storage::TMailGroup> targetGroup;
    if (targetType == 49 && root != nullptr)
        targetGroup = root->FindById(target->data(0, TMailGroupTree::kGroupIdRole).toInt());
    else if (targetType == 3)
        targetGroup = root;

    // A mailslot into the target group, its node below the target's.
    auto moveMailslot = [&](const std::string& name, int type, QTreeWidgetItem* node) {
        const auto mailslot = config->FindMailslot(name);
        if (mailslot == nullptr)
            return;
        mailslot->SetMailGroup(targetGroup->m_Id);
        mailslot->MarkChanged();
        config->ReleaseMailslot(mailslot);
        // The node may be null when the tree shows none for a list row. The mailslot has changed
        // its group all the same; only the tree has nothing to move.
        if (node != nullptr && NodeImage(node) == type)
            MoveNode(node, target);
    };
    // A group below the target group, unless that is the group itself or lies below it.
    auto moveGroup = [&](const std::string& name, QTreeWidgetItem* node) {
        const auto group = root != nullptr ? root->FindByName(name) : nullptr;
        // Keeps the groups free of cycles: a group dropped on itself or on one of its own
        // descendants is left where it is.
        if (group == nullptr || targetGroup->IsWithinGroup(group->m_Id))
            return;
        // The node follows only if the configuration made the move, so tree and configuration stay
        // in step.
        if (config->MoveMailGroup(group, targetGroup))
            MoveNode(node, target);
    };

    if (fromList) {
        const std::vector<int> rows = ListView->GetSelectedRows();
        if (selected == 75 && targetType == 75) {
            const auto user = config->FindUser(target->text(0).toStdString());
            if (user == nullptr || user == config->GuestUser())
                return;
            for (const int row : rows) {
                const auto mailslot = config->FindMailslot(RowText(row));
                if (mailslot == nullptr)
                    continue;
                // Counted again for each row: a user receives at most one user mailbox.
                const bool mailbox = mailslot->ObjectType() == storage::TConfigMailslot::kMailbox;
                // Say a user without a mailbox receives two: the first finds a count of 0 and is
                // assigned, the second finds 1 and is skipped. Objects of other types among the
                // rows are still assigned.
                if (!mailbox ||
                    user->CountOwnedMailslots(*config, storage::TConfigMailslot::kMailbox) == 0) {
                    {
                        std::lock_guard lock(mailslot->m_Lock);
                        mailslot->m_UserOwner = user->m_Id;
                    }
                    mailslot->MarkChanged();
                }
                // Reached for skipped rows too, so each mailslot found is also released.
                config->ReleaseMailslot(mailslot);
            }
        } else if (IsGroupTarget(selected) && targetGroup != nullptr) {
            // The list is refilled only after the loop, by ShowNodeList, so the row numbers
            // collected at the start stay valid throughout.
            for (const int row : rows) {
                const std::string name = RowText(row);
                const int type = GetRowType(row);
                if (IsMailslotType(type))
                    moveMailslot(name, type, FindChildByName(selectedNode, name, type));
                else if (type == 49)
                    moveGroup(name, FindChildByName(selectedNode, name, 49));
            }
        } else if (IsMailslotType(selected) && IsMailslotType(targetType)) {
            const std::string name = selectedNode->text(0).toStdString();
            // The copies are sent in the name of the mailbox being shown if it is a local one,
            // otherwise in that of the postmaster.
            DragMessages(storage::IsLocalMailbox(name) ? name : std::string("postmaster"),
                         target->text(0).toStdString());
        }
    } else if (targetGroup != nullptr) {
        const std::string name = selectedNode->text(0).toStdString();
        if (IsMailslotType(selected))
            moveMailslot(name, selected, selectedNode);
        else if (selected == 49)
            moveGroup(name, selectedNode);
    }
    ShowNodeList();
}

void TFormConsole::DragMessages(const std::string& sender, const std::string& recipient) {
    if (m_directory == nullptr || m_listSource != lsDirectory)
        return;
    for (const int row : ListView->GetSelectedRows()) {
        try {
            std::unique_ptr<storage::TMailMessage> message =
                storage::LoadMessageFromDirectory(*m_directory, GetRowEntryName(row), true);
            // An entry that cannot be opened is skipped; the stored entry stays either way.
            if (message == nullptr)
                continue;
            // The sender is replaced in the message and in its header lines, so that the two agree
            // in the copy.
            message->SetSender(sender);
            storage::SetHeaderField("From", "Sender", &message->GetHeaderLines(),
                                    storage::NormaliseAddress(sender));
            // The original recipients must go, or queueing the copy would deliver it to them again
            // and not just to the target.
            message->GetRecipients().Clear();
            message->AddRecipient(recipient);
            storage::QueuePendingMessage(*message);
        } catch (const std::exception& error) {
            // snprintf cuts long names to fit the buffer and still ends the text with a null.
            char place[512];
            std::snprintf(place, sizeof place, "TFormConsole.DragMessages(%s, %s) Item = %d",
                          sender.c_str(), recipient.c_str(), row);
            runtime::LogException(error, place);
            // An exception ends the whole drag, unlike an entry that merely cannot be opened.
            // Copies queued before it stay queued.
            return;
        }
    }
}

} // namespace vorlix::console
