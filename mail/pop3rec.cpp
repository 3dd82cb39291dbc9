// pop3rec.cpp - the POP3 collector.
#include "mail/pop3rec.h"

#include "mail/cyclewake.h"
#include "mail/diskspace.h"
#include "mail/pop3ser.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "mail/smtprec.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/dotstuff.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vorlix::mail {

namespace {

using runtime::lcErrors;
using runtime::lcPOP3Collection;
using runtime::lcSummary;

bool IsPositive(std::string_view reply) {
    return !reply.empty() && reply.front() == '+';
}

// The n-th word of a reply or listing line (words separated by blanks).
std::string Word(std::string_view line, int n) {
    return storage::NthToken(line, storage::TCharSet(" \t"), n);
}

std::int64_t ToSize(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.size() > 18)
        return 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An envelope address as a server's "*ENV" reply gives it: trimmed, and none at all when it
// holds a control character (it would break the queue file's envelope lines).
std::string EnvelopeText(std::string_view raw) {
    std::string text = storage::Trim(raw);
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 0x7F)
            return {};
    return text;
}

// The size the LIST reply gave, kept as the description's last field; else the entry's size.
std::int64_t ListedSize(const storage::TAFSDirectoryEntry& entry) {
    const std::size_t bar = entry.m_description.rfind('|');
    const std::int64_t listed = bar == std::string::npos
                                    ? 0
                                    : ToSize(std::string_view(entry.m_description).substr(bar + 1));
    return listed > 0 ? listed : entry.m_size;
}

std::string LocalHostName() {
    return storage::MessageConfig().LocalHost();
}

// The base of a run's deadline, in seconds (0: kSessionMinutes).
std::atomic<std::int64_t> g_sessionBase{0};

std::chrono::seconds SessionBase() {
    const std::int64_t base = g_sessionBase.load();
    return base > 0 ? std::chrono::seconds(base) : std::chrono::minutes(pop3c::kSessionMinutes);
}

// The largest message the server takes; a retrieval that grows past it is given up.
std::int64_t LargestMessage() {
    std::int64_t limit = kDefaultMaximumMessageSize;
    CheckSendLimits(runtime::ServerConfig(), "", limit);
    return limit;
}

// What a retrieval of that announced size may take.
std::chrono::seconds RetrievalAllowance(std::int64_t size) {
    const std::int64_t counted = std::clamp<std::int64_t>(size, 0, kDefaultMaximumMessageSize);
    return std::chrono::seconds(counted / pop3c::kSlowestRate);
}

} // namespace

// ---- the pieces of a run ----------------------------------------------------------------------

std::string POP3AccountStore(std::string_view account) {
    return std::string(kPOP3StoreFolder) + std::string(account) + "\\";
}

TPOP3AccountParts SplitPOP3Account(std::string_view account) {
    TPOP3AccountParts parts;
    const std::string text = storage::Trim(account);
    const std::size_t at = text.rfind('@');
    parts.user = at == std::string::npos ? text : text.substr(0, at);
    std::string host = at == std::string::npos ? std::string() : text.substr(at + 1);
    parts.port = pop3c::kService;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        parts.port = host.substr(colon + 1);
        host.erase(colon);
    }
    parts.host = host;
    return parts;
}

std::string ReceivedRecipient(const platform::TStrings& header) {
    storage::TCharSet separators(" ;<>");
    separators.IncludeRange(0, 31);
    platform::TStringList words;
    storage::SplitAtChars(words, storage::GetHeaderField("Received", &header), separators);
    for (int i = 0; i + 1 < words.GetCount(); ++i) {
        if (!platform::SameText(words.Get(i), "for"))
            continue;
        const std::string next = words.Get(i + 1);
        if (next.find('@') != std::string::npos)
            return next;
    }
    return {};
}

