// mailserver.cpp - the mail server's commands and the news server's postings.
#include "mail/mailserver.h"

#include "mail/localdelivery.h"
#include "mail/mlist.h"
#include "mail/pop3rec.h"
#include "mail/sendtemplate.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/services.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::mail {

using storage::TConfig;
using storage::TConfigMailslot;
using storage::TMailMessage;

namespace {

// Plain ASCII ranges, independent of the locale: bytes of 0x80 and above are not alphanumeric
// here, so TrimCommandLine also strips leading accented or multi-byte characters.
bool IsAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A mailslot of the server's configuration, handed back when the holder goes.
class THeldMailslot {
public:
    // An empty name is never looked up and gives an empty holder, which a command line without a
    // target relies on.
    THeldMailslot(TConfig& config, std::string_view name)
        : m_config(config), m_slot(name.empty() ? nullptr : config.FindMailslot(name)) {}
    ~THeldMailslot() {
        if (m_slot)
            m_config.ReleaseMailslot(m_slot);
    }
    // Copying is forbidden because a second holder would release the same mailslot twice.
    THeldMailslot(const THeldMailslot&) = delete;
    THeldMailslot& operator=(const THeldMailslot&) = delete;

    TConfigMailslot* get() const { return m_slot.get(); }
    explicit operator bool() const { return m_slot != nullptr; }

private:
    TConfig& m_config;
    std::shared_ptr<TConfigMailslot> m_slot;
};

// The address a reply to the message goes to; empty when none may be sent: the message is a
// bounce (no envelope sender) or names no reply address.
std::string ReplyAddressFor(const TMailMessage& message) {
    // The null sender is checked before the reply address, so a bounce gets no answer even when
    // its header names one; answering bounces could start a mail loop.
    if (storage::Trim(message.GetSender()).empty())
        return {};
    const std::string address = storage::Trim(message.GetReplyAddress());
    if (address.empty() || storage::Trim(storage::GetAddressUser(address)).empty())
        return {};
    return address;
}

// The normalised From address of the message (the envelope sender when it has no From).
std::string RequesterOf(const TMailMessage& message) {
    // The From field wins over the envelope sender, so the result is what the message claims about
    // itself. MayFetch therefore asks for the client's address as well. When neither gives an
    // address the result is empty, which callers treat as an unknown requester.
    std::string from =
        storage::ExtractAddress(storage::GetHeaderField("From", &message.GetHeaderLines()));
    if (from.empty())
        from = message.GetSender();
    return storage::Trim(from).empty() ? std::string() : storage::NormaliseAddress(from);
}

// One command line taken apart.
struct TCommandLine {
    std::string word;   // lower-cased
    std::string rest;   // after the word and one character
    std::string target; // the rest's first word, ending at a blank or "+", lower-cased
    std::string after;  // the rest after the target and one character
};

// Takes "word target after" apart without failing on short lines: a missing separator counts as
// the end of the text, and missing parts stay empty. "Subscribe Talk John Doe" gives word
// "subscribe", rest "Talk John Doe", target "talk" and after "John Doe"; "get files+readme" gives
// target "files" and after "readme". Only one separator is skipped, so two blanks after the word
// leave the target empty. rest and after keep their case.
TCommandLine ParseCommandLine(const std::string& line) {
    TCommandLine parsed;
    const std::size_t wordEnd = std::min(line.find(' '), line.size());
    parsed.word = storage::LowerCase(line.substr(0, wordEnd));
    if (wordEnd + 1 < line.size())
        parsed.rest = line.substr(wordEnd + 1);
    const std::size_t targetEnd = std::min(parsed.rest.find_first_of(" +"), parsed.rest.size());
    parsed.target = storage::LowerCase(parsed.rest.substr(0, targetEnd));
    if (targetEnd + 1 < parsed.rest.size())
        parsed.after = parsed.rest.substr(targetEnd + 1);
    return parsed;
}

// The header-only copy of the message that carries a command to a list or an archive: Subject
// "*" + the command, To the object's address, routed to the object alone. A copy that cannot
// be routed is queued again (RouteGeneratedMessage).
void ForwardCommand(const std::string& objectName, const std::string& command,
                    TMailMessage& message, int depth) {
    auto copy = TMailMessage::CreateHeaderCopy(message);
    const std::string address = storage::NormaliseAddress(objectName);
    // The copy starts with the recipients of the original; without clearing them the command would
    // also be routed to everyone the message was addressed to.
    copy->GetRecipients().Clear();
    copy->AddRecipient(address);
    auto& header = copy->GetHeaderLines();
    storage::SetHeaderField("From", "Subject", &header, "*" + command);
    storage::SetHeaderField("From", "To", &header, address);
    // The depth grows by one for each generated message, so commands that lead to further messages
    // keep counting as nested routings.
    RouteGeneratedMessage(*copy, depth + 1);
}

// Answers a command that a mailing list does not know. Nothing is sent when ReplyAddressFor finds
// no address to answer to, as with bounces.
void SendMailServerError(const std::string& listName, const std::string& command,
                         TMailMessage& message, int depth) {
    const std::string to = ReplyAddressFor(message);
    if (to.empty())
        return;
    platform::TStringList variables;
    variables.Add("COMMAND=" + command);
    SendTemplate(kMailServerErrorTemplate, storage::GetAddressUser(listName), &message,
                 storage::mcDeliveryReport, depth + 1, to, "",
                 storage::MessageConfig().GetPostmasterAddress(), kMailServerErrorSubject,
                 variables);
}

// Carries out one command line; true when it counted as a command.
bool RunCommandLine(TConfig& config, const std::string& line, TMailMessage& message, int depth) {
    const TCommandLine parsed = ParseCommandLine(line);
    // The target is looked up before the word is examined, so a line whose second word names an
    // object is handled as a command for that object, even if it begins with FETCH or LIST. The
    // holder keeps the mailslot until the function returns.
    THeldMailslot object(config, parsed.target);
    if (object) {
        std::string name;
        std::int32_t kind = 0;
        {
            // Name and kind are copied so that the mailslot's lock is free again before anything
            // is routed; the router lock has to be taken before a mailslot lock, not after it.
            std::lock_guard lock(object.get()->m_Lock);
            name = object.get()->m_Name;
            kind = object.get()->m_ObjectType;
        }
        // The target drops out, since the copy is addressed to the object: "subscribe talk John"
        // becomes "subscribe John", and ForwardCommand then sends it with the subject "*subscribe
        // John". Without further text the command ends in a blank.
        const std::string command = parsed.word + " " + parsed.after;
        if (kind == TConfigMailslot::kMailingList) {
            // The asterisk is added for the test because that is the form in which the list
            // receives the command.
            if (IsListCommand("*" + command))
                ForwardCommand(name, command, message, depth);
            else
                SendMailServerError(name, command, message, depth);
        } else if (kind == TConfigMailslot::kArchive) {
            // The archive answers its own commands, unknown ones included.
            ForwardCommand(name, command, message, depth);
        }
        // Objects of other kinds, such as mailboxes, get nothing forwarded, but the line still
        // counts as a command and so holds back the general information.
        return true;
    }
    const std::string word = storage::UpperCase(parsed.word);
    if (word == "FETCH") {
        std::string requester;
        std::string reason;
        // Used only for the log text; MarkPOP3MessagesForFetch takes the account from the same
        // rest by itself.
        const std::string account = storage::LowerCase(
            storage::FirstToken(storage::TrimLeft(parsed.rest), storage::TCharSet(" ")));
        if (!MayFetch(message, requester, reason)) {
            runtime::LogEvent(runtime::lcSummary | runtime::lcAlerts, 0,
                              "mailserver: refused FETCH " + parsed.rest + " from " +
                                  (requester.empty() ? std::string("<>") : requester) + " (" +
                                  reason + ")");
            // A refused FETCH counts as a command too. Its outcome goes to the log alone, and the
            // requester gets no mail about it.
            return true;
        }
        // A negative result means that no account could be used; zero or more is the number of
        // messages in the requested ranges, including those that were marked before.
        const int marked = MarkPOP3MessagesForFetch(parsed.rest);
        runtime::LogEvent(runtime::lcSummary, 0,
                          "mailserver: FETCH " + parsed.rest + " by " + requester +
                              (marked < 0 ? std::string(": no POP3 account ") + account
                                          : ": " + std::to_string(marked) +
                                                " message(s) of " + account +
                                                " marked for retrieval"));
        return true;
    }
    // The answer is sent here, and returning true keeps ProcessMailServerMessage from sending it
    // once more at the end.
    if (word == "LIST") {
        SendMailServerInformation(message, depth);
        return true;
    }
    return false;
}

// Whether the relay rule trusts the client: a service admits it with access mode 3.
bool IsTrustedClient(const TConfig& config, const std::string& address) {
    std::vector<std::unique_ptr<storage::TServiceConfig>> smtp;
    // The SMTP services are cloned inside the callback and tested after it, so the access mode can
    // be overwritten below without touching the live configuration.
    config.WithObjects([&smtp](const storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList)
            return;
        for (const auto& service : objects.m_ServiceList->m_Items)
            if (service && service->Kind() == storage::kServiceSMTP)
                smtp.push_back(service->Clone());
    });
    // With no SMTP service configured, a default one is tested, so the answer comes from its
    // default settings instead of being a plain refusal.
    if (smtp.empty())
        smtp.push_back(std::make_unique<storage::TSMTPServiceConfig>());
    for (auto& service : smtp) {
        service->m_AccessMode = 3;
        if (runtime::IsAddressAllowed(*service, address))
            return true;
    }
    return false;
}

