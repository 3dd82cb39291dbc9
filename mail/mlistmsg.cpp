// mlistmsg.cpp - the mailing-list engine: postings checked, moderated, rewritten, distributed.
#include "mail/mlistmsg.h"

#include "mail/localdelivery.h"
#include "mail/maintenance.h"
#include "mail/mime.h"
#include "mail/mlist.h"
#include "mail/mlistcheck.h"
#include "mail/sendtemplate.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/datetime.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"

#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::mail {

using storage::TConfigMailslot;
using storage::TMailMessage;
using storage::TSubscriber;

namespace {

// The fields an anonymous copy keeps, exactly.
constexpr const char* kAnonymousFields =
    "MIME-Version, Content-Type, Content-Transfer-Encoding, Sender, Lines, X-Hops, "
    "X-Message-Class, Priority, Subject, Date, To, CC, BCC, References";
// Stands in for an explode cycle below 1; SendListCopy writes it into the list before it divides
// by the cycle.
constexpr int kDefaultExplodeCycle = 20;

// The list's settings as one posting sees them (read under its lock).
struct TListFacts {
    std::string name;
    std::string address; // normalised
    std::string description;
    std::string maintainer; // as stored
    std::string moderator;
    std::string replyTo;
    std::string tagFile;
    std::vector<std::string> tag;
    std::int32_t options = 0;

    // With several bits in option, one of them set is enough; IsCommand relies on this.
    bool Has(std::int32_t option) const { return (options & option) != 0; }
    std::string NormalisedMaintainer() const {
        return storage::Trim(maintainer).empty() ? std::string()
                                                 : storage::NormaliseAddress(maintainer);
    }
    std::string FromText() const { return storage::FormatNamedAddress(address, description); }
};

// Copies the settings in one go under the list's lock, so a posting is handled by one consistent
// set even if the list is edited meanwhile, and the slow steps can run unlocked. The running
// counters are not part of it: Distribute and SendListCopy read those from the list itself.
TListFacts ReadFacts(TConfigMailslot& list) {
    TListFacts facts;
    std::lock_guard lock(list.m_Lock);
    facts.name = list.m_Name;
    facts.address = storage::NormaliseAddress(list.m_Name);
    facts.description = list.m_Description;
    facts.maintainer = list.m_Maintainer;
    facts.moderator = list.m_Moderator;
    facts.replyTo = list.m_ReplyTo;
    facts.tagFile = list.m_TagFile;
    facts.tag.assign(list.m_Tag.begin(), list.m_Tag.end());
    facts.options = list.m_Options;
    return facts;
}

// What became of a posting.
enum class TVerdict { Refused, Moderated, Distributed };

// The posting's addresses (step 3 of the processing).
struct TPoster {
    std::string from;   // first address of From
    std::string poster; // first address of Sender, else From, else the envelope sender
    std::string displayName;
    std::string subject;
    int hops = 0;
};

// The order of the fallbacks matters: poster borrows from first, and from borrows poster only if
// it is still empty. With Sender bob and From ann, poster is bob and from is ann; with neither
// field, both become the envelope sender. Rights are judged by poster, while the acknowledgment
// goes to from.
TPoster ReadPoster(const TMailMessage& message) {
    const auto& header = message.GetHeaderLines();
    TPoster p;
    const std::string fromField = storage::GetHeaderField("FROM", &header);
    p.from = storage::ExtractAddress(fromField);
    p.poster = storage::ExtractAddress(storage::GetHeaderField("SENDER", &header));
    if (p.poster.empty())
        p.poster = p.from;
    if (p.poster.empty())
        p.poster = message.GetSender();
    if (p.from.empty())
        p.from = p.poster;
    p.displayName = storage::ExtractDisplayName(fromField);
    p.subject = storage::GetSubject(&header);
    p.hops = message.GetHopCount();
    return p;
}

// format has to take exactly three strings, in this order: display name, poster address, subject.
void LogPosting(const TListFacts& facts, const TPoster& p, const char* format) {
    runtime::LogNamedEvent(
        runtime::lcMailingLists, facts.name,
        storage::FormatText(format, p.displayName.c_str(), p.poster.c_str(), p.subject.c_str()));
}

// A number drawn for one hold: 16 upper-case hexadecimal digits.
std::string NewHoldNumber() {
    std::uint8_t bytes[8];
    platform::FillRandom(bytes, sizeof bytes);
    return storage::HexText(bytes, sizeof bytes, true);
}

// The approval tokens given out wait in their store until they approve or grow old. Tokens
// are entry names; the entry's description is the list's address.
void KeepApprovalToken(const std::string& listAddress, const std::string& token) {
    // A missing database, store or entry is thrown here, whereas TakeApprovalToken answers false:
    // a copy sent with a token that was not kept could never be approved.
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::runtime_error("no message database is open");
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(kApprovalStore);
    if (!store)
        throw std::runtime_error("the approval store cannot be opened");
    // Old tokens are cleared whenever a new one is kept, so holds that nobody approves do not pile
    // up.
    store->ExpireEntries(storage::Now() - kApprovalDays);
    storage::TAFSFile* file = store->CreateNewFile(token, storage::LowerCase(listAddress), 0);
    if (!file || !store->CloseFile(file))
        throw std::runtime_error("the approval token cannot be kept");
    store->Flush();
}

// Takes the token from the store; false when it is not there (never given out, used, or old).
bool TakeApprovalToken(const std::string& listAddress, const std::string& token) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        return false;
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(kApprovalStore);
    if (!store)
        return false;
    storage::TAFSDirectoryEntry entry;
    // CopyEntry comes first because the entry's fields mean something only after it succeeds. The
    // date is tested although KeepApprovalToken expires old entries: if no posting was held since,
    // an old one can still be there.
    if (!store->CopyEntry(token, entry) ||
        !platform::SameText(entry.m_description, storage::LowerCase(listAddress)) ||
        entry.m_date < storage::Now() - kApprovalDays)
        return false;
    // The result of the deletion is the answer, so a token that cannot be removed from the store
    // does not approve anything.
    const bool taken = store->DeleteFile(token);
    store->Flush();
    return taken;
}

