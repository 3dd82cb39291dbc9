// localdelivery.cpp - RouteMailMessage and its helpers.

#include "mail/localdelivery.h"

#include "mail/aliases.h"
#include "mail/bounces.h"
#include "mail/outbox.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vorlix::mail {

using storage::TConfig;
using storage::TConfigMailslot;
using storage::TMailMessage;

namespace {

// Null selects the built-in handlers in DeliveryHandlers. The pointer is atomic because it is set
// and read without taking the router lock.
std::atomic<TDeliveryHandlers*> g_handlers{nullptr};
// Read and changed under the router lock.
const runtime::TSocketThread* g_routingThread = nullptr;

// The object is built on first use, and its methods report "not processed". Without installed
// handlers, a message for a list, archive, mail server or news server is therefore stored as it
// came, if it is kept at all.
TDeliveryHandlers& DefaultHandlers() {
    static TDeliveryHandlers handlers;
    return handlers;
}

// Hands a found mailslot back when the recipient is done.
class TMailslotHold {
public:
    // Must be created right after FindMailslot succeeds, so that an exception during delivery
    // still gives the mailslot back. A null slot is accepted and releases nothing.
    TMailslotHold(TConfig& config, std::shared_ptr<TConfigMailslot> slot)
        : m_config(config), m_slot(std::move(slot)) {}
    ~TMailslotHold() {
        if (m_slot)
            m_config.ReleaseMailslot(m_slot);
    }
    // Copying is forbidden because two holds on one mailslot would release it twice.
    TMailslotHold(const TMailslotHold&) = delete;
    TMailslotHold& operator=(const TMailslotHold&) = delete;

private:
    // Only a reference, so the configuration must outlive the hold.
    TConfig& m_config;
    std::shared_ptr<TConfigMailslot> m_slot;
};

// Restores the envelope and header saved at construction.
class TEnvelopeHold {
public:
    // Construct this before the first change to envelope or header. The restore also runs when an
    // exception leaves the scope, so a failed write does not pass its changes on to the next
    // recipient.
    explicit TEnvelopeHold(TMailMessage& message) : m_message(message) { m_message.PushEnvelope(); }
    ~TEnvelopeHold() { m_message.PopEnvelope(); }
    TEnvelopeHold(const TEnvelopeHold&) = delete;
    TEnvelopeHold& operator=(const TEnvelopeHold&) = delete;

private:
    TMailMessage& m_message;
};

// What delivery reads of a mailslot, copied under its lock.
struct TSlotView {
    std::string m_Name;
    // The defaults describe a mailbox that neither stores nor forwards; ViewOf overwrites each of
    // them.
    std::int32_t m_Kind = TConfigMailslot::kMailbox;
    bool m_StoreMail = false;
    bool m_ExpandAliases = false;
    std::int32_t m_Options = 0;
    std::string m_Filter;
    std::string m_Description;
    std::string m_GatewayDirectory;
    std::int32_t m_MailGroup = 0;

    // True when at least one bit of the mask is set, not only when all are. DeliverToMailslot
    // relies on this to test three gateway options in one call.
    bool HasOption(std::int32_t mask) const { return (m_Options & mask) != 0; }
};

// The lock covers only the copying, so scripts, templates and file writes run without it. A change
// made to the mailslot meanwhile does not affect the delivery in progress, which sees one
// consistent set of settings.
TSlotView ViewOf(const TConfigMailslot& slot) {
    std::lock_guard lock(slot.m_Lock);
    TSlotView view;
    view.m_Name = slot.m_Name;
    view.m_Kind = slot.m_ObjectType;
    view.m_StoreMail = slot.m_StoreMail;
    view.m_ExpandAliases = slot.m_ExpandAliases;
    view.m_Options = slot.m_Options;
    view.m_Filter = slot.m_Filter;
    view.m_Description = slot.m_Description;
    view.m_GatewayDirectory = slot.m_GatewayDirectory;
    view.m_MailGroup = slot.m_MailGroup;
    return view;
}

// Turns a missing database into an exception. StoreForMailslot, KeepForPostmaster and
// PutIntoOutbox call it inside their try blocks, so there it ends as a logged failure of the
// recipient.
storage::TAFSDatabase& Database() {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::logic_error("no message database is open");
    return *database;
}

// The store folder of a mailslot; refuses a name that is not one file-name component.
std::string InboxStorePath(const std::string& name) {
    if (!platform::IsSafeNameComponent(name))
        throw std::invalid_argument("mailslot name \"" + name + "\" cannot name a store");
    // For the mailslot "anna" the result is the inbox folder followed by "anna\". The closing
    // backslash marks it as a folder path.
    return std::string(kInboxFolder) + name + "\\";
}

// The recipient list for the log: comma text, items with a blank, quote or comma quoted.
std::string RecipientLogText(const platform::TStrings& list) {
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string item = list.Get(i);
        if (i > 0)
            text += ',';
        if (item.find_first_of(" \",") != std::string::npos)
            text += "\"" + item + "\"";
        else
            text += item;
    }
    // The cut comes before the count is put in front, so the result may exceed 100 characters:
    // with 12 recipients, 100 characters plus "..." plus "(12 rcpts) " make 114.
    if (text.size() > 100)
        text = text.substr(0, 100) + "...";
    // The count is taken from the list and not from the text, so it stays right when the text was
    // cut. A single recipient gets no count.
    if (list.GetCount() > 1)
        text = "(" + std::to_string(list.GetCount()) + " rcpts) " + text;
    return text;
}

void LogRouter(const std::string& text) {
    runtime::LogEvent(runtime::lcMailRouters, 0, text);
}

// Both categories are set, so that a failure shows among the errors and also in sequence with the
// router's other lines.
void LogError(const std::string& text) {
    runtime::LogEvent(runtime::lcErrors | runtime::lcMailRouters, 0, text);
}