// What the information lists; the object is read under its lock.
void CollectObject(TConfigMailslot& slot, const std::string& sender, bool local,
                   platform::TStrings& recipients, platform::TStrings& lists,
                   platform::TStrings& archives, platform::TStrings& members,
                   platform::TStrings& recipientMembers) {
    // Sorts one object into the lists of the information mail. Public objects are shown to
    // everyone, protected ones only to local requesters; anything else is left out, even for its
    // own members.
    TListLock lock(slot);
    const bool visible = slot.m_Visibility == TConfigMailslot::kVisibilityPublic ||
                         (local && slot.m_Visibility == TConfigMailslot::kVisibilityProtected);
    if (!visible)
        return;
    switch (slot.m_ObjectType) {
    case TConfigMailslot::kMailbox:
        recipients.Add(slot.m_Name);
        break;
    case TConfigMailslot::kMailingList: {
        // A list open to subscription by mail is offered as a list. Otherwise it appears among the
        // plain recipients, provided that its default subscriber may send to it.
        if ((slot.m_Options & TConfigMailslot::kMLSubscriptionByMail) != 0)
            lists.Add(slot.m_Name);
        else if (slot.m_DefaultSubscriber.HasFlag(storage::kSfSender))
            recipients.Add(slot.m_Name);
        if (sender.empty())
            break;
        // Membership is reported separately from the entry above: a subscriber with both flags
        // puts the list into members and recipientMembers, one with neither into none of them.
        if (const auto member = slot.FindSubscriber(sender)) {
            if (member->HasFlag(storage::kSfSender))
                members.Add(slot.m_Name);
            if (member->HasFlag(storage::kSfRecipient))
                recipientMembers.Add(slot.m_Name);
        }
        break;
    }
    case TConfigMailslot::kArchive:
        if ((slot.m_Options & TConfigMailslot::kARMembership) == 0)
            archives.Add(slot.m_Name);
        break;
    default:
        break;
    }
}

} // namespace

