// objdelete.cpp - the console's "&Delete": the selected tree node, or the selected rows of the
// list from the last to the first, each after its question. One question routine per command
// keeps two answers for the rest of it: once cancelled every further question answers No, once
// "All" was chosen every further one answers Yes, without asking.
//
// Objects that worker threads hold (mailslots, POP3 accounts, crawler jobs, users) only leave
// their lists here; they are freed when the last holder lets go. A crawler's files wait until no
// crawler thread or reader holds the job any more, so a finishing crawl cannot write them back.
#include "console/console.h"
#include "console/consoledialogs.h"
#include "console/mailgrouptree.h"
#include "mail/pop3rec.h"
#include "newsweb/crawler.h"
#include "newsweb/webcache.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"

#include <strings.h>

namespace vorlix::console {
namespace {

// The lengths are compared first, so the comparison bounded by a's length cannot take a prefix for
// a match: "Ann" and "Anna" already differ in size, while "Ann" and "ANN" are the same.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Both ends of the range belong to it: 55 and 66 are accepted, 54 and 67 are not. DeleteSelection
// tests 14 and 51 beside this for the other rows it deletes as messages.
bool IsMessagePicture(int type) {
    return type == 9 || (type >= 55 && type <= 66);
}

// The one question routine of a delete command.
class TDeleteQuestion {
public:
    // DeleteSelection passes false for a tree node, where only one question can come, and for the
    // list passes whether it has more than one row.
    explicit TDeleteQuestion(bool offerAll) : m_offerAll(offerAll) {}