// A kind without a case of its own, a plain mailbox among them, reads "mailslot".
std::string KindCaption(std::int32_t kind) {
    switch (kind) {
    case TConfigMailslot::kMailingList:
        return "mailing list";
    case TConfigMailslot::kArchive:
        return "archive";
    case TConfigMailslot::kMailServer:
        return "mail server";
    case TConfigMailslot::kNewsServer:
        return "news server";
    default:
        return "mailslot";
    }
}

// Sets "Return-Path: <sender>" as the header's first line and no other Return-Path field.
void PutReturnPathFirst(TMailMessage& message) {
    auto& header = message.GetHeaderLines();
    // One call does not clear repeated fields, so the loop goes on until the header reports none
    // left.
    while (storage::DeleteHeaderField("Return-Path", &header)) {
    }
    // An empty sender gives "Return-Path: <>", the usual mark of a message that must not be
    // answered with a bounce.
    header.Insert(0, "Return-Path: <" + message.GetSender() + ">");
}

// Whether the store's entry of that name holds this very message: the same stored form, byte
// for byte as far as size and hash tell, read whole. A queue file routed again after a crash
// writes exactly what it wrote before; another message that happens to have the name does not.
bool HoldsSameMessage(storage::TAFSDirectory& store, const std::string& name,
                      const TMailMessage& message) {
    storage::TAFSFileGuard file(&store, store.OpenFile(name));
    if (!file)
        return false;
    // The digest has to be taken after Return-Path was put in place, as WriteMailboxEntry does;
    // otherwise the same message would not compare equal to its stored form.
    const TMailMessage::TDigest ours = message.StoredDigest();
    // Comparing the sizes first avoids reading the whole entry when they already differ.
    if (file->Size() != ours.size)
        return false;
    return TMailMessage::DigestOfStream(*file.get()) == ours;
}

// AlreadyStored is a success too, but StoreForMailslot then updates no counters and sends no
// notices.
enum class TStoreResult { Stored, AlreadyStored };

// Writes the message (Return-Path first) as a new entry named after it; the envelope and
// header are restored afterwards. Throws when the entry could not be written. size gets the
// entry's size.
TStoreResult WriteMailboxEntry(storage::TAFSDirectory& store, TMailMessage& message,
                               std::int64_t& size) {
    // Taken before Return-Path is changed, so that the next recipient and the outbox get the
    // message without this store's header line.
    TEnvelopeHold hold(message);
    PutReturnPathFirst(message);
    std::string name = message.GetName();
    // The message's own name is tried first and unchanged, because a repeated routing can only
    // recognise its earlier entry by that name.
    storage::TAFSFile* file = store.CreateNewFile(name, message.GetIndexDescription(), 0);
    if (!file) {
        // A null file has two meanings. If no entry has the name, the store itself failed and the
        // caller must hear of it; if one has, the contents decide what happens next.
        if (!store.FileExists(name))
            throw std::runtime_error("the store refused the entry " + name);
        if (HoldsSameMessage(store, name, message))
            return TStoreResult::AlreadyStored;
        // The name belongs to a different message. Treating that as already stored would lose this
        // one, so it gets an entry through CreateStoreEntry instead.
        file = storage::CreateStoreEntry(store, name, message.GetIndexDescription(), 0);
        if (!file)
            throw std::runtime_error("the store refused the entry " + name);
    }
    try {
        message.SaveToFile(file);
        // After the save the write position equals the number of bytes written. It is read while
        // the entry is still open, and size keeps its old value when nothing new is written.
        size = file->Position();
    } catch (...) {
        // A half-written entry must not stay in the store, where it would look like mail. The
        // exception goes on so that the caller can mark the recipient as failed.
        storage::DropStoreEntry(store, file);
        throw;
    }
    // Saving without an exception is not enough: a close that reports failure also counts as a
    // failed write.
    if (!store.CloseFile(file))
        throw platform::EWriteError();
    return TStoreResult::Stored;
}

// The accounting group's mailbox limit is exceeded by the store.
bool MailboxFull(TConfig& config, const TConfigMailslot& slot, storage::TAFSDirectory& store) {
    // -1 stands for "no limit". A configured limit of 0 is a real one, which a store exceeds as
    // soon as it holds anything.
    std::int64_t limit = -1;
    {
        // The group's settings are read under the configuration lock, which is released again
        // before the store is asked for its size.
        std::lock_guard lock(config.Lock());
        const auto group = GetMailslotAccountingGroup(config, slot);
        if (group && group->m_EnableAccounting && group->m_EnableMailboxLimit)
            limit = group->m_MailboxLimit;
    }
    // Only what the store already holds counts, not the new message. With a limit of 1000, a store
    // of exactly 1000 still takes one more message of whatever size, and one of 1001 takes none.
    return limit >= 0 && store.GetTotalSize() > limit;
}

// The reply goes to the message's reply address and comes from the mailslot's own name and
// description. Exceptions are left to the callers, which log them without failing the recipient.
void SendAutoresponse(const TSlotView& slot, TMailMessage& message, int depth) {
    platform::TStringList variables;
    variables.Add("mailbox=" + slot.m_Name);
    SendTemplate("autoresponder", slot.m_Name, &message, storage::mcAutoresponder, depth,
                 message.GetReplyAddress(), "",
                 storage::FormatNamedAddress(slot.m_Name, slot.m_Description), "Automatic Response",
                 variables);
}