// The token the posting carries is one this server made for it, its body and this list, and
// it has not approved anything yet. Asking uses it up.
bool CarriesApproval(const TMailMessage& message, const std::string& listAddress) {
    const auto& header = message.GetHeaderLines();
    const std::string token = storage::Trim(storage::GetHeaderField(kApprovalField, &header));
    const std::string messageId = storage::Trim(storage::GetHeaderField("Message-ID", &header));
    if (token.empty() || messageId.empty())
        return false;
    try {
        // Rebuilds the token from the message as it arrived and the hold number before the first
        // "-". A changed body or Message-ID, or another list, leads to a different code. A token
        // without "-" is taken whole as the number, and cannot match because the rebuilt one has a
        // "-" after it.
        const std::string made = MakeApprovalToken(
            listAddress, messageId, ApprovalBodyDigest(message), token.substr(0, token.find('-')));
        // A token that does not match returns before the store is touched, so it uses nothing up.
        if (!platform::SameText(token, made))
            return false;
        // Asks with the rebuilt token, not the received one: it has the spelling under which the
        // entry was kept, whatever letter case the message came with.
        if (TakeApprovalToken(listAddress, made))
            return true;
        runtime::LogEvent(runtime::lcMailingLists, 0,
                          "The approval of " + messageId + " for " + listAddress +
                              " was used before or has expired");
        return false;
    } catch (const std::exception& e) {
        // An exception counts as no approval, and Judge goes on to apply the poster's ordinary
        // rights.
        runtime::LogException(e, "ProcessListMessage(" + listAddress + ")");
        return false;
    }
}

void DeleteEveryField(const char* name, platform::TStrings& header) {
    // Repeats until DeleteHeaderField finds no more, because a field can occur several times in a
    // header.
    while (storage::DeleteHeaderField(name, &header)) {
    }
}