void RouteCollectedRecipients(const storage::TConfigPOP3& account, platform::TStrings& recipients) {
    platform::TStringList routed;
    const auto add = [&routed](const std::string& address) {
        if (!address.empty() && routed.IndexOf(address) < 0)
            routed.Add(address);
    };
    if (!account.m_Routing) {
        for (const std::string& recipient : account.m_Recipients)
            add(storage::Trim(recipient));
    } else {
        for (int i = 0; i < recipients.GetCount(); ++i) {
            const std::string recipient = recipients.Get(i);
            if (account.m_RouteOption == 2 ||
                storage::IsLocalDomain(storage::GetAddressHost(recipient)))
                add(recipient);
            else if (account.m_RouteOption == 1)
                add(storage::GetAddressUser(recipient));
            // Any other option drops a recipient outside the local domains: collected mail is
            // sent on off-site only when the administrator asks for it.
        }
    }
    recipients.Assign(routed);
}

std::string CollectorReceivedLines(std::string_view providerHost, std::string_view localHost,
                                   std::string_view messageName, std::string_view date) {
    return "Received: from " + std::string(providerHost) + " by " + std::string(localHost) +
           " with POP3 (" + platform::kProductName + "/" + platform::VersionText() +
           ")\r\n          id " + std::string(messageName) + "; " + std::string(date) + "\r\n";
}

std::string POP3AliasName(std::string_view key) {
    const storage::TSha256Digest digest = storage::Sha256(key);
    return std::string(key) + pop3c::kPOP3AliasMark + storage::HexText(digest.data(), 4);
}

void SetPOP3SessionBaseForTest(std::chrono::seconds base) {
    g_sessionBase.store(base.count());
}

int MarkPOP3AutoDeletions(const storage::TConfigPOP3& account, storage::TDateTime now) {
    if (!account.m_AutoDelete)
        return 0;
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        return 0;
    storage::TAFSStoreGuard store =
        database->HoldVolumeDirectory(POP3AccountStore(account.m_Account));
    if (!store)
        return 0;
    const storage::TDateTime cutoff = now - account.m_AutoDeleteDays;
    std::vector<std::pair<std::string, std::int32_t>> due;
    {
        platform::TCriticalSectionGuard guard(store->StoreLock());
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            const storage::TAFSDirectoryEntry* entry = store->GetEntry(i);
            if (entry && (entry->m_attribute & kPOP3ToDelete) == 0 && entry->m_date < cutoff)
                due.emplace_back(entry->m_name, entry->m_attribute | kPOP3ToDelete);
        }
    }
    int marked = 0;
    for (const auto& [name, attribute] : due)
        if (store->SetFileAttribute(name, attribute))
            ++marked;
    store->Flush();
    return marked;
}

// ---- the thread ------------------------------------------------------------------------------

TPOP3Receiver::TPOP3Receiver(std::shared_ptr<storage::TConfigPOP3> account)
    : m_account(std::move(account)) {
    if (storage::TConfig* config = runtime::ServerConfig()) {
        std::lock_guard guard(config->Lock());
        m_settings = *m_account;
    } else {
        m_settings = *m_account;
    }
    m_parts = SplitPOP3Account(m_settings.m_Account);
    SetStampsGlobalActivity(true);
    SetSessionName("[POP3] (" + std::to_string(GetSocket()) + ")");
    const storage::TDateTime now = storage::Now();
    m_channel =
        runtime::OpenLogChannel(m_settings.m_Account + " [" + storage::FormatLocalDate(now) + " " +
                                storage::FormatLocalTime(now) + "]");
}

TPOP3Receiver::~TPOP3Receiver() {
    runtime::CloseLogChannel(m_channel);
    if (m_holdsBusy)
        m_account->m_Busy.Set(false);
}

template <typename F> void TPOP3Receiver::ChangeAccount(F&& change) {
    if (storage::TConfig* config = runtime::ServerConfig()) {
        {
            std::lock_guard guard(config->Lock());
            change(*m_account);
        }
        config->MarkChanged();
    } else {
        change(*m_account);
    }
}

