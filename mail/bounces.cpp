// bounces.cpp - the bounce policy, stored entries sent as mail, copies kept in a store.
#include "mail/bounces.h"

#include "platform/stream.h"
#include "storage/afs.h"
#include "storage/commalist.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"

#include <stdexcept>
#include <vector>

namespace vorlix::mail {

using namespace storage;

namespace {

// Some mailslot's file name is the one this name would get ("." and "_" give the same).
bool MailslotSafeNameTaken(const std::string& name) {
    // Both sides are compared in their file-name form and lower case, so two names that differ
    // only in case, or only in characters that form replaces, count as the same mailbox.
    const std::string wanted = LowerCase(SafeFileName(name));
    std::vector<std::string> names;
    MessageConfig().GetMailslotNames(names);
    for (const std::string& existing : names)
        if (LowerCase(SafeFileName(existing)) == wanted)
            return true;
    // The name itself is asked for last, so it also counts as taken when the configuration knows
    // it in a way the list above did not show.
    return MessageConfig().MailslotExists(name);
}

// Builds a failure report for the given recipients and queues it. The text comes from the "bounce"
// template when that expands, otherwise from two fixed lines, so a report goes out either way.
void SendDeliveryReport(const platform::TStrings& recipients, TMailMessage& message, int depth) {
    TMessageConfig& config = MessageConfig();
    TMailMessage report;
    report.SetSender("postmaster@" + config.LocalHost());
    // A bounce (empty envelope sender) is never answered: the report goes to the postmaster.
    const std::string sender = Trim(message.GetSender());
    report.AddRecipient(sender.empty() ? NormaliseAddress("postmaster") : message.GetSender());
    const std::string postmaster = config.GetPostmasterAddress();
    report.AddLine("Sender: " + postmaster);
    report.AddLine("From: " + postmaster);
    // The visible To repeats the From field of the original message, while the envelope recipient
    // above comes from its envelope sender; the two can differ.
    report.AddLine("To: " + GetHeaderField("From", &message.GetHeaderLines()));
    report.AddLine("Subject: Delivery Report (Failure)");
    report.AddLine("Date: " + InternetDateNow());
    // The routing depth travels in the header, because the report leaves through the queue and not
    // through a routing call that would take the depth as an argument.
    report.AddLine("X-Hops: " + std::to_string(depth));
    // The empty line ends the header; every line added after it belongs to the body.
    report.AddLine("");
    const std::string recipientText = CommaListText(recipients);
    platform::TStringList variables;
    variables.Add("RECIPIENT=" + recipientText);
    platform::TStringList body;
    if (MailServices().ExpandTemplate("bounce", &message, variables, body)) {
        for (int i = 0; i < body.GetCount(); ++i)
            report.AddLine(body.Get(i));
    } else {
        // No template engine: say the least a sender needs to know.
        report.AddLine("Your message could not be delivered to these recipients:");
        report.AddLine(recipientText);
    }
    QueuePendingMessage(report);
}

// Routes a copy of the message to the recipients; those that did not get it.
std::vector<std::string> RouteCopyTo(TMailMessage& message,
                                     const std::vector<std::string>& recipients, int depth) {
    // The recipients are replaced on a copy, so the caller's message keeps its own list and can be
    // routed again for someone else.
    auto copy = TMailMessage::CreateCopy(message);
    copy->GetRecipients().Clear();
    for (const std::string& recipient : recipients)
        copy->AddRecipient(recipient);
    return MailServices().RouteMailMessage(*copy, depth);
}

} // namespace

// Each case deals with the whole list and then reaches the Clear at the end. Failures are gathered
// in the result under the original addresses, not under the ones the copies were sent to.
TDeliveryResult HandleUnknownRecipients(platform::TStrings& list, TMailMessage& message,
                                        int depth) {
    TDeliveryResult result;
    TMessageConfig& config = MessageConfig();
    const int option = config.BounceOption();
    switch (option) {
    case 0:
    case 6:
        SendDeliveryReport(list, message, depth);
        break;
    case 4: {
        platform::TStringList refused;
        bool created = false;
        for (int i = 0; i < list.GetCount(); ++i) {
            const std::string address = list.Get(i);
            const std::string user = GetAddressUser(address);
            // The tests run from left to right and stop at the first that refuses, so
            // CreateMailbox is tried only for a permitted name that clashes with no existing one.
            if (!IsCreatableMailboxName(user) || MailslotSafeNameTaken(user) ||
                !config.CreateMailbox(user, config.NewMailboxTemplate())) {
                refused.Add(address);
                continue;
            }
            created = true;
            // The mailbox exists now: routing this recipient again reaches it.
            if (!RouteCopyTo(message, {address}, depth).empty())
                result.Fail(address);
            MessageLogEvent(kStorageLogMailRouters, "Bounce: Mailbox created for " + address);
        }
        // One save covers all the mailboxes the loop created; when every recipient was refused the
        // configuration is not written.
        if (created)
            config.SaveConfiguration();
        // Only the refused addresses are reported to the sender. A recipient whose new mailbox
        // could not be reached is named in the result instead.
        if (refused.GetCount() > 0)
            SendDeliveryReport(refused, message, depth);
        break;
    }
    case 1:
    case 2: {
        // One copy to a single target stands for the whole list, so when it cannot be routed every
        // recipient counts as failed.
        const std::string target = option == 1 ? config.BounceUser() : config.BounceSite();
        // Routing the recipients again forwards them again.
        if (!RouteCopyTo(message, {target}, depth).empty())
            result.Fail(list);
        MessageLogEvent(kStorageLogMailRouters, "Bounce: Forwarded mail for " +
                                                    AbbreviateText(CommaListText(list)) + " to " +
                                                    target);
        break;
    }
    case 3: {
        const std::string site = config.BounceSite();
        std::vector<std::string> addresses;
        for (int i = 0; i < list.GetCount(); ++i)
            addresses.push_back(GetAddressUser(list.Get(i)) + "@" + site);
        const std::vector<std::string> failed = RouteCopyTo(message, addresses, depth);
        // Failures come back as re-addressed names and are traced to the original by index. Two
        // recipients with the same user part share one new address, so both are marked when it
        // fails.
        for (std::size_t i = 0; i < addresses.size(); ++i)
            for (const std::string& address : failed)
                if (SameAddress(address, addresses[i]))
                    result.Fail(list.Get(static_cast<int>(i)));
        MessageLogEvent(kStorageLogMailRouters,
                        "Bounce: Re-addressed mail for " + AbbreviateText(CommaListText(list)) +
                            " to " + (addresses.empty() ? std::string() : addresses.front()));
        break;
    }
    // Returning here skips the Clear below, which leaves the recipients in the list for the caller
    // to deal with.
    default:
        return result;
    }
    // The list is emptied even when some copies failed; from here on only the result names those
    // recipients.
    list.Clear();
    return result;
}

namespace {

// The volume store named by the folder part of a store path ("folder\entry", split after its
// last "\"), open while the holder lives; no store when there is no database or it cannot be
// opened.
struct TStoreOfPath {
    explicit TStoreOfPath(const std::string& path)
        : folder(ExtractFolderPart(path)), entry(path.substr(folder.size())) {
        if (TAFSDatabase* database = MessageDatabase())
            store = database->HoldVolumeDirectory(folder);
    }
    // The folder must stay declared before the entry: members are initialised in this order, and
    // the entry is cut from the path by the folder's length. "mail\inbox\news\readme" gives
    // "mail\inbox\news\" and "readme".
    std::string folder;
    std::string entry;
    TAFSStoreGuard store;
};

} // namespace

// An empty result means that no recipient failed, which includes the case where there was nothing
// to send.
TDeliveryResult SendFileAsMessage(const std::string& sender, const std::string& recipient,
                                  const std::string& path, int depth) {
    TStoreOfPath hold(path);
    if (!hold.store)
        return {};
    TAFSFileGuard file(hold.store.get(), hold.store->OpenFile(hold.entry));
    if (!file || file->Size() == 0)
        return {};
    auto message = TMailMessage::CreateFromFile(*file.get(), true);
    // The message is in memory now, so the entry is closed before routing starts; the store itself
    // stays held until the function returns.
    file.Close();
    message->SetSender(sender);
    message->GetRecipients().Clear();
    message->AddRecipient(recipient);
    // The second name is the field that is set: To gets the recipient here, and Date gets the
    // current time below.
    SetHeaderField("From", "To", &message->GetHeaderLines(), recipient);
    SetHeaderField("Subject", "Date", &message->GetHeaderLines(), InternetDateNow());
    TDeliveryResult result;
    for (const std::string& failed : MailServices().RouteMailMessage(*message, depth))
        result.Fail(failed);
    return result;
}

void StoreMessageAs(TMailMessage& message, const std::string& path, bool /*flag*/) {
    TStoreOfPath hold(path);
    if (!hold.store)
        throw std::runtime_error("the store " + hold.folder + " could not be opened");
    std::string entry = hold.entry;
    const std::size_t hole = entry.find("%s");
    // Only the first "%s" is replaced: "copy-%s" for a message named "A1" becomes "copy-A1".
    if (hole != std::string::npos)
        entry.replace(hole, 2, message.GetName());
    // Alternative names are built from this fixed base, so a repeated clash gives the base with
    // one suffix and never a growing chain of them.
    const std::string base = entry;
    TAFSFile* file = CreateStoreEntry(*hold.store, entry, message.GetIndexDescription(), 0,
                                      [&] { return base + "." + TMailMessage::MakeMessageName(); });
    if (!file)
        throw std::runtime_error("the store " + hold.folder + " refused the entry " + entry);
    try {
        // The Return-Path is set in the caller's own message, not in a copy, and stays there after
        // the call.
        SetReturnPath(&message.GetHeaderLines(), message.GetSender());
        message.SaveToFile(file);
    } catch (...) {
        // A partly written entry is removed before the exception goes on, so the store does not
        // keep half a message.
        DropStoreEntry(*hold.store, file);
        throw;
    }
    // A failed close counts as a failed write, so the caller does not take the copy as kept.
    if (!hold.store->CloseFile(file))
        throw platform::EWriteError();
}

} // namespace vorlix::mail