// The notices that follow a delivery: the autoresponse and the delivery ticket.
void SendDeliveryNotices(const TSlotView& slot, TMailMessage& message, int depth,
                         const std::string& recipient) {
    // The message has been dealt with by now, so a failure here is only logged. Counting it as
    // failed could have the same mail delivered again. An exception from the autoresponse also
    // skips the ticket.
    try {
        if (slot.HasOption(TConfigMailslot::kMBAutoResponder))
            SendAutoresponse(slot, message, depth);
        const std::string receiptTo = storage::ExtractAddress(
            storage::GetHeaderField("Return-Receipt-To", &message.GetHeaderLines()));
        // Both sides must agree: the sender asked for a receipt and the mailbox has tickets
        // enabled.
        if (!receiptTo.empty() && slot.HasOption(TConfigMailslot::kMBDeliveryTickets)) {
            SendDeliveryTicket(receiptTo, recipient, message);
            // Later recipients of the same message send no second ticket.
            storage::DeleteHeaderField("Return-Receipt-To", &message.GetHeaderLines());
        }
    } catch (const std::exception& e) {
        LogError("Failed to send a notice about " + message.GetLogText() + " for " + slot.m_Name +
                 " (" + e.what() + ")");
    }
}

// Stores the message in the mailslot's store (the StoreMail step). Failures are logged and
// counted.
void StoreForMailslot(TConfig& config, TConfigMailslot& slotObject, const TSlotView& slot,
                      TMailMessage& message, int depth, const std::string& recipient,
                      TDeliveryResult& result) {
    // Stays false when the mailbox is full, so that a refused message brings neither an
    // autoresponse nor a delivery ticket.
    bool delivered = false;
    try {
        // A script that returns true takes the place of the store. The message counts as delivered
        // and the notices are sent, but the counters stay as they are.
        if (MailScripting().RunAutoScripts(kScriptMailStorage, message)) {
            delivered = true;
        } else {
            storage::TAFSDatabase& database = Database();
            const std::string storePath = InboxStorePath(slot.m_Name);
            storage::TAFSStoreGuard store = database.HoldVolumeDirectory(storePath);
            if (!store.get())
                throw std::runtime_error("the store could not be opened");
            // Called while the store is still held here. If this thread has a keeper, that takes a
            // hold of its own, and the store stays open after this function returns.
            TDeliveryStoreKeeper::Keep(database, storePath);
            // A full mailbox settles the recipient: the sender gets a report and the address is
            // not counted as failed. It becomes a failure only if the report cannot be sent.
            if (MailboxFull(config, slotObject, *store.get())) {
                platform::TStringList variables;
                variables.Add("RCPTLIST=" + slot.m_Name);
                variables.Add("ERROR=Mailbox is Full");
                try {
                    SendTemplate("delivery_failure", slot.m_Name, &message,
                                 storage::mcDeliveryReport, depth, message.GetReplyAddress(), "",
                                 config.GetPostmasterAddress(), "Delivery Report (Failure)",
                                 variables);
                } catch (const std::exception& e) {
                    // The sender is not told: keep the message rather than lose it silently.
                    LogError("Failed to send a notice about " + message.GetLogText() + " for " +
                             slot.m_Name + " (" + e.what() + ")");
                    result.Fail(recipient);
                }
                LogRouter("Router: Mailbox " + slot.m_Name + " is full: " + message.GetLogText() +
                          " was not stored");
            } else {
                std::int64_t size = 0;
                if (WriteMailboxEntry(*store.get(), message, size) == TStoreResult::AlreadyStored) {
                    LogRouter("Router: " + message.GetLogText() + " is already stored for " +
                              slot.m_Name);
                    // Reached when a message is routed a second time. Leaving here keeps it from
                    // being counted twice and spares the sender a second autoresponse or ticket;
                    // forwarding to members still follows in DeliverToMailslot.
                    return;
                }
                {
                    // The counters live in the shared mailslot object, not in the copied view, so
                    // changing them needs its lock again.
                    std::lock_guard lock(slotObject.m_Lock);
                    slotObject.m_AccountingMessages += 1;
                    slotObject.m_AccountingVolume += static_cast<std::int32_t>(size);
                }
                slotObject.MarkCountersChanged();
                delivered = true;
            }
        }
    } catch (const std::exception& e) {
        LogError("Failed to store message " + message.GetLogText() + " for " +
                 storage::GetAddressUser(recipient) + " (" + e.what() + ")");
        result.Fail(recipient);
        return;
    }
    // Stands after the try block, so that trouble with a notice cannot turn a stored message into
    // a failed one.
    if (delivered)
        SendDeliveryNotices(slot, message, depth, recipient);
}

// Keeps a message for the postmaster that no part of this server can process yet.
void KeepForPostmaster(const TSlotView& slot, TMailMessage& message, const std::string& recipient,
                       TDeliveryResult& result) {
    // Goes straight to the postmaster's store: no storage script runs, no mailbox limit is tested
    // and no counters change.
    try {
        storage::TAFSDatabase& database = Database();
        storage::TAFSStoreGuard store = database.HoldVolumeDirectory(InboxStorePath("postmaster"));
        if (!store.get())
            throw std::runtime_error("the postmaster's store could not be opened");
        std::int64_t size = 0;
        // The result can be ignored, since an entry that is already there from an earlier routing
        // serves as well as a new one.
        WriteMailboxEntry(*store.get(), message, size);
        LogRouter("Router: " + message.GetLogText() + " for the " + KindCaption(slot.m_Kind) + " " +
                  slot.m_Name + " was kept in the postmaster's mailbox (" +
                  KindCaption(slot.m_Kind) + " processing is not available)");
    } catch (const std::exception& e) {
        LogError("Failed to store message " + message.GetLogText() + " for postmaster (" +
                 e.what() + ")");
        result.Fail(recipient);
    }
}