// Step 7: the copy for the moderator, with the approval token.
void SendForModeration(const TListFacts& facts, const TPoster& p, TMailMessage& message,
                       int depth) {
    // A list without a moderator holds the posting for its maintainer (the postmaster when
    // that is blank too): a held posting is never sent to nobody.
    std::string moderator =
        storage::Trim(facts.moderator).empty() ? "" : storage::NormaliseAddress(facts.moderator);
    if (moderator.empty())
        moderator = facts.NormalisedMaintainer();
    if (moderator.empty())
        moderator = storage::MessageConfig().GetPostmasterAddress();
    auto copy =
        TMailMessage::CreateReaddressed(p.poster, storage::NormaliseAddress(moderator), message);
    copy->SetMessageClass(storage::mcMailingListMessage);
    auto& header = copy->GetHeaderLines();
    std::string messageId = storage::Trim(storage::GetHeaderField("Message-ID", &header));
    if (messageId.empty()) {
        // The token names the posting by its Message-ID: one without gets one.
        messageId = storage::FormatText("<%s@%s>", message.GetName().c_str(),
                                        storage::MessageConfig().LocalHost().c_str());
        storage::SetHeaderField("Subject", "Message-ID", &header, messageId);
    }
    storage::SetHeaderField("X-Hops", kModerateForField, &header, facts.address);
    // A token the posting arrived with is dropped first, so that the new one is the only one in
    // the copy.
    DeleteEveryField(kApprovalField, header);
    // The digest is taken from the copy, which is what the moderator receives, and the Message-ID
    // is the one ensured above; CarriesApproval has to find both again. The fresh hold number
    // keeps the tokens of two holds of the same posting apart.
    const std::string token =
        MakeApprovalToken(facts.address, messageId, ApprovalBodyDigest(*copy), NewHoldNumber());
    storage::SetHeaderField(kModerateForField, kApprovalField, &header, token);
    // Kept before the copy goes, so that its approval is never refused for being unknown; a
    // token that cannot be kept fails the moderation like a copy that cannot be routed.
    KeepApprovalToken(facts.address, token);
    RouteGeneratedMessage(*copy, depth);
}

// Step 8: the distribution copy, rewritten in the list's name.
std::unique_ptr<TMailMessage> MakeDistributionCopy(const TListFacts& facts, const TPoster& p,
                                                   TMailMessage& message, bool conceal) {
    auto copy = TMailMessage::CreateReaddressed(p.poster, "", message);
    copy->SetMessageClass(storage::mcMailingListMessage);
    auto& header = copy->GetHeaderLines();
    // The list marker and the approval token are for the moderator's exchange with the server and
    // must not reach the members.
    DeleteEveryField(kModerateForField, header);
    DeleteEveryField(kApprovalField, header);
    // Naming the list as Sender is what lets IsLoop recognise this copy if it comes back, since
    // ReadPoster takes Sender before From.
    storage::SetHeaderField("To", "Sender", &header, facts.address);
    storage::SetHeaderField(
        "Sender", "To", &header,
        storage::FormatText("%s <%s>", facts.description.c_str(), facts.address.c_str()));
    const std::string fromValue = storage::GetHeaderField("From", &header);
    const std::string maintainer = facts.NormalisedMaintainer();
    // With a maintainer, failed deliveries of the copy go back there; without one the poster stays
    // the envelope sender.
    if (!maintainer.empty()) {
        copy->SetSender(maintainer);
        storage::SetHeaderField("From", "Errors-To", &header, maintainer);
    }
    // KeepHeaderFields drops what its list does not name, Errors-To and the old Message-ID
    // included. Message-ID and From are therefore set after it, as are List-Id, Precedence and
    // Reply-To further down; set earlier, they would be lost.
    if (facts.Has(TConfigMailslot::kMLAnonymous) || conceal) {
        storage::KeepHeaderFields(kAnonymousFields, &header);
        storage::SetHeaderField("Subject", "Message-ID", &header,
                                storage::FormatText("<%s@%s>", message.GetName().c_str(),
                                                    storage::MessageConfig().LocalHost().c_str()));
        storage::SetHeaderField("To", "From", &header, facts.FromText());
    }
    // Other systems' responders leave list mail alone.
    storage::SetHeaderField("Sender", "List-Id", &header,
                            ListIdValue(facts.name, facts.description));
    storage::SetHeaderField("List-Id", "Precedence", &header, "list");
    // The first option that is set decides. With none of the three, a Reply-To from the posting
    // stays, except in an anonymous copy, where it was dropped above.
    if (facts.Has(TConfigMailslot::kMLReplyToList))
        storage::SetHeaderField("From", "Reply-To", &header, facts.FromText());
    else if (facts.Has(TConfigMailslot::kMLReplyToOther))
        storage::SetHeaderField("From", "Reply-To", &header, facts.replyTo);
    else if (facts.Has(TConfigMailslot::kMLReplyToAuthor))
        storage::SetHeaderField("From", "Reply-To", &header, fromValue);
    // Distribute adds the recipients group by group and needs to start from an empty list.
    copy->GetRecipients().Clear();
    return copy;
}