    // The remembered answers live in this object, so one instance has to serve the whole command.
    // Whoever hands it on as a std::function must wrap it in std::ref, or a copy would do the
    // remembering. A plain Yes or No is not kept and the next item is asked about again.
    bool operator()(const std::string& text) {
        if (m_cancelled)
            return false;
        if (m_all)
            return true;
        const int answer = m_offerAll ? platform::ui::ConfirmAll(text, platform::ui::mrCancel)
                                      : platform::ui::Confirm(text, platform::ui::mrNo);
        // Cancel sets the flag and then also counts as No for the current item, because the return
        // below accepts nothing but Yes and All.
        if (answer == platform::ui::mrCancel)
            m_cancelled = true;
        if (answer == platform::ui::mrAll)
            m_all = true;
        return answer == platform::ui::mrYes || answer == platform::ui::mrAll;
    }

private:
    bool m_offerAll;
    bool m_cancelled = false;
    bool m_all = false;
};

std::string Quoted(const char* what, const std::string& name) {
    return std::string(what) + " \"" + name + "\" ?";
}

// Milliseconds, as QTimer::setInterval takes them: a crawler still held is looked at again every
// two seconds.
constexpr int kSweepInterval = 2000;

} // namespace

// ---- the objects -------------------------------------------------------------------------------

bool TFormConsole::DeleteMailGroup(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    const auto root = config != nullptr ? config->MailGroupRoot() : nullptr;
    const auto group = root != nullptr ? root->FindByName(name) : nullptr;
    // An unknown name and the root group are both refused before anything is changed. The root has
    // to stay, as the groups and mailslots of a deleted group move up to a parent.
    if (group == nullptr || group->IsRoot())
        return false;
    {
        // The lock spans the whole move, from the first child to the removal of the group.
        // MarkChanged follows once it is released.
        std::lock_guard lock(config->Lock());
        const auto parent = group->Parent();
        if (parent == nullptr)
            return false;
        // Its child groups and its mailslots move to its parent.
        const auto children = group->Children();
        // The loop runs over a local copy of the child list, so MoveTo can take a child away from
        // the group without upsetting the iteration.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            (*child)->MoveTo(parent);
        // A mailslot records its group by id, so the members are found by going through all the
        // names. A name that no longer leads to a mailslot is passed over.
        for (const std::string& slotName : config->MailslotNames()) {
            const auto mailslot = config->FindMailslot(slotName);
            if (mailslot == nullptr)
                continue;
            // With group 7 below group 3, a mailslot that says 7 is set to 3; one that says 5 is
            // left alone and not marked as changed.
            if (mailslot->MailGroup() == group->m_Id) {
                mailslot->SetMailGroup(parent->m_Id);
                mailslot->MarkChanged();
            }
            // Pairs with the FindMailslot above, for mailslots that stayed where they were as well
            // as for those that moved.
            config->ReleaseMailslot(mailslot);
        }
        // This comes last, when the child groups and mailslots already belong to the parent and
        // nothing refers to the group's id through them.
        parent->RemoveChild(group.get());
    }
    config->MarkChanged();
    return true;
}

bool TFormConsole::DeletePOP3Account(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    // Search and removal happen inside one WithObjects call, so the position found is still the
    // right one when it is erased.
    const bool removed = config->WithObjects([&name](storage::TConfigObjects& objects) {
        auto& accounts = objects.m_POP3Accounts;
        for (auto at = accounts.begin(); at != accounts.end(); ++at) {
            // The name must match exactly, upper and lower case included. Empty entries are
            // skipped.
            if (*at != nullptr && (*at)->m_Account == name) {
                accounts.erase(at);
                // Leaves at once, because the erase has made the iterator invalid; at most one
                // account goes per call.
                return true;
            }
        }
        return false;
    });
    // The configuration is marked only after a real removal, so an unknown name causes no change.
    if (removed)
        config->MarkChanged();
    return removed;
}

void TFormConsole::DeleteCrawler(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    std::shared_ptr<storage::TConfigCrawler> job;
    config->WithObjects([&](storage::TConfigObjects& objects) {
        auto& crawlers = objects.m_Crawlers;
        for (auto at = crawlers.begin(); at != crawlers.end(); ++at) {
            if (*at != nullptr && (*at)->m_Name == name) {
                // Copied before the erase. This pointer keeps the job alive after it has left the
                // list, and its use count later shows whether anyone else still holds it.
                job = *at;
                crawlers.erase(at);
                return;
            }
        }
    });
    if (job == nullptr)
        return;
    config->MarkChanged();
    // The pointer is moved, not copied. A copy left in this function would raise the use count to
    // 2, and the sweep just below would take the job for one still held.
    m_deletedCrawlers.push_back({name, std::move(job)});
    // The first sweep runs at once, so a crawler nobody holds loses its files immediately and no
    // timer is needed.
    if (!SweepDeletedCrawlers()) {
        if (m_crawlerSweep == nullptr) {
            // Made on the first need and kept for later deletions; the form is its parent and
            // destroys it.
            m_crawlerSweep = new QTimer(this);
            m_crawlerSweep->setInterval(kSweepInterval);
            connect(m_crawlerSweep, &QTimer::timeout, this, [this] {
                // The timer runs until the waiting list is empty, not just until one particular
                // crawler is done.
                if (SweepDeletedCrawlers())
                    m_crawlerSweep->stop();
            });
        }
        // If the timer is already running for an earlier crawler, this restarts its interval and
        // the one timer serves both.
        m_crawlerSweep->start();
    }
}

// Goes once through the waiting crawlers, deletes the files of those that are free and returns
// true when none is left waiting. DeleteCrawler and the timer both decide by that result whether
// another sweep is needed.
bool TFormConsole::SweepDeletedCrawlers() {
    storage::TConfig* config = runtime::ServerConfig();
    for (auto at = m_deletedCrawlers.begin(); at != m_deletedCrawlers.end();) {
        const std::string& name = at->Name;
        // A crawler thread holds the job; the site map is open while a crawl or a reader has it.
        const bool held = at->Job.use_count() > 1 || !newsweb::CrawlerMapEntries(name).empty();
        // A use count of 1 is the waiting list's own pointer; 2 or more means another holder. A
        // held entry stays for the next sweep and does not keep the entries after it from being
        // handled.
        if (held) {
            ++at;
            continue;
        }
        // A job of the same name made since owns the files now.
        if (config == nullptr || config->FindCrawler(name) == nullptr) {
            // A failure is logged and the entry still leaves the list below, so files that cannot
            // be deleted are not tried again every two seconds.
            try {
                for (const char* extension : {".idx", ".map"}) {
                    const std::string path = newsweb::CrawlerFilePath(name, extension);
                    // An empty path is skipped, and so is a file that does not exist, such as for
                    // a crawler that has not written one.
                    if (!path.empty() && platform::FileExists(path))
                        platform::DeleteFile(path);
                }
            } catch (const std::exception& error) {
                runtime::LogException(error, "Deleting Web Crawler " + name);
            }
        }
        // Erased last, because name is a reference into this entry. The erase returns the next
        // position, which is why the loop header does not advance.
        at = m_deletedCrawlers.erase(at);
    }
    return m_deletedCrawlers.empty();
}

bool TFormConsole::DeleteUser(const std::string& name,
                              const std::function<bool(const std::string&)>& ask) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    const auto user = config->FindUser(name);
    // An unknown name finds the guest, who is no listed user.
    if (user == nullptr || user == config->GuestUser() || !SameText(user->m_Name, name))
        return false;
    // Id 0 is refused with a warning before the question, so the user is not asked to confirm
    // something that will not be done.
    if (user->m_Id == 0) {
        platform::ui::ShowWarning("Cannot Delete " + name);
        return false;
    }
    // The caller supplies the question, so an earlier All or Cancel in a multiple deletion applies
    // to users too.
    if (!ask("Delete User " + name + "?"))
        return false;
    config->RemoveUser(user);
    return true;
}

// ---- the command -------------------------------------------------------------------------------