// Writes the message for a mailbox's spool gateway.
void WriteGateway(const TSlotView& slot, TMailMessage& message, const std::string& recipient,
                  TDeliveryResult& result) {
    try {
        // The name becomes part of a path, so it is checked before any path is built. The check
        // sits inside the try block and thus ends as a logged failure of this recipient.
        if (!platform::IsSafeNameComponent(slot.m_Name))
            throw std::invalid_argument("mailbox name cannot name a file");
        std::string folder = slot.m_GatewayDirectory;
        // Adds a separator only where one is missing: "D:\spool" and "D:\spool\" both lead to
        // "D:\spool\anna" for the mailslot "anna".
        if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
            folder += '\\';
        folder += slot.m_Name;
        // The three options are independent, so one message may be written in several forms. An
        // exception in one form skips those after it.
        if (slot.HasOption(TConfigMailslot::kMBGatewayKA9QQueue))
            message.SaveToKA9QQueue(folder, recipient);
        if (slot.HasOption(TConfigMailslot::kMBGatewayKA9Q))
            message.AppendToKA9QMailbox(folder + ".txt");
        if (slot.HasOption(TConfigMailslot::kMBGatewayKA9QPegasus))
            message.SaveToPegasusFile(folder);
    } catch (const std::exception& e) {
        LogError("Failed to store message " + message.GetLogText() + " for " +
                 storage::GetAddressUser(recipient) + " (" + e.what() + ")");
        result.Fail(recipient);
    }
}

// One local recipient whose mailslot is held: its filter, the processing of its kind, the
// gateway or its store, forwarding to its members, and the autoresponder.
void DeliverToMailslot(TConfig& config, TConfigMailslot& slotObject, TMailMessage& message,
                       int depth, const std::string& recipient, TDeliveryResult& result) {
    const TSlotView slot = ViewOf(slotObject);
    // A message that does not match the filter is dropped for this recipient without a log line or
    // a failure, so no bounce follows from it.
    if (!message.MatchesFilter(slot.m_Filter))
        return;
    TDeliveryHandlers& handlers = DeliveryHandlers();
    bool keepForPostmaster = false;
    // The handlers return false for a message they did not process. Mailing lists are missing here
    // because their handler runs further down, and only when the mailslot expands its aliases.
    switch (slot.m_Kind) {
    case TConfigMailslot::kArchive:
        keepForPostmaster = !handlers.ProcessArchiveMessage(slotObject, message, depth);
        break;
    case TConfigMailslot::kMailServer:
        keepForPostmaster = !handlers.ProcessMailServerMessage(slotObject, message, depth);
        break;
    case TConfigMailslot::kNewsServer:
        keepForPostmaster = !handlers.ProcessNewsServerMessage(slotObject, message, depth);
        break;
    default:
        break;
    }
    // The gateway options count for plain mailboxes only. When one is set, the files of the
    // gateway replace the store, even if the mailslot is set to store mail.
    const bool gateway =
        slot.m_Kind == TConfigMailslot::kMailbox &&
        slot.HasOption(TConfigMailslot::kMBGatewayKA9Q | TConfigMailslot::kMBGatewayKA9QQueue |
                       TConfigMailslot::kMBGatewayKA9QPegasus);
    if (gateway)
        WriteGateway(slot, message, recipient, result);
    else if (slot.m_StoreMail)
        StoreForMailslot(config, slotObject, slot, message, depth, recipient, result);

    if (slot.m_ExpandAliases) {
        if (slot.m_Kind == TConfigMailslot::kMailingList) {
            if (!handlers.ProcessListMessage(slotObject, message, depth))
                keepForPostmaster = true;
        } else {
            // Members are routed as a message of their own. Their failures are merged under the
            // addresses of that routing, not under this recipient's.
            result.Merge(ForwardToMembers(slotObject, message, depth));
        }
        // Covers mailboxes that only forward. For one that stores mail, SendDeliveryNotices has
        // the autoresponse in hand, and a second call here would answer the sender twice.
        if (slot.m_Kind == TConfigMailslot::kMailbox && !slot.m_StoreMail &&
            slot.HasOption(TConfigMailslot::kMBAutoResponder)) {
            try {
                SendAutoresponse(slot, message, depth);
            } catch (const std::exception& e) {
                LogError("Failed to send a notice about " + message.GetLogText() + " for " +
                         slot.m_Name + " (" + e.what() + ")");
            }
        }
    }
    // What this server cannot process yet is kept whole: in the object's own store when it
    // stores mail (done above), else for the postmaster.
    if (keepForPostmaster && !slot.m_StoreMail && !gateway)
        KeepForPostmaster(slot, message, recipient, result);
}

// Writes the message with only the remote recipients into the outbox.
void PutIntoOutbox(TMailMessage& message, const platform::TStrings& remote,
                   TDeliveryResult& result) {
    try {
        storage::TAFSDatabase& database = Database();
        // Uses the outbox the running server already has open; otherwise it is opened for this
        // call. The guard is declared outside the branch so that such a store stays open until the
        // entry is closed.
        storage::TAFSDirectory* outbox = runtime::OutboxStore();
        storage::TAFSStoreGuard opened;
        if (!outbox) {
            opened = database.HoldFolderDirectory(kOutboxFolder);
            outbox = opened.get();
        }
        if (!outbox)
            throw std::runtime_error("the outbox could not be opened");
        // The stored entry must list only the remote recipients, or local ones would be sent out
        // as well. The hold brings the full list back for the caller.
        TEnvelopeHold hold(message);
        message.GetRecipients().Clear();
        for (int i = 0; i < remote.GetCount(); ++i)
            message.AddRecipient(remote.Get(i));
        std::string name = message.GetName();
        storage::TAFSFile* file =
            storage::CreateStoreEntry(*outbox, name, message.GetIndexDescription(), 0);
        if (!file)
            throw std::runtime_error("the outbox refused the entry " + name);
        try {
            message.SaveToFile(file);
        } catch (...) {
            storage::DropStoreEntry(*outbox, file);
            throw;
        }
        if (!outbox->CloseFile(file))
            throw platform::EWriteError();
        // Signalled after the close succeeded, so that whoever wakes up finds a complete entry.
        SignalOutboxMail();
    } catch (const std::exception& e) {
        LogError("Failed to place message " + message.GetLogText() + " in the outbox (" + e.what() +
                 ")");
        // One entry carries all remote recipients, so they fail together.
        result.Fail(remote);
    }
}