// The lines of the tag file (nothing when it names no readable file).
std::vector<std::string> ReadTagFile(const std::string& tagFile) {
    std::vector<std::string> lines;
    storage::TAFSDatabase* database = storage::MessageDatabase();
    // A blank name, no open database or a missing file gives no lines, and AppendBodyLines then
    // leaves the body alone.
    if (storage::Trim(tagFile).empty() || !database)
        return lines;
    try {
        const std::string host = database->HostPath(database->ResolvePath(tagFile));
        if (!platform::FileExists(host))
            return lines;
        platform::TMemoryStream stream;
        stream.LoadFromFile(host);
        platform::TStringList text;
        text.SetText(stream.View());
        for (int i = 0; i < text.GetCount(); ++i)
            lines.push_back(text.Get(i));
    } catch (const std::exception& e) {
        runtime::LogException(e, "ReadTagFile(" + tagFile + ")");
        // Lines read before the failure are thrown away, so a posting does not go out with half a
        // tag.
        lines.clear();
    }
    return lines;
}

void AppendBodyLines(TMailMessage& copy, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    platform::TStrings& body = copy.GetBodyLines();
    // The body opens with the empty line that ends the header.
    if (body.GetCount() == 0)
        body.Add("");
    for (const std::string& line : lines)
        body.Add(line);
}

void StoreForDigest(const TListFacts& facts, TMailMessage& copy) {
    // A false result and an exception both end in the log, so the distribution that follows in
    // Post still runs.
    try {
        if (!copy.SaveToStore(std::string(kInboxFolder) + facts.name + "\\", true))
            runtime::LogException("the store refused " + copy.GetLogText(),
                                  "Storing a digest copy for " + facts.name);
    } catch (const std::exception& e) {
        runtime::LogException(e, "Storing a digest copy for " + facts.name);
    }
}