// Drops leading characters that are not ASCII letters or digits, but keeps at least the last one:
// "> *LIST" becomes "LIST", while "---" becomes "-". The length test comes first, so an empty line
// is returned as it is and the index stays within the text.
std::string TrimCommandLine(std::string line) {
    std::size_t start = 0;
    while (line.size() - start >= 2 && !IsAsciiAlphanumeric(line[start]))
        ++start;
    return line.substr(start);
}

// Tries the subject and then each body line as a command of its own, so one message can carry
// several. Lines that are not commands are passed over silently; only when none counted does the
// sender get the general information.
void ProcessMailServerMessage(TConfigMailslot& /*mailServer*/, TMailMessage& message, int depth) {
    TConfig* config = runtime::ServerConfig();
    if (!config)
        return;
    bool anyCommand = false;
    const auto run = [&](const std::string& raw) {
        const std::string line = TrimCommandLine(raw);
        if (storage::Trim(line).empty())
            return;
        // Exceptions are caught line by line, so a failing command is logged and the following
        // lines are still carried out. The failed line does not count as a command.
        try {
            if (RunCommandLine(*config, line, message, depth))
                anyCommand = true;
        } catch (const std::exception& e) {
            runtime::LogException(e, "ProcessMailServerMessage(" + message.GetLogText() + ")");
        }
    };
    run(storage::GetSubject(&message.GetHeaderLines()));
    const platform::TStrings& body = message.GetBodyLines();
    for (int i = 0; i < body.GetCount(); ++i)
        run(body.Get(i));
    if (!anyCommand)
        SendMailServerInformation(message, depth);
}