// Stores the message as "failed." + name in the postmaster's store.
void StoreAsFailed(TMailMessage& message, TDeliveryResult& result) {
    try {
        // The "%s" is where the message's name goes, behind the prefix that tells these entries
        // from ordinary mail.
        StoreMessageAs(message, std::string(kInboxFolder) + "postmaster\\" + kFailedPrefix + "%s",
                       false);
        LogRouter("Router: " + message.GetLogText() +
                  " exceeded the hop limit and was stored for the postmaster");
    } catch (const std::exception& e) {
        LogError("Failed to store message " + message.GetLogText() + " for postmaster (" +
                 e.what() + ")");
        // Only a failed write marks the recipients as failed. Once the message is with the
        // postmaster they count as settled, and no further delivery is tried.
        result.Fail(message.GetRecipients());
    }
}

} // namespace

// ---- the handlers ----------------------------------------------------------------------------

bool TDeliveryHandlers::ProcessListMessage(TConfigMailslot&, TMailMessage&, int) {
    // False means "not processed": DeliverToMailslot then keeps the message for the postmaster,
    // unless the mailslot stores mail itself. The three methods below follow the same rule.
    return false;
}
bool TDeliveryHandlers::ProcessArchiveMessage(TConfigMailslot&, TMailMessage&, int) {
    return false;
}
bool TDeliveryHandlers::ProcessMailServerMessage(TConfigMailslot&, TMailMessage&, int) {
    return false;
}
bool TDeliveryHandlers::ProcessNewsServerMessage(TConfigMailslot&, TMailMessage&, int) {
    return false;
}

// Null brings the built-in handlers back. The object is not owned or deleted here, so it must stay
// alive while any routing may still use it.
void SetDeliveryHandlers(TDeliveryHandlers* handlers) {
    g_handlers.store(handlers);
}

TDeliveryHandlers& DeliveryHandlers() {
    // The pointer is loaded once, so the value that was tested is the value returned, even if
    // another thread replaces it in between.
    if (TDeliveryHandlers* handlers = g_handlers.load())
        return *handlers;
    return DefaultHandlers();
}

// An address enters the list once, compared by SameAddress. This matters because the same
// recipient can fail at several steps, for example in the gateway and again while forwarding.
void TDeliveryResult::Fail(const std::string& recipient) {
    for (const std::string& known : failed)
        if (storage::SameAddress(known, recipient))
            return;
    failed.push_back(recipient);
}

void TDeliveryResult::Fail(const platform::TStrings& recipients) {
    for (int i = 0; i < recipients.GetCount(); ++i)
        Fail(recipients.Get(i));
}

void TDeliveryResult::Merge(const TDeliveryResult& other) {
    for (const std::string& recipient : other.failed)
        Fail(recipient);
    // Once set, the flag stays set: an interrupted nested routing makes the outer result
    // interrupted too.
    interrupted = interrupted || other.interrupted;
}

// The thread object is not owned, and RoutingStopRequested dereferences it, so pass null before it
// is destroyed. Since RouteMailMessage holds the same lock throughout, a call from another thread
// waits until the current message is done.
void SetRoutingThread(const runtime::TSocketThread* thread) {
    platform::TCriticalSectionGuard guard(RouterLock());
    g_routingThread = thread;
}

bool RoutingStopRequested() {
    // Asked before the lock is taken, so that during a shut-down a caller need not wait for a
    // routing in progress.
    if (runtime::ShuttingDown())
        return true;
    platform::TCriticalSectionGuard guard(RouterLock());
    return g_routingThread != nullptr && g_routingThread->IsAborted();
}

// One thread enters this lock repeatedly: RouteMailMessage calls itself for members and, while
// holding it, calls RouteNewsArticle and RoutingStopRequested, which take it again. A lock without
// re-entry would block on itself here.
platform::TCriticalSection& RouterLock() {
    static platform::TCriticalSection lock;
    return lock;
}

// RouteNewsArticle takes this lock while it holds the router lock. Code that needs both must keep
// that order, router first, or two threads can block each other.
platform::TCriticalSection& NewsLock() {
    static platform::TCriticalSection lock;
    return lock;
}

// ---- helpers -----------------------------------------------------------------------------------

void AppendLoopReport(TMailMessage& message) {
    const std::string postmaster = storage::MessageConfig().GetPostmasterAddress();
    auto& header = message.GetHeaderLines();
    auto& body = message.GetBodyLines();
    // The old header is copied first because it is quoted in the body and then cleared to make
    // room for the report's own header.
    std::vector<std::string> oldHeader;
    for (int i = 0; i < header.GetCount(); ++i)
        oldHeader.push_back(header.Get(i));
    std::vector<std::string> top = {"",
                                    "MAIL ADMINISTRATION ERROR",
                                    "A mail-loop was detected during the delivery of this message",
                                    "The original content is included below",
                                    std::string(60, '-'),
                                    ""};
    top.insert(top.end(), oldHeader.begin(), oldHeader.end());
    // A body always begins with the empty line that ends the header.
    if (body.GetCount() == 0)
        top.push_back("");
    // Inserting from the last line to the first, each time at index 0, leaves the lines in their
    // proper order above the old body.
    for (int i = static_cast<int>(top.size()) - 1; i >= 0; --i)
        body.Insert(0, top[static_cast<std::size_t>(i)]);
    // Has to be read before the header is cleared.
    const std::string hops = storage::GetHeaderField("X-Hops", &header);
    header.Clear();
    header.Add("From: " + postmaster);
    header.Add("To: <" + message.GetSender() + ">");
    header.Add("Subject: Delivery Report (Failure)");
    header.Add("Date: " + storage::InternetDateNow());
    // The report goes on counting the hops of the message it carries, so that a loop that
    // reaches the report ends too.
    if (!hops.empty())
        header.Add("X-Hops: " + hops);
}