void TPOP3Receiver::Execute() {
    const std::string& account = m_settings.m_Account;
    SetStatus(pop3c::kCollectorState, pop3c::kStatusConnecting + account);
    if (!m_account->m_Busy.TrySet()) {
        Disconnect();
        return;
    }
    m_holdsBusy = true;
    m_deadline = platform::NowSteady() + SessionBase();
    ChangeAccount([](storage::TConfigPOP3& a) {
        if (a.m_Frequency < 1)
            a.m_Frequency = pop3c::kDefaultFrequency;
        a.m_LastAttempt = storage::Now();
    });
    try {
        if (ConnectToServer()) {
            if (LogOn()) {
                SetStatus(pop3c::kCollectorState, pop3c::kStatusPrefix + account);
                try {
                    Collect();
                } catch (const std::exception& e) {
                    // The server still hears QUIT: what was deleted after being stored is
                    // committed there.
                    runtime::LogException(e, pop3c::kExceptionPlace);
                }
            }
            // QUIT has the server commit the deletions of what was stored; it goes also past
            // the deadline, unless the connection was left in the middle of a reply.
            m_quitting = true;
            Command("QUIT");
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, pop3c::kExceptionPlace);
    }
    Disconnect();
    m_account->m_Busy.Set(false);
    m_holdsBusy = false;
    WakeCycle();
}

bool TPOP3Receiver::ConnectToServer() {
    platform::TSocketAddress address;
    const bool resolved = ResolveAddress(m_parts.port, m_parts.host, address);
    // A temporary failure of the look-up ends the run without a word: the next run tries again.
    if (!resolved && platform::LastWinSockError() == platform::WSATRY_AGAIN)
        return false;
    bool connected = false;
    if (resolved) {
        RecreateSocket(address.Family());
        SetSessionName("[POP3] (" + std::to_string(GetSocket()) + ")");
        connected = Connect(address);
    }
    runtime::LogEvent(lcSummary, 0,
                      (connected ? pop3c::kLogConnecting : pop3c::kLogFailed) +
                          m_settings.m_Account + pop3c::kLogVia);
    return connected;
}

bool TPOP3Receiver::LogOn() {
    ReadReplyLine(); // the greeting says nothing the run needs
    const bool accepted =
        Command("USER " + m_parts.user) && Command("PASS " + m_settings.m_Password);
    ChangeAccount([accepted](storage::TConfigPOP3& a) { a.m_Error = accepted ? 0 : 1; });
    return accepted;
}

void TPOP3Receiver::Collect() {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        return;
    storage::TAFSStoreGuard store =
        database->HoldVolumeDirectory(POP3AccountStore(m_settings.m_Account));
    if (!store)
        return;

    std::vector<TServerMessage> list;
    if (!ListServer(list)) {
        runtime::LogEvent(lcPOP3Collection, m_channel,
                          "The server's list did not come whole: nothing collected");
        return;
    }
    MatchEntries(*store, list);
    // With only a part of a long listing seen, nothing is forgotten: an entry of a message the
    // run did not see may still be on the server.
    if (!m_listCut || !m_settings.m_LeaveOnServer)
        TidyStore(*store, list);
    if (!m_settings.m_LeaveOnServer)
        for (TServerMessage& message : list)
            message.entry.clear(); // the store starts empty
    for (TServerMessage& message : list) {
        if (!Open())
            break;
        if (message.entry.empty())
            Examine(*store, message);
    }

    // The entries in the store's order, each with its message's number.
    std::unordered_map<std::string, int> numbers;
    for (const TServerMessage& message : list)
        if (!message.entry.empty())
            numbers.emplace(message.entry, message.number);
    std::vector<std::pair<std::string, int>> work;
    {
        platform::TCriticalSectionGuard guard(store->StoreLock());
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            const storage::TAFSDirectoryEntry* entry = store->GetEntry(i);
            if (!entry)
                continue;
            const auto number = numbers.find(entry->m_name);
            if (number != numbers.end())
                work.emplace_back(entry->m_name, number->second);
        }
    }
    for (const auto& [name, number] : work) {
        if (!Open())
            break;
        Work(*store, name, number);
    }

    if (m_filtered > 0 && m_settings.m_SendSummary)
        SendSummary();
    store->SaveIndex();
    store.Reset();
    ChangeAccount([](storage::TConfigPOP3& a) { a.m_LastCollection = storage::Now(); });
}