// Step 13: the recipients by the copy's application parts and their sfrecbin, or one of them
// in turn with even distribution.
void Distribute(TConfigMailslot& list, const TListFacts& facts, TMailMessage& copy,
                const platform::TStrings& recipients, int depth) {
    const int count = recipients.GetCount();
    if (count == 0)
        return;
    // The number stored beside each recipient is read as that member's flags.
    const auto receivesBinaries = [&](int i) {
        return (static_cast<std::int32_t>(recipients.GetObject(i)) & storage::kSfRecBin) != 0;
    };
    if (facts.Has(TConfigMailslot::kMLEvenDistribution)) {
        int index = 0;
        {
            TListLock lock(list);
            // The position is shared by all postings of the list, so it is advanced under the
            // lock. At 6 with 4 recipients it becomes 7, and 7 % 4 = 3 picks the last one. The
            // unsigned casts keep the index within 0 to count - 1 even for a negative position.
            ++list.m_DistributionPosition;
            index = static_cast<int>(static_cast<std::uint32_t>(list.m_DistributionPosition) %
                                     static_cast<std::uint32_t>(count));
        }
        if (!receivesBinaries(index) && HasApplicationPart(copy))
            StripApplicationParts(copy);
        copy.AddRecipient(recipients.Get(index));
        SendListCopy(list, copy, depth);
        return;
    }
    // Members who take binaries are served first with the whole copy and the others second,
    // because stripping changes this same object. With A and C taking binaries and B not, A and C
    // share one message and B gets the stripped one. An empty group sends nothing.
    if (HasApplicationPart(copy)) {
        for (int i = 0; i < count; ++i)
            if (receivesBinaries(i))
                copy.AddRecipient(recipients.Get(i));
        if (copy.GetRecipients().GetCount() > 0) {
            // Routing changes the copy: the stripped one starts from what it was.
            auto binary = TMailMessage::CreateCopy(copy);
            SendListCopy(list, *binary, depth);
        }
        StripApplicationParts(copy);
        // The copy still lists the first group, which would otherwise get the posting a second
        // time.
        copy.GetRecipients().Clear();
        for (int i = 0; i < count; ++i)
            if (!receivesBinaries(i))
                copy.AddRecipient(recipients.Get(i));
        if (copy.GetRecipients().GetCount() > 0)
            SendListCopy(list, copy, depth);
        return;
    }
    for (int i = 0; i < count; ++i)
        copy.AddRecipient(recipients.Get(i));
    SendListCopy(list, copy, depth);
}

void SendListNotice(const char* templateName, const TListFacts& facts, TMailMessage* trigger,
                    int hops, const std::string& to, const std::string& subject,
                    const std::vector<std::string>& variables) {
    platform::TStringList lines;
    for (const std::string& line : variables)
        lines.Add(line);
    // The mail comes in the list's name and replies go to the maintainer. A template name missing
    // from the table throws here; the callers wrap this in Notice, which logs it.
    SendTemplate(templateName, facts.name, trigger, ListNotice(templateName).m_MessageClass, hops,
                 to, facts.NormalisedMaintainer(), facts.FromText(), subject, lines);
}

// One posting being processed.
class TPosting {
public:
    // Facts and poster are read once here and serve all later steps. The list and the message are
    // held by reference and must outlive the object.
    TPosting(TConfigMailslot& list, TMailMessage& message, int depth)
        : m_list(list), m_message(message), m_depth(depth), m_facts(ReadFacts(list)),
          m_poster(ReadPoster(message)) {}

    void Run();

private:
    bool IsLoop() const;
    bool IsCommand() const;
    TVerdict Judge();
    void Post();
    void Refuse();
    void Notice(const std::function<void()>& send);

    TConfigMailslot& m_list;
    TMailMessage& m_message;
    int m_depth;
    TListFacts m_facts;
    TPoster m_poster;
    // Set by Judge and used by Post, so Post may run only after a verdict. The shared pointer
    // keeps the record alive even if the member is removed in the meantime.
    std::shared_ptr<TSubscriber> m_record;
    bool m_conceal = false;
};

// Compares three addresses, because the list can show up as the Sender field, as the envelope
// sender or in From alone.
bool TPosting::IsLoop() const {
    const std::string& list = m_facts.address;
    return storage::SameAddress(m_poster.poster, list) ||
           storage::SameAddress(m_message.GetSender(), list) ||
           storage::SameAddress(m_poster.from, list);
}

bool TPosting::IsCommand() const {
    // Either option is enough. The message must also be addressed to the list by name; otherwise a
    // subject that looks like a command is treated as part of a posting.
    return m_facts.Has(TConfigMailslot::kMLSubscriptionByMail |
                       TConfigMailslot::kMLSubscriptionByProxy) &&
           m_message.IsAddressedTo(m_facts.name) && IsListCommand(m_poster.subject);
}