std::string PercentRoutedAddress(std::string_view recipient) {
    // Only addresses at a local domain are rewritten. A "%" in a remote address is for the remote
    // host to interpret.
    if (!storage::IsLocalDomain(storage::GetAddressHost(recipient)))
        return std::string(recipient);
    std::string user = storage::GetAddressUser(recipient);
    // The last "%" is the one replaced, so "anna%alpha%beta" at a local domain becomes
    // "anna%alpha@beta": one step per call, with the rest left to the next host.
    const std::size_t percent = user.rfind('%');
    if (percent == std::string::npos)
        return std::string(recipient);
    user[percent] = '@';
    return user;
}

void ApplyPercentRouting(platform::TStrings& recipients) {
    for (int i = 0; i < recipients.GetCount(); ++i) {
        const std::string recipient = recipients.Get(i);
        const std::string routed = PercentRoutedAddress(recipient);
        if (routed != recipient)
            recipients.Put(i, routed);
    }
}

void SendDeliveryTicket(const std::string& address, const std::string& recipient,
                        TMailMessage& message) {
    platform::TStringList variables;
    variables.Add("RCPT=" + recipient);
    // There is no routing depth at hand here, so the message's hop count is passed in the place
    // where SendAutoresponse passes its depth.
    SendTemplate("delivery_ticket", storage::GetAddressUser(recipient), &message,
                 storage::mcDeliveryTicket, message.GetHopCount(), address, "",
                 storage::MessageConfig().GetPostmasterAddress(), "Delivery Confirmation",
                 variables);
    LogRouter(address + " was sent a delivery confirmation ticket");
}

TDeliveryResult ForwardToMembers(TConfigMailslot& mailslot, TMailMessage& message, int depth) {
    // The work is done on a copy, because the original's recipients are still needed for the rest
    // of its own delivery.
    auto copy = TMailMessage::CreateReaddressed("", "", message);
    copy->GetRecipients().Clear();
    platform::TStringList members;
    mailslot.GetMemberAddresses(members, 0);
    // Collects the addresses in To and Cc and the senders. A member among them already has the
    // message or wrote it, and is left out.
    platform::TStringList named;
    copy->GetToCcAddresses(named);
    copy->GetSenderAddresses(named);
    for (int i = 0; i < members.GetCount(); ++i) {
        const std::string member = members.Get(i);
        bool isNamed = false;
        for (int k = 0; k < named.GetCount() && !isNamed; ++k)
            isNamed = storage::SameAddress(member, named.Get(k));
        if (!isNamed)
            copy->AddRecipient(member);
    }
    // Must return here: RouteMailMessage sends a message without recipients to the postmaster, who
    // would then get a copy whenever all members were already named.
    if (copy->GetRecipients().GetCount() == 0)
        return {};
    // The caller's depth was already raised, and the nested routing raises it again. Mailslots
    // that forward to each other therefore end at the hop guard instead of recursing without
    // limit.
    return RouteMailMessage(*copy, depth);
}

TNewsStoreResult StoreArticleInNewsgroup(TMailMessage& article, const std::string& groupName,
                                         storage::TConfigNewsgroup& group,
                                         const std::function<bool(TMailMessage&)>& decline) {
    TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase& database = Database();
    // Held from the test for an existing article to the raised number, so that articles stored
    // through this function do not interleave.
    platform::TCriticalSectionGuard news(NewsLock());
    if (!platform::IsSafeNameComponent(groupName))
        throw std::invalid_argument("newsgroup name cannot name a store");
    storage::TAFSStoreGuard store =
        database.HoldVolumeDirectory("news\\groups\\" + groupName + "\\");
    if (!store.get())
        throw std::runtime_error("the newsgroup's store could not be opened");
    // Tested before the decline function, so that scripts do not run again for an article the
    // group already has.
    if (store.get()->FileExists(article.GetName()))
        return TNewsStoreResult::Present;
    // The function may be empty, in which case nothing is declined. A return value of true means
    // the article must not be stored.
    if (decline && decline(article))
        return TNewsStoreResult::Declined;
    storage::TAFSFile* file =
        store.get()->CreateNewFile(article.GetName(), article.GetIndexDescription(), 0);
    if (!file) {
        // Another writer may have stored it between the test and the creation.
        if (store.get()->FileExists(article.GetName()))
            return TNewsStoreResult::Present;
        throw std::runtime_error("the store refused the article");
    }
    // Taken while the entry is open, as the overview line needs it after the close.
    const std::int32_t number = file->EntryNumber();
    try {
        article.SaveToFile(file);
    } catch (...) {
        storage::DropStoreEntry(*store.get(), file);
        throw;
    }
    if (!store.get()->CloseFile(file))
        throw platform::EWriteError();
    // Written only after the close succeeded, so that the overview does not list an article whose
    // storing failed.
    store.get()->AppendOverviewLine(std::to_string(number) + article.GetOverviewLine());
    if (config) {
        {
            // The group belongs to the shared configuration, so its number changes under the
            // configuration lock. Without a loaded configuration this step is skipped and the
            // article is still stored.
            std::lock_guard lock(config->Lock());
            group.m_LastNumber += 1;
        }
        config->MarkChanged();
    }
    return TNewsStoreResult::Stored;
}