// Expects the account name, a blank and the message numbers. Returns -1 without an account,
// configuration or message database, and 0 when the account's store cannot be held or no entry
// lies in the ranges.
int MarkPOP3MessagesForFetch(const std::string& rest) {
    const std::string trimmed = storage::TrimLeft(rest);
    const std::size_t accountEnd = std::min(trimmed.find(' '), trimmed.size());
    const std::string account = storage::LowerCase(trimmed.substr(0, accountEnd));
    const std::string ranges = storage::Trim(trimmed.substr(accountEnd));
    TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (account.empty() || !config || !database)
        return -1;
    const auto found = config->FindPOP3Account(account);
    if (!found)
        return -1;
    std::string accountName;
    {
        // The account object is shared with the configuration, so its name is copied under the
        // configuration's lock.
        std::lock_guard lock(config->Lock());
        accountName = found->m_Account;
    }
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(POP3AccountStore(accountName));
    if (!store)
        return 0;
    std::vector<std::pair<std::string, std::int32_t>> inRange;
    {
        // Entry pointers are used only while the store is locked. The names are copied out, and
        // the marking below works by name after the lock is released.
        platform::TCriticalSectionGuard guard(store->StoreLock());
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            const storage::TAFSDirectoryEntry* entry = store->GetEntry(i);
            if (entry && storage::InNumberRanges(ranges, entry->m_number))
                inRange.emplace_back(entry->m_name, entry->m_attribute);
        }
    }
    for (const auto& entry : inRange) {
        // Read again: a collection run may have changed the word meanwhile.
        const std::int32_t attribute = store->GetFileAttribute(entry.first);
        // The mark is added with OR, so the other bits of the attribute survive, and entries that
        // carry it already are not written again.
        if ((attribute & kPOP3ToRetrieve) == 0)
            store->SetFileAttribute(entry.first, attribute | kPOP3ToRetrieve);
    }
    // The collector reads the marks from the index on disk.
    store->Flush();
    return static_cast<int>(inRange.size());
}

// Gives the client address from a Received line that ends with this host's own "]) by <host>", and
// an empty string for any other form. With host mx, "from a ([ADDR]) by mx" has 21 characters and
// the ending 8, so close is 13; the opening "([" is at 7, and the 4 characters from position 9 are
// "ADDR".
std::string ReceivedClientAddress(const TMailMessage& message) {
    const auto& header = message.GetHeaderLines();
    const int at = storage::FindHeaderField("Received", &header);
    if (at < 0)
        return {};
    const std::string line = storage::TrimRight(header.Get(at));
    const std::string ending = "]) by " + storage::MessageConfig().LocalHost();
    if (line.size() <= ending.size() || !platform::EndsText(line, ending))
        return {};
    const std::size_t close = line.size() - ending.size();
    // Searching backwards from the closing bracket finds the nearest "([", so similar text earlier
    // in the line is not mistaken for the address.
    const std::size_t open = line.rfind("([", close);
    if (open == std::string::npos)
        return {};
    return line.substr(open + 2, close - open - 2);
}