bool TPOP3Receiver::ListServer(std::vector<TServerMessage>& list) {
    const bool uniqueIds = m_settings.m_LeaveOnServer && Command("UIDL");
    if (!uniqueIds && (!Open() || !Command("LIST")))
        return false;
    std::deque<TServerMessage> kept;
    std::size_t listed = 0;
    std::string line;
    for (;;) {
        const TLine kind = ReadDataLine(line, pop3c::kMaxListLine);
        if (kind == TLine::Closed)
            return false;
        if (kind == TLine::End)
            break;
        const int number = storage::StrToIntDef(Word(line, 1), 0);
        const std::string second = Word(line, 2);
        if (number <= 0 || second.empty())
            continue;
        kept.push_back({uniqueIds ? second : std::to_string(number), number, {}});
        ++listed;
        // The newest mail comes last: a listing too long to keep loses its first messages.
        if (kept.size() > pop3c::kMaxListedMessages)
            kept.pop_front();
    }
    m_listCut = listed > kept.size();
    if (m_listCut)
        runtime::LogEvent(lcPOP3Collection, m_channel,
                          "The server lists " + std::to_string(listed) +
                              " messages: this run looks at the last " +
                              std::to_string(kept.size()));
    list.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return true;
}

void TPOP3Receiver::MatchEntries(storage::TAFSDirectory& store, std::vector<TServerMessage>& list) {
    // Unique ids are exact; one that the listing gives again names its later messages by
    // their place among the messages of that id ("id #2", ...), so that each is collected,
    // and none again when an earlier one leaves the server and the numbers move.
    std::unordered_map<std::string, int> seen;
    for (TServerMessage& message : list) {
        const int place = ++seen[message.key];
        if (place == 1)
            continue;
        const std::string key = message.key + " #" + std::to_string(place);
        runtime::LogEvent(lcPOP3Collection, m_channel,
                          "Message " + std::to_string(message.number) + " repeats the unique id " +
                              message.key + ": it is collected as " + key);
        message.key = key;
    }
    // Entry names ignore letter case, keys do not: a message's entry is the one of its exact
    // key, or of that key's alias.
    storage::TAFSDirectoryEntry entry;
    for (TServerMessage& message : list) {
        if (store.CopyEntry(message.key, entry) && entry.m_name == message.key) {
            message.entry = message.key;
            continue;
        }
        const std::string alias = POP3AliasName(message.key);
        if (store.CopyEntry(alias, entry) && entry.m_name == alias)
            message.entry = alias;
    }
}

void TPOP3Receiver::TidyStore(storage::TAFSDirectory& store,
                              const std::vector<TServerMessage>& list) {
    std::unordered_set<std::string> keep;
    if (m_settings.m_LeaveOnServer)
        for (const TServerMessage& message : list)
            if (!message.entry.empty())
                keep.insert(message.entry);
    std::vector<std::string> names;
    {
        platform::TCriticalSectionGuard guard(store.StoreLock());
        for (int i = 0; i < store.GetEntryCount(); ++i)
            if (const storage::TAFSDirectoryEntry* entry = store.GetEntry(i))
                names.push_back(entry->m_name);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (keep.count(*name))
            continue;
        store.DeleteFile(*name);
    }
    store.Flush();
}