bool RouteNewsArticle(TMailMessage& message, const platform::TStrings& newsgroups, int* placed) {
    // The counter is optional and starts at zero. It rises for each group that newly stored the
    // article and each host queued: one group stored, one that already had it and one host queued
    // give 2. A group that already has the article or declines it is no failure.
    if (placed)
        *placed = 0;
    platform::TCriticalSectionGuard router(RouterLock());
    TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase& database = Database();
    LogRouter("Routing News Article " + message.GetLogText() + " for " +
              storage::JoinStringsBy(newsgroups, ","));
    const std::string localHost = storage::MessageConfig().LocalHost();
    // Path, Newsgroups and Received are changed on a copy, since the caller's message may still go
    // to mail recipients.
    auto copy = TMailMessage::CreateCopy(message);
    auto& header = copy->GetHeaderLines();
    // Read before it is overwritten: with the local host "alpha", a path "beta!gamma" becomes
    // "alpha!beta!gamma", and an article without a path starts with "alpha".
    const std::string oldPath = storage::GetHeaderField("Path", &header);
    storage::SetHeaderField("From", "Path", &header,
                            oldPath.empty() ? localHost : localHost + "!" + oldPath);
    storage::SetHeaderField("From", "Newsgroups", &header, storage::JoinStringsBy(newsgroups, ","));
    while (storage::DeleteHeaderField("Received", &header)) {
    }
    copy->CompleteHeaders();

    // Turns false at the first failure, but the remaining groups and hosts are still served.
    bool ok = true;
    std::vector<std::string> hosts;
    // Collects each host once, compared by SameText, so that several groups on one server lead to
    // a single queued article. Empty names are passed over.
    const auto rememberHost = [&hosts](const std::string& host) {
        if (host.empty())
            return;
        for (const std::string& known : hosts)
            if (platform::SameText(known, host))
                return;
        hosts.push_back(host);
    };
    const std::string defaultHost = config ? config->Settings()->m_NNTPDefaultHost : std::string();
    for (int i = 0; i < newsgroups.GetCount(); ++i) {
        const std::string name = newsgroups.Get(i);
        auto group = config ? config->FindNewsgroup(name) : nullptr;
        // A group that is unknown or not marked local is left to a news server: its own host if it
        // has one, else the default host.
        if (!group || !group->HasOption(storage::kNGLocalGroup)) {
            rememberHost(group && !group->m_NewsHost.empty() ? group->m_NewsHost : defaultHost);
            continue;
        }
        try {
            const TNewsStoreResult stored =
                StoreArticleInNewsgroup(*copy, name, *group, [](TMailMessage& article) {
                    // The script's answer is passed on as the decline decision, so true keeps the
                    // article out of this group only.
                    return MailScripting().RunAutoScripts(kScriptInboundNews, article);
                });
            if (stored == TNewsStoreResult::Stored && placed)
                ++*placed;
        } catch (const std::exception& e) {
            LogError("Failed to store article " + copy->GetLogText() + " in " + name + " (" +
                     e.what() + ")");
            ok = false;
        }
    }
    if (!hosts.empty() && !MailScripting().RunAutoScripts(kScriptOutboundNews, *copy)) {
        try {
            storage::TAFSStoreGuard outbox = database.HoldFolderDirectory("news\\outbox\\");
            if (!outbox.get())
                throw std::runtime_error("the news outbox could not be opened");
            for (const std::string& host : hosts) {
                // Each host gets its own entry, told apart by the part after "~", so that one
                // host's copy can be sent and removed independently of the others.
                std::string entry = copy->GetName() + "~" + storage::SafeFileName(host);
                try {
                    storage::TAFSFile* file = storage::CreateStoreEntry(
                        *outbox.get(), entry, copy->GetIndexDescription(), 0);
                    if (!file)
                        throw std::runtime_error("the news outbox refused the entry");
                    try {
                        copy->SaveToFile(file);
                    } catch (...) {
                        storage::DropStoreEntry(*outbox.get(), file);
                        throw;
                    }
                    if (!outbox.get()->CloseFile(file))
                        throw platform::EWriteError();
                    if (placed)
                        ++*placed;
                } catch (const std::exception& e) {
                    // A failure for one host is caught inside the loop, so the hosts after it are
                    // still queued. The outer handler is for an outbox that cannot be opened at
                    // all.
                    LogError("Failed to queue article " + copy->GetLogText() + " for " + host +
                             " (" + e.what() + ")");
                    ok = false;
                }
            }
        } catch (const std::exception& e) {
            LogError("Failed to queue article " + copy->GetLogText() + " (" + e.what() + ")");
            ok = false;
        }
    }
    return ok;
}

// ---- RouteMailMessage ------------------------------------------------------------------------

namespace {
// Each thread has its own current keeper, so Keep needs no lock to find it.
thread_local TDeliveryStoreKeeper* t_storeKeeper = nullptr;
} // namespace

// Keepers may be nested: the new one becomes current and the destructor puts the earlier one back.
// They must therefore end in reverse order and on the thread that created them.
TDeliveryStoreKeeper::TDeliveryStoreKeeper() : m_previous(t_storeKeeper) {
    t_storeKeeper = this;
}

TDeliveryStoreKeeper::~TDeliveryStoreKeeper() {
    t_storeKeeper = m_previous;
}

void TDeliveryStoreKeeper::Keep(storage::TAFSDatabase& database, const std::string& path) {
    TDeliveryStoreKeeper* keeper = t_storeKeeper;
    // Without a keeper on this thread no store is held beyond the delivery itself.
    if (!keeper)
        return;
    // Lower case makes two spellings of the same path share one hold.
    const std::string key = storage::LowerCase(path);
    if (keeper->m_stores.count(key))
        return;
    // At the limit all held stores are let go, not just one, and collecting starts again with the
    // current path.
    if (keeper->m_stores.size() >= kMaximumStores)
        keeper->Release();
    storage::TAFSStoreGuard held = database.HoldVolumeDirectory(path);
    // A store that could not be opened is not remembered, so the next call tries again.
    if (held)
        keeper->m_stores.emplace(key, std::move(held));
}