// Step 6, with the approval token in place of the moderator's word.
TVerdict TPosting::Judge() {
    // Done once and before the lock is taken: a successful check deletes the token, so a second
    // call for the same posting would say no.
    const bool approved = CarriesApproval(m_message, m_facts.address);
    const bool application = !approved && HasApplicationPart(m_message);
    TListLock lock(m_list);
    m_record = m_list.FindSubscriber(m_poster.poster);
    bool refused = false;
    // A poster who is not a member is judged by the "?" record, and the message must also match
    // that record's filter. A member found by address is not put through a filter here.
    if (!m_record) {
        m_record = m_list.FindSubscriber("?");
        refused = !m_message.MatchesFilter(m_record->m_Filter);
    }
    // Set before the early return, because Post needs it for approved postings too.
    m_conceal = m_record->HasFlag(storage::kSfConceal);
    // An approval outranks all the tests below and the result of the "?" filter above.
    if (approved)
        return TVerdict::Distributed;
    if (refused || m_record->HasFlag(storage::kSfBarred) || !m_record->HasFlag(storage::kSfSender))
        return TVerdict::Refused;
    // A member who is not moderated and lacks kSfSndBin has plain postings distributed, while one
    // with an application part goes to the moderator. With kSfSndBin both are distributed.
    if (!m_record->HasFlag(storage::kSfModerated) &&
        (m_record->HasFlag(storage::kSfSndBin) || !application))
        return TVerdict::Distributed;
    return TVerdict::Moderated;
}

// A notice's failure is logged; the posting's processing goes on.
void TPosting::Notice(const std::function<void()>& send) {
    try {
        send();
    } catch (const std::exception& e) {
        runtime::LogException(e, "ProcessListMessage(" + m_facts.name + ")");
    }
}

void TPosting::Post() {
    auto copy = MakeDistributionCopy(m_facts, m_poster, m_message, m_conceal);

    platform::TStringList recipients;
    // Without a configuration the recipients stay empty: Distribute then sends nothing and the
    // remaining steps still run.
    if (storage::TConfig* config = runtime::ServerConfig())
        m_list.CollectRecipients(*config, &m_message, recipients, 0);
    // Whoever the posting names in To or Cc or as a sender is taken off, since they have been sent
    // it already or wrote it. The names come from the original message, because the copy's header
    // now speaks for the list.
    platform::TStringList named;
    m_message.GetToCcAddresses(named);
    m_message.GetSenderAddresses(named);
    for (int i = recipients.GetCount() - 1; i >= 0; --i)
        if (IsAddressInList(named, recipients.Get(i)))
            recipients.Delete(i);

    const std::string receiptTo = storage::ExtractAddress(
        storage::GetHeaderField("Return-Receipt-To", &m_message.GetHeaderLines()));
    // The list answers the receipt request itself. With kMLStripDeliveryTicket the field also
    // leaves the copy, so the members' systems are not asked again. The request is read from the
    // original because an anonymous copy no longer has it.
    if (!receiptTo.empty()) {
        Notice([&] { SendDeliveryTicket(receiptTo, m_facts.description, m_message); });
        if (m_facts.Has(TConfigMailslot::kMLStripDeliveryTicket))
            DeleteEveryField("Return-Receipt-To", copy->GetHeaderLines());
    }

    // The tag file comes first, then the list's own tag. Both precede StoreForDigest so that the
    // digest copy carries them as well.
    if (m_facts.Has(TConfigMailslot::kMLAddTagFile))
        AppendBodyLines(*copy, ReadTagFile(m_facts.tagFile));
    if (m_facts.Has(TConfigMailslot::kMLAddTag))
        AppendBodyLines(*copy, m_facts.tag);

    // Stored before Distribute, which adds recipients to this same object and may strip its
    // application parts.
    if (m_facts.Has(TConfigMailslot::kMLDigest))
        StoreForDigest(m_facts, *copy);

    Distribute(m_list, m_facts, *copy, recipients, m_depth);

    {
        // For a poster who is not a member this is the "?" record, which so gathers the postings
        // of all such posters.
        TListLock lock(m_list);
        ++m_record->m_Volume;
        m_record->m_PostDate = storage::Now();
    }
    // Goes out after Distribute has returned, and to the From address. With the description
    // "Garden Club" the Subject is "Message received for Garden Club".
    if (m_facts.Has(TConfigMailslot::kMLSendAck))
        Notice([&] {
            SendListNotice("list_acknowledgment", m_facts, copy.get(), m_poster.hops, m_poster.from,
                           ListNotice("list_acknowledgment").m_Subject + m_facts.description,
                           {"LIST=" + m_facts.name,
                            "SENDER=" + storage::NormaliseAddress(m_poster.poster),
                            "RCPT=" + m_poster.from});
        });
    LogPosting(m_facts, m_poster, "%s (%s) sent \"%s\"");
}