bool TPOP3Receiver::ReadEnvelope(int number, storage::TMailMessage& message) {
    if (!Command("*ENV " + std::to_string(number)))
        return false;
    std::string line;
    std::string sender;
    std::vector<std::string> recipients;
    for (int index = 0;; ++index) {
        const TLine kind = ReadDataLine(line, pop3c::kMaxListLine);
        if (kind == TLine::Closed)
            return false;
        if (kind == TLine::End)
            break;
        if (index == 2)
            sender = EnvelopeText(line);
        else if (index > 2 && recipients.size() < pop3c::kMaxEnvelopeRecipients) {
            const std::string recipient = EnvelopeText(line);
            if (!recipient.empty())
                recipients.push_back(recipient);
        }
    }
    if (message.GetSender().empty())
        message.SetSender(sender);
    message.GetRecipients().Clear();
    for (const std::string& recipient : recipients)
        message.AddRecipient(recipient);
    return true;
}

void TPOP3Receiver::FindRecipients(storage::TMailMessage& message) {
    if (message.GetRecipients().GetCount() > 0)
        return;
    const auto& header = message.GetHeaderLines();
    if (m_settings.m_RecipientOption == 0) {
        for (const std::string& field : m_settings.m_RcptFields) {
            const std::string value = storage::GetHeaderField(field, &header);
            if (!value.empty())
                storage::ExtractAddresses(value, message.GetRecipients());
        }
    } else if (m_settings.m_RecipientOption == 2) {
        const std::string recipient = ReceivedRecipient(header);
        if (!recipient.empty())
            message.AddRecipient(recipient);
    }
}

void TPOP3Receiver::Examine(storage::TAFSDirectory& store, TServerMessage& message) {
    ExtendDeadline(std::chrono::seconds(pop3c::kExamineSeconds));
    const std::string number = std::to_string(message.number);
    std::int64_t size = 0;
    if (Command("LIST " + number))
        size = ToSize(Word(m_reply, 3));
    auto head = std::make_unique<storage::TMailMessage>();
    if (m_settings.m_RecipientOption == 1)
        ReadEnvelope(message.number, *head);
    // A refused TOP leaves no entry: the message is looked at again next run.
    if (!Open() || !Command("TOP " + number + " " + std::to_string(pop3c::kHeadBodyLines)))
        return;
    std::string line;
    std::size_t kept = 0;
    for (;;) {
        const TLine kind = ReadDataLine(line, pop3c::kMaxHeadBytes);
        if (kind == TLine::Closed)
            return;
        if (kind == TLine::End)
            break;
        // What passes the cap is read and dropped: the head only finds the envelope and
        // feeds the filter.
        if (kept + line.size() > pop3c::kMaxHeadBytes)
            continue;
        kept += line.size() + 2;
        head->AddLine(line);
    }
    FindRecipients(*head);
    if (head->GetSender().empty()) {
        const auto& header = head->GetHeaderLines();
        for (const char* field : {"Return-Path", "From", "Sender"}) {
            const std::string value = storage::GetHeaderField(field, &header);
            if (!value.empty()) {
                head->SetSender(storage::ExtractAddress(value));
                break;
            }
        }
    }

    bool barred = false;
    if (storage::TConfig* config = runtime::ServerConfig()) {
        barred = config->IsSenderBarred(head->GetSender());
        const auto& recipients = head->GetRecipients();
        for (int i = 0; !barred && i < recipients.GetCount(); ++i)
            barred = config->IsRecipientBarred(recipients.Get(i));
    }
    std::int32_t base = m_settings.m_LeaveOnServer ? 0 : kPOP3ToDelete;
    const bool filtered =
        barred || (m_settings.m_EnableFilter &&
                   ((m_settings.m_FilterSize != 0 && m_settings.m_FilterSize < size) ||
                    !head->MatchesFilter(m_settings.m_Filter)));
    std::int32_t attribute = base | kPOP3ToRetrieve;
    if (filtered) {
        if (m_settings.m_DeleteUnwantedMail)
            base = kPOP3ToDelete;
        ++m_filtered;
        attribute = base;
    }

    const std::string description = head->GetIndexDescription() + "|" + std::to_string(size);
    // The plain name may belong to an id that differs only in letter case.
    const std::string name =
        store.FileExists(message.key) ? POP3AliasName(message.key) : message.key;
    storage::TAFSFile* file = store.CreateNewFile(name, description, attribute);
    if (!file) {
        runtime::LogEvent(lcErrors, m_channel, "Could not record message " + message.key);
        return;
    }
    try {
        head->SaveToFile(file);
    } catch (const std::exception& e) {
        storage::DropStoreEntry(store, file);
        runtime::LogEvent(lcErrors, m_channel,
                          "Could not record message " + message.key + " (" + e.what() + ")");
        return;
    }
    if (!store.CloseFile(file)) {
        runtime::LogEvent(lcErrors, m_channel, "Could not record message " + message.key);
        return;
    }
    message.entry = name;
}