TDeliveryResult RouteMailMessage(TMailMessage& message, int depth) {
    // Held for the whole routing, nested calls included, so one message at a time is routed.
    platform::TCriticalSectionGuard guard(RouterLock());
    TDeliveryResult result;
    TConfig* config = runtime::ServerConfig();
    if (!config) {
        LogError("Router: no configuration is loaded: " + message.GetLogText() + " was not routed");
        // Every recipient is reported as failed, so the caller can tell that nothing was
        // delivered.
        result.Fail(message.GetRecipients());
        return result;
    }
    auto& header = message.GetHeaderLines();
    auto& recipients = message.GetRecipients();
    const std::string localHost = storage::MessageConfig().LocalHost();

    // A Message-ID of its own.
    if (storage::FindHeaderField("Message-ID", &header) < 0)
        storage::SetHeaderField("Subject", "Message-ID", &header,
                                "<" + message.GetName() + "@" + localHost + ">");

    // The log line.
    LogRouter("Router: (Depth " + std::to_string(depth) + ") " + message.GetLogText() + " from " +
              message.GetSender() + " for " + RecipientLogText(recipients));

    // The hop guard.
    const int maxHops = config->Settings()->m_MaxHops;
    // The depth counts nested routings within this server. With a maximum of 10, a call at depth
    // 12 still goes on and one at 13 is stored for the postmaster.
    if (depth > maxHops + 2) {
        StoreAsFailed(message, result);
        return result;
    }
    ++depth;
    // This count is kept in the header and travels with the message, so it also catches loops that
    // pass through other servers, which the depth cannot see.
    const int hops = storage::IncrementHopCount(&header);
    if (hops > maxHops + 2) {
        StoreAsFailed(message, result);
        return result;
    }
    if (hops > maxHops) {
        AppendLoopReport(message);
        recipients.Clear();
        recipients.Add("postmaster");
        return RouteMailMessage(message, depth);
    }

    // The recipients: aliases, rewriting, alternative names, "%" routing.
    AliasManager().ExpandRecipients(recipients);
    config->RewriteRecipients(recipients);
    config->ResolveAliasRecipients(recipients);
    // Comes last, so that "%" addresses produced by the aliases and rewriting are handled too. The
    // result may be remote although the address was local before.
    ApplyPercentRouting(recipients);

    // Nobody left: the postmaster.
    if (recipients.GetCount() == 0) {
        // This fallback stands before the routing scripts on purpose: when a script takes the
        // message over and the list is cleared, the postmaster must not be added again.
        recipients.Add(storage::NormaliseAddress("postmaster"));
        LogRouter("Router: Message " + message.GetName() +
                  " had no recipients, routing for postmaster");
    }

    // The routing scripts.
    if (MailScripting().RunAutoScripts(kScriptMailRouting, message))
        recipients.Clear();

    // Each recipient to its place.
    platform::TStringList remote;
    platform::TStringList news;
    // Runs parallel to news: that list holds the group names, this one the full addresses, which
    // are needed to report failures.
    platform::TStringList newsRecipients;
    platform::TStringList unknown;
    // A copy of the list, because delivery clears and restores the message's own recipients while
    // this loop runs.
    std::vector<std::string> work;
    for (int i = 0; i < recipients.GetCount(); ++i)
        work.push_back(recipients.Get(i));
    for (const std::string& recipient : work) {
        // Asked between recipients, so that a delivery in progress is completed first.
        if (RoutingStopRequested()) {
            LogRouter("Router: " + message.GetLogText() + " was stopped part way by the shut-down");
            // Returns before bounces, newsgroups and the outbox, so the addresses collected so far
            // are neither handled nor listed as failed. The flag tells the caller that an empty
            // failure list does not mean the message is done.
            result.interrupted = true;
            return result;
        }
        if (!storage::IsLocalDomain(storage::GetAddressHost(recipient))) {
            remote.Add(recipient);
            continue;
        }
        const std::string user = storage::GetAddressUser(recipient);
        // A mailslot is looked up before newsgroups, so when a name fits both, the mailslot gets
        // the message.
        if (auto slot = config->FindMailslot(user)) {
            TMailslotHold hold(*config, slot);
            try {
                DeliverToMailslot(*config, *slot, message, depth, recipient, result);
            } catch (const std::exception& e) {
                LogError("Failed to deliver message " + message.GetLogText() + " for " + user +
                         " (" + e.what() + ")");
                result.Fail(recipient);
            }
            continue;
        }
        if (config->IsMailToNewsAddress(recipient)) {
            news.Add(user);
            newsRecipients.Add(recipient);
        } else
            unknown.Add(recipient);
    }

    // Unknown local recipients: the configured policy; what it leaves goes out.
    if (unknown.GetCount() > 0 && !MailScripting().RunAutoScripts(kScriptMessageBounce, message)) {
        try {
            result.Merge(HandleUnknownRecipients(unknown, message, depth));
        } catch (const std::exception& e) {
            LogError("Failed to handle unknown recipients of " + message.GetLogText() + " (" +
                     e.what() + ")");
            result.Fail(unknown);
            // These recipients are already marked as failed. Left in the list, they would also be
            // put into the outbox below.
            unknown.Clear();
        }
        for (int i = 0; i < unknown.GetCount(); ++i)
            remote.Add(unknown.Get(i));
    }

    // Local newsgroups.
    if (news.GetCount() > 0 && !RouteNewsArticle(message, news))
        result.Fail(newsRecipients);

    // Remote hosts: the outbox.
    if (remote.GetCount() > 0 && !MailScripting().RunAutoScripts(kScriptOutboundDelivery, message))
        PutIntoOutbox(message, remote, result);
    return result;
}

} // namespace vorlix::mail