void TPosting::Refuse() {
    // Both options together select list_info; otherwise list_refused goes out. The notice is sent
    // to poster, the address whose rights were judged, and not to From.
    const bool info = m_facts.Has(TConfigMailslot::kMLSubscriptionByMail) &&
                      m_facts.Has(TConfigMailslot::kMLSendHelp);
    Notice([&] {
        SendListNotice(
            info ? "list_info" : "list_refused", m_facts, &m_message, m_poster.hops,
            storage::NormaliseAddress(m_poster.poster), m_facts.description,
            {"LIST=" + m_facts.name, "SENDER=" + storage::NormaliseAddress(m_poster.poster)});
    });
    LogPosting(m_facts, m_poster,
               info ? "%s (%s) was not sent information on joining the list (\"%s\")"
                    : "%s (%s) was not permitted to post \"%s\"");
}

void TPosting::Run() {
    // The order of the tests is a rule: a loop is caught before its subject can be read as a
    // command, and a command is carried out before the test for automatic mail.
    if (IsLoop()) {
        SendLoopNotice(m_message, m_facts.address, m_facts.NormalisedMaintainer());
        return;
    }
    if (IsCommand()) {
        ProcessListCommand(m_list, m_message);
    } else if (IsAutoSubmitted(m_message)) {
        // Another system's automatic mail (a responder answering a copy, a report) is never
        // distributed: the maintainer hears of it, as of a loop.
        SendLoopNotice(m_message, m_facts.address, m_facts.NormalisedMaintainer());
        return;
    } else {
        switch (Judge()) {
        case TVerdict::Refused:
            Refuse();
            break;
        case TVerdict::Moderated:
            // An exception from here is not caught in this class. It leaves Run before the log
            // line and MarkChanged and passes through ProcessListMessage to its caller.
            SendForModeration(m_facts, m_poster, m_message, m_depth);
            LogPosting(m_facts, m_poster, "%s (%s) sent \"%s\" (Moderation)");
            break;
        case TVerdict::Distributed:
            Post();
            break;
        }
    }
    // Commands and judged postings arrive here, refused ones included; loops and automatic mail
    // have returned earlier.
    TListLock lock(m_list);
    m_list.MarkChanged();
}

} // namespace

// Hashes the body in a form that survives small changes on the way: blanks and tabs at line ends
// and empty lines before or after the text do not count. The lines "", "Hi  ", "", "Bye", "" are
// hashed as "Hi\n\nBye\n". SendForModeration and CarriesApproval both depend on this form, so
// changing it makes the tokens already given out useless.
std::string ApprovalBodyDigest(const TMailMessage& message) {
    storage::TSha256 hash;
    const platform::TStrings& body = message.GetBodyLines();
    const int count = body.GetCount();
    bool any = false;
    int emptyLines = 0; // held back: they count only when text follows
    for (int i = 0; i < count; ++i) {
        std::string line = body.Get(i);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) {
            emptyLines += any ? 1 : 0;
            continue;
        }
        for (; emptyLines > 0; --emptyLines)
            hash.Update("\n");
        hash.Update(line);
        hash.Update("\n");
        any = true;
    }
    const storage::TSha256Digest digest = hash.Final();
    return storage::HexText(digest.data(), digest.size());
}