void TPOP3Receiver::SetAttribute(storage::TAFSDirectory& store, const std::string& name,
                                 std::int32_t attribute) {
    store.SetFileAttribute(name, attribute);
    // With mail left on the server, on disk at once: a run that dies later never fetches this
    // message again. Without, the next run starts from an empty store whatever this one
    // recorded (and the server deletes only at QUIT), so the record waits for the run's end.
    if (m_settings.m_LeaveOnServer)
        store.Flush();
}

void TPOP3Receiver::Work(storage::TAFSDirectory& store, const std::string& name, int number) {
    storage::TAFSDirectoryEntry entry;
    if (!store.CopyEntry(name, entry))
        return;
    std::int32_t attribute = entry.m_attribute;
    const std::string deleteCommand = "DELE " + std::to_string(number);
    std::unique_ptr<storage::TMailMessage> head;
    // A size announced beyond what the server takes is a lie or a message given up anyway:
    // it asks no more room than that.
    if ((attribute & kPOP3ToRetrieve) != 0 &&
        CheckDiskSpace(std::min(ListedSize(entry), LargestMessage()))) {
        head = storage::LoadMessageFromDirectory(store, name, true);
        const TRetrieval got =
            head ? Retrieve(number, *head, ListedSize(entry)) : TRetrieval::Failed;
        if (got == TRetrieval::Stored) {
            attribute = (attribute & ~(kPOP3ToRetrieve | kPOP3Retrieved)) | kPOP3Retrieved;
            if (!m_settings.m_LeaveOnServer) {
                Command(deleteCommand);
                attribute = (attribute & ~(kPOP3ToDelete | kPOP3Deleted)) | kPOP3Deleted;
            }
            SetAttribute(store, name, attribute);
        } else if (got == TRetrieval::TooLarge) {
            // Left alone on the server, as a message filtered by size is.
            attribute &= ~(kPOP3ToRetrieve | kPOP3ToDelete);
            SetAttribute(store, name, attribute);
        }
    }
    if (!Open())
        return;
    // A message still waiting to be retrieved (no disk space, a failed write) stays on the
    // server whatever else it is marked for: it is deleted once it is stored.
    if ((attribute & kPOP3ToDelete) != 0 && (attribute & kPOP3ToRetrieve) == 0 &&
        Command(deleteCommand)) {
        attribute = (attribute & ~kPOP3ToDelete) | kPOP3Deleted;
        SetAttribute(store, name, attribute);
        if (!m_settings.m_LeaveOnServer && m_settings.m_SendMessage &&
            (attribute & kPOP3Retrieved) == 0) {
            if (!head)
                head = storage::LoadMessageFromDirectory(store, name, true);
            if (head)
                SendDeletedNotice(*head);
        }
    }
}