// All three conditions must hold: a local mailbox as requester, a client address in the Received
// line, and an SMTP service that admits that address. The requester is filled in even on refusal,
// possibly empty, because the caller logs it; the reason is set only on refusal.
bool MayFetch(const TMailMessage& message, std::string& requester, std::string& reason) {
    requester = RequesterOf(message);
    if (requester.empty() || !storage::IsLocalMailbox(requester)) {
        reason = "the requester is not a local mailbox";
        return false;
    }
    const std::string client = ReceivedClientAddress(message);
    if (client.empty()) {
        reason = "the message did not come in over SMTP";
        return false;
    }
    TConfig* config = runtime::ServerConfig();
    if (!config || !IsTrustedClient(*config, client)) {
        reason = "the client " + client + " is not trusted";
        return false;
    }
    return true;
}

void SendMailServerInformation(TMailMessage& message, int depth) {
    TConfig* config = runtime::ServerConfig();
    const std::string to = ReplyAddressFor(message);
    if (!config || to.empty())
        return;
    const std::string sender = RequesterOf(message);
    // Decides whether protected objects are listed too. An unknown requester sees the public ones
    // only.
    const bool local = !sender.empty() && storage::IsLocalMailbox(sender);
    platform::TStringList recipients;
    platform::TStringList lists;
    platform::TStringList archives;
    platform::TStringList members;
    platform::TStringList recipientMembers;
    for (const auto& slot : config->Mailslots()) {
        CollectObject(*slot, sender, local, recipients, lists, archives, members,
                      recipientMembers);
        // Each mailslot from the configuration's list has to be handed back, including those that
        // CollectObject left out.
        config->ReleaseMailslot(slot);
    }
    platform::TStringList variables;
    // Each variable is set even when its list is empty, so the template finds all five names.
    variables.Add("RCPTS=" + recipients.CommaText());
    variables.Add("LISTS=" + lists.CommaText());
    variables.Add("ARCHIVES=" + archives.CommaText());
    variables.Add("MEMBERS=" + members.CommaText());
    variables.Add("RCPTMEMBERS=" + recipientMembers.CommaText());
    SendTemplate(kMailServerInfoTemplate, "", &message, storage::mcMailServerResponse,
                 depth + 1, to, "", config->GetPostmasterAddress(), kMailServerInfoSubject,
                 variables);
}

bool ProcessNewsServerMessage(TConfigMailslot& /*newsServer*/, TMailMessage& message,
                              int /*depth*/) {
    TConfig* config = runtime::ServerConfig();
    if (!config)
        return false;
    platform::TStringList groups;
    storage::SplitQuoted(storage::GetHeaderField("Newsgroups", &message.GetHeaderLines()), groups,
                         storage::TCharSet(" ,;"));
    // Posting rights are those of the guest user, whoever sent the message. They are checked on a
    // copy, and without a guest user every group is refused.
    const auto guest = config->GuestUser();
    std::optional<storage::TConfigUser> rights;
    if (guest)
        rights.emplace(config->CopyUser(*guest));
    // Runs from the end so that deleting a refused group does not shift the ones still to be
    // checked.
    for (int i = groups.GetCount() - 1; i >= 0; --i) {
        const std::string group = groups.Get(i);
        if (rights && rights->CanPostNewsgroup(group))
            continue;
        runtime::LogEvent(runtime::lcSummary, 0, storage::FormatText(kNewsServerRefused,
                                                                     group.c_str()));
        groups.Delete(i);
    }
    // When no group is left, whether all were refused or none was named, the message counts as
    // dealt with and nothing is stored.
    if (groups.GetCount() == 0)
        return true;
    const bool written = RouteNewsArticle(message, groups);
    runtime::LogEvent(runtime::lcSummary, 0,
                      storage::FormatText(kNewsServerRouted, message.GetLogText().c_str(),
                                          storage::AbbreviateText(groups.CommaText()).c_str()));
    // False tells the caller that an entry could not be written, so the message is not reported as
    // taken.
    return written;
}

} // namespace vorlix::mail