void TFormConsole::DeleteSelection() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    // The tree takes precedence and its branch returns by itself. When neither tree nor list has
    // the focus, the command does nothing.
    if (TreeHasFocus()) {
        QTreeWidgetItem* node = TreeView->currentItem();
        if (node == nullptr)
            return;
        TDeleteQuestion ask(false);
        // A copy of the text, so the name stays usable after the node has been deleted.
        const std::string name = node->text(0).toStdString();
        switch (NodeImage(node)) {
        case 4:
        case 6:
        case 40:
            if (ask("Delete Mailbox " + name + "?")) {
                // The store is released first, so that its volume can go.
                OpenListDirectory("", true);
                config->DeleteMailslot(name);
                delete node;
            }
            break;
        case 49:
            // The order of the two conditions matters: the group is deleted only after a Yes, and
            // the tree is changed only if the configuration gave the group up.
            if (ask("Delete Mail Group " + name + "?") && DeleteMailGroup(name)) {
                QTreeWidgetItem* parent =
                    node->parent() != nullptr ? node->parent() : TreeView->invisibleRootItem();
                // The former value is kept and put back, so that this also works when a rebuild is
                // already in progress.
                const bool wasRebuilding = m_rebuilding;
                m_rebuilding = true;
                // The children must be taken out first: deleting a tree item deletes its children
                // with it, and the nodes of groups and mailslots that still exist would vanish.
                parent->addChildren(node->takeChildren());
                m_rebuilding = wasRebuilding;
                delete node;
            }
            break;
        case 53:
            if (ask("Delete POP3 Account " + name + "?")) {
                DeletePOP3Account(name);
                RebuildPOP3Tree();
            }
            break;
        case 72:
            if (ask(Quoted("Delete Web Crawler", name))) {
                DeleteCrawler(name);
                RebuildCrawlerTree();
            }
            break;
        case 75:
            if (DeleteUser(name, std::ref(ask)))
                RebuildUserTree();
            break;
        default:
            break;
        }
        ShowNodeList();
        return;
    }
    if (!ListHasFocus())
        return;

    // The number of rows in the list decides, not the number selected: a single selected row out
    // of ten still gets the question with All.
    TDeleteQuestion ask(RowCount() > 1);
    bool mailslots = false, accounts = false, refill = false, crawlers = false, users = false;
    const std::vector<int> rows = ListView->GetSelectedRows();
    // Going from the highest row to the lowest, a row that disappears can only shift rows that
    // have already been dealt with.
    for (auto at = rows.rbegin(); at != rows.rend(); ++at) {
        const int row = *at;
        // In a directory the row's picture tells what an entry is; in the other lists the row's
        // type does.
        const int type = m_listSource == lsDirectory ? GetRowImage(row) : GetRowType(row);
        if (m_listSource == lsDirectory) {
            if (m_directory == nullptr)
                break;
            const std::string entry = GetRowEntryName(row);
            if (IsMessagePicture(type) || type == 14 || type == 51) {
                if (ask("Delete Message " + entry + "?"))
                    m_directory->DeleteFile(entry);
            } else if (type == 52) {
                // Deleted on the server by the collector's next run.
                m_directory->SetFileAttribute(entry, m_directory->GetFileAttribute(entry) |
                                                         mail::kPOP3ToDelete);
            }
            continue;
        }
        const std::string name = RowText(row);
        switch (type) {
        case 4:
        case 6:
        case 40:
            if (ask("Delete Mailbox " + name + "?")) {
                CloseListDirectory();
                config->DeleteMailslot(name);
                // The refresh is only noted here. Refilling the list inside the loop would change
                // the rows whose numbers and names are still to be read.
                mailslots = refill = true;
            }
            break;
        case 18:
            if (ask(Quoted("Delete Finger Record", name))) {
                config->DeleteFingerClient(name);
                refill = true;
            }
            break;
        case 53:
            if (ask("Delete POP3 Account " + name + "?")) {
                DeletePOP3Account(name);
                accounts = refill = true;
            }
            break;
        case 72:
            if (ask(Quoted("Delete Web Crawler", name))) {
                DeleteCrawler(name);
                crawlers = refill = true;
            }
            break;
        case 73: {
            // The row text is cut at the first bar: "page|12" gives "page". Without a bar, find
            // returns npos and substr keeps the whole text.
            const std::string url = name.substr(0, name.find('|'));
            if (ask(Quoted("Delete Web File", url))) {
                if (newsweb::TWebCache* cache = newsweb::WebCache())
                    cache->DeleteFile(url);
                refill = true;
            }
            break;
        }
        case 75:
            // std::ref keeps the one question object in use. With a copy for each row, All or
            // Cancel given at a user would be forgotten at the next.
            if (DeleteUser(name, std::ref(ask)))
                users = refill = true;
            break;
        default:
            break;
        }
    }
    // Each view is refreshed at most once, however many rows were deleted: five accounts cost one
    // rebuild of the POP3 tree.
    if (mailslots)
        RebuildMailTree();
    if (accounts)
        RebuildPOP3Tree();
    if (refill)
        ShowNodeList();
    if (crawlers)
        RebuildCrawlerTree();
    if (users)
        RebuildUserTree();
}

} // namespace vorlix::console