TPOP3Receiver::TRetrieval TPOP3Receiver::Retrieve(int number, storage::TMailMessage& head,
                                                  std::int64_t listedSize) {
    // The envelope comes from the head read before: the message itself goes to disk as it
    // arrives, so nothing of it is looked at.
    if (head.GetRecipients().GetCount() == 0 && m_settings.m_RecipientOption == 1)
        ReadEnvelope(number, head);
    FindRecipients(head);
    platform::TStringList recipients;
    recipients.SetCaseSensitive(true);
    recipients.Assign(head.GetRecipients());
    RouteCollectedRecipients(m_settings, recipients);
    std::string sender = head.GetSender();
    if (sender.empty()) {
        const auto& header = head.GetHeaderLines();
        for (const char* field : {"From", "Sender"}) {
            const std::string value = storage::GetHeaderField(field, &header);
            if (!value.empty()) {
                sender = storage::ExtractAddress(value);
                break;
            }
        }
    }

    const std::string name = storage::TMailMessage::MakeMessageName();
    storage::TQueueFileWriter writer;
    try {
        writer.Create(name);
    } catch (const std::exception& e) {
        runtime::LogEvent(lcErrors, m_channel,
                          "Could not open a queue file for message " + std::to_string(number) +
                              " (" + e.what() + ")");
        return TRetrieval::Failed;
    }
    ExtendDeadline(RetrievalAllowance(listedSize));
    if (!Open() || !Command("RETR " + std::to_string(number)))
        return TRetrieval::Failed;
    const std::int64_t limit = LargestMessage();
    std::int64_t bytes = 0;
    writer.AppendSender(sender);
    for (int i = 0; i < recipients.GetCount(); ++i)
        writer.AppendRecipient(recipients.Get(i));

    // The message streams to the file piece by piece, each line whole as it was meant. The
    // trace lines go first, or after a first line that is the Return-Path field.
    const std::string traceLines =
        CollectorReceivedLines(m_parts.host, LocalHostName(), name, storage::InternetDateNow());
    enum class TTrace { Waiting, AfterFirstLine, Written } trace = TTrace::Waiting;
    bool lineOpen = false; // the last piece was cut: its line goes on or ends unseen
    const auto endLine = [&] {
        writer.AppendText("\r\n");
        lineOpen = false;
        if (trace == TTrace::AfterFirstLine) {
            writer.AppendText(traceLines);
            trace = TTrace::Written;
        }
    };
    TSMTPPiece piece;
    for (;;) {
        const TLine kind = ReadDataPiece(piece);
        if (kind == TLine::Closed)
            return TRetrieval::Failed;
        if (lineOpen && piece.startsLine)
            endLine();
        if (kind == TLine::End)
            break;
        if (trace == TTrace::Waiting && piece.startsLine) {
            if (platform::StartsText(piece.text, "Return-Path")) {
                trace = TTrace::AfterFirstLine;
            } else {
                writer.AppendText(traceLines);
                trace = TTrace::Written;
            }
        }
        bytes += static_cast<std::int64_t>(piece.consumed);
        if (bytes > limit) {
            runtime::LogEvent(lcPOP3Collection | lcErrors, m_channel,
                              "Message " + std::to_string(number) + " is larger than " +
                                  std::to_string(limit) +
                                  " bytes: it is not collected and stays on the server");
            m_abandoned = true;
            return TRetrieval::TooLarge;
        }
        writer.AppendText(piece.text);
        lineOpen = true;
        if (piece.endsLine)
            endLine();
    }
    if (trace == TTrace::Waiting)
        writer.AppendText(traceLines);
    try {
        writer.Commit();
    } catch (const std::exception& e) {
        runtime::LogEvent(lcErrors, m_channel,
                          "Could not store message " + std::to_string(number) + " (" + e.what() +
                              ")");
        return TRetrieval::Failed;
    }
    return TRetrieval::Stored;
}

void TPOP3Receiver::SendDeletedNotice(storage::TMailMessage& head) {
    platform::TStringList variables;
    variables.Add("ACCOUNT=" + m_settings.m_Account);
    try {
        SendTemplate(pop3c::kDeletedTemplate, m_parts.user, &head, storage::mcPOP3Summary, 0,
                     head.GetSender(), std::string(), storage::NormaliseAddress("Postmaster"),
                     pop3c::kDeletedSubject, variables);
    } catch (const std::exception& e) {
        runtime::LogException(e, pop3c::kExceptionPlace);
    }
}