std::string MakeApprovalToken(const std::string& listAddress, const std::string& messageId,
                              const std::string& bodyDigest, const std::string& holdNumber) {
    // The number stands openly in the token and also goes into the code, so CarriesApproval can
    // cut it off and rebuild the rest. List address and number are brought to one letter case;
    // messageId is used as given and has to come back unchanged.
    const std::string number = storage::UpperCase(holdNumber);
    return number + "-" +
           storage::KeyedCode(storage::kCodeApprove, storage::LowerCase(listAddress) + "\n" +
                                                         messageId + "\n" + bodyDigest + "\n" +
                                                         number);
}

std::string ListIdValue(const std::string& listName, const std::string& description) {
    // The identifier is a dot-atom: what else a name holds becomes "-".
    std::string id = storage::LowerCase(listName + "." + storage::MessageConfig().LocalHost());
    // "Garden Club" on the host "mx" becomes "garden-club.mx". The cast is needed because isalnum
    // is undefined for negative char values.
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) == std::string_view::npos)
            c = '-';
    std::string phrase;
    // The phrase is put between quotes, so a quote or backslash inside would end or alter it, and
    // characters below 32, line breaks among them, would break the header. If nothing is left, the
    // identifier stands alone.
    for (const char c : description)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 32)
            phrase += c;
    phrase = storage::Trim(phrase);
    return phrase.empty() ? "<" + id + ">" : "\"" + phrase + "\" <" + id + ">";
}

void ProcessListMessage(TConfigMailslot& list, TMailMessage& message, int depth) {
    // Other kinds of mailslot are passed to ForwardToMembers and skip the loop test, the judging
    // and the rewriting done by TPosting.
    if (list.ObjectType() != TConfigMailslot::kMailingList) {
        ForwardToMembers(list, message, depth);
        return;
    }
    TPosting(list, message, depth).Run();
}

// Normally one message goes to all recipients. On a list with kMLExplode, once per cycle each
// recipient gets a message of its own whose return path is the check address, so that a bounce
// tells HandleCheckReturn which member failed. The cycle counts copies, not postings: Distribute
// may call this twice for one posting.
void SendListCopy(TConfigMailslot& list, TMailMessage& copy, int depth) {
    std::string listName;
    bool explode = false;
    {
        // The counter is read and advanced under one lock, so two postings at the same time cannot
        // take the same turn.
        TListLock lock(list);
        listName = list.m_Name;
        if ((list.m_Options & TConfigMailslot::kMLExplode) != 0) {
            if (list.m_ExplodeCycle < 1)
                list.m_ExplodeCycle = kDefaultExplodeCycle;
            const auto counters = static_cast<std::uint32_t>(list.m_ExplodeCounters);
            const std::uint32_t period = static_cast<std::uint32_t>(list.m_ExplodeCycle);
            const std::uint32_t low = counters & 0xFFFFu;
            // With a period of 20 and low at 0 this copy explodes and low becomes 1. Copies at 1
            // to 19 go the normal way; at 20 the next one explodes and 21 % 20 sets low to 1
            // again, so it is every 20th copy. The exploding branch carries the upper 16 bits over
            // unchanged.
            explode = low % period == 0;
            const std::uint32_t next =
                explode ? (counters & 0xFFFF0000u) | ((low + 1) % period) : counters + 1;
            list.m_ExplodeCounters = static_cast<std::int32_t>(next);
        }
    }
    if (!explode) {
        RouteGeneratedMessage(copy, depth);
        return;
    }
    const platform::TStringList& recipients = copy.GetRecipients();
    for (int i = 0; i < recipients.GetCount(); ++i) {
        const std::string recipient = recipients.Get(i);
        // A recipient whose message fails is logged and the loop goes on, so the others still get
        // theirs.
        try {
            auto single = TMailMessage::CreateReaddressed(MakeCheckAddress(listName, recipient),
                                                          recipient, copy);
            storage::QueuePendingMessage(*single);
        } catch (const std::exception& e) {
            runtime::LogException(e, "SendListCopy(" + listName + ", " + recipient + ")");
        }
    }
}

} // namespace vorlix::mail