void TPOP3Receiver::SendSummary() {
    platform::TStringList variables;
    variables.Add("ACCOUNT=" + m_settings.m_Account);
    try {
        SendTemplate(pop3c::kSummaryTemplate, m_parts.user, nullptr, storage::mcPOP3Summary, 0,
                     m_settings.m_SummaryTo, storage::NormaliseAddress("mailserver"),
                     storage::FormatNamedAddress("mailserver", "Mail Server"),
                     pop3c::kSummarySubject, variables);
    } catch (const std::exception& e) {
        runtime::LogException(e, pop3c::kExceptionPlace);
    }
}

// ---- the wire --------------------------------------------------------------------------------

bool TPOP3Receiver::Command(const std::string& line) {
    m_reply.clear();
    if (Open() && WriteLine(line))
        m_reply = ReadReplyLine();
    const std::string logged = platform::StartsText(line, "PASS") ? pop3::kMaskedPass : line;
    runtime::LogEvent(lcPOP3Collection, m_channel, logged + "  --->  " + m_reply);
    return IsPositive(m_reply);
}

bool TPOP3Receiver::Open() {
    if (IsClosed() || IsAborted() || m_abandoned)
        return false;
    if (!m_pastDeadline && platform::NowSteady() > m_deadline) {
        m_pastDeadline = true;
        runtime::LogEvent(lcPOP3Collection | lcErrors, m_channel,
                          "The run passed its deadline: it ends here, keeping what it stored");
    }
    return !m_pastDeadline || m_quitting;
}

bool TPOP3Receiver::FillInput() {
    if (!Open()) {
        // A reply left unread: the connection is good for nothing more, not even QUIT.
        if (m_pastDeadline)
            m_abandoned = true;
        return false;
    }
    return FeedFromSocket(*this, m_reader);
}

std::string TPOP3Receiver::ReadReplyLine() {
    std::string first;
    bool any = false;
    TSMTPPiece piece;
    for (;;) {
        if (!m_reader.Next(TSMTPReadMode::Command, piece)) {
            if (FillInput())
                continue;
            // A reply cut off by the closing of the connection counts as it came.
            if (!any && m_reader.TakeRest(TSMTPReadMode::Command, piece))
                first = std::move(piece.text);
            return first;
        }
        // The rest of an overlong reply line is read and dropped.
        if (!any) {
            first = std::move(piece.text);
            any = true;
        }
        if (piece.endsLine)
            return first;
    }
}

TPOP3Receiver::TLine TPOP3Receiver::ReadDataPiece(TSMTPPiece& piece) {
    if (m_held) {
        const TLine kind = m_held->first;
        piece = std::move(m_held->second);
        m_held.reset();
        return kind;
    }
    while (!m_reader.Next(TSMTPReadMode::Data, piece))
        if (!FillInput())
            return TLine::Closed;
    if (piece.startsLine) {
        if (piece.endsLine && storage::IsDotTerminator(piece.text))
            return TLine::End;
        piece.text = std::string(storage::DotUnstuffLine(piece.text));
    }
    return TLine::Text;
}

TPOP3Receiver::TLine TPOP3Receiver::ReadDataLine(std::string& line, std::size_t cap) {
    line.clear();
    bool open = false;
    TSMTPPiece piece;
    for (;;) {
        const TLine kind = ReadDataPiece(piece);
        // A line cut at its length ends where the next line starts: that piece waits.
        if (open && piece.startsLine && kind != TLine::Closed) {
            m_held.emplace(kind, std::move(piece));
            return TLine::Text;
        }
        if (kind != TLine::Text)
            return kind;
        open = true;
        if (line.size() < cap)
            line.append(piece.text, 0, std::min(piece.text.size(), cap - line.size()));
        if (piece.endsLine)
            return TLine::Text;
    }
}

std::uint64_t StartPOP3Receiver(std::shared_ptr<storage::TConfigPOP3> account) {
    return runtime::StartSocketThread<TPOP3Receiver>(std::move(account));
}

} // namespace vorlix::mail
