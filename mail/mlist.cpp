// mlist.cpp - the mailing-list commands.
#include "mail/mlist.h"

#include "mail/localdelivery.h"
#include "mail/mlistcheck.h"
#include "mail/sendtemplate.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlix::mail {

using storage::TConfigMailslot;
using storage::TMailMessage;
using storage::TSubscriber;

namespace {

// SplitCommandWords, IsListCommand and ReadRequest split with this same set. If they differed, a
// Subject accepted as a command could be read as other words.
constexpr const char* kWordSeparators = " ,";
// Either character ends an option's key, so "NAME=x" and "NAME:x" set the same field.
constexpr const char* kOptionSeparators = ":=";
constexpr const char* kMasked = "*****";

// Several spellings may share one code, as DIGEST2 and DIGESTMD do, so the rest of the code sees
// the meaning and not the word. A command's code carries kListCommandBit and an option's
// kListOptionBit, which lets a lookup result be classed with one mask.
void BuildVocabulary(storage::TVocabulary& vocabulary) {
    const std::pair<const char*, int> words[] = {
        {"*INFO", kCmdInfo},
        {"*MEMBERS", kCmdMembers},
        {"*STAT", kCmdStatus},
        {"*STATUS", kCmdStatus},
        {"*SET", kCmdSet},
        {"*SUBSCRIBE", kCmdSubscribe},
        {"*UNSUBSCRIBE", kCmdUnsubscribe},
        {"*HELP", kCmdHelp},
        {"*SUSPEND", kCmdSuspend},
        {"*RESUME", kCmdResume},
        {"*WELCOME", kCmdWelcome},
        {"*GOODBYE", kCmdGoodbye},
        {"*ADDHELP", kCmdAddHelp},
        {"*ACK", kCmdAck},
        {"SUBSCRIBE", kCmdSubscribe},
        {"UNSUBSCRIBE", kCmdUnsubscribe},
        {"DIGEST", kOptDigest},
        {"DIGESTMD", kOptDigestMD},
        {"DIGEST2", kOptDigestMD},
        {"DIGESTTEXT", kOptDigestText},
        {"DIGEST3", kOptDigestText},
        {"NODIGEST", kOptNoDigest},
        {"RECBIN", kOptRecBin},
        {"NORECBIN", kOptNoRecBin},
        {"PUBLIC", kOptPublic},
        {"NOPUBLIC", kOptNoPublic},
        {"CONCEAL", kOptConceal},
        {"NOCONCEAL", kOptNoConceal},
        {"MAIL", kOptMail},
        {"NOMAIL", kOptNoMail},
        {"SEND", kOptSend},
        {"REC", kOptRec},
        {"DETAILS", kOptDetails},
        {"PASSWORD", kOptPassword},
        {"NAME", kOptName},
        {"SNDBIN", kOptSndBin},
        {"NOSNDBIN", kOptNoSndBin},
    };
    for (const auto& [word, code] : words)
        vocabulary.AddWord(word, code);
}

// The colon must be part of the word: it does not separate words, so "Re:" followed directly by
// text is one longer word and does not match.
bool IsReplyPrefix(const std::string& word) {
    return storage::UpperCase(word) == "RE:";
}

// The lookup takes the key alone: "PASSWORD=abc" is looked up as "PASSWORD". A code without the
// option bit, such as a command's, becomes 0, which matches no case in ApplyOptions.
int OptionCode(const std::string& word) {
    const int code = ListCommandVocabulary().Lookup(storage::FirstToken(word, kOptionSeparators));
    return (code & kListOptionBit) != 0 ? code : 0;
}

// The value of an option word ("KEY=value", "KEY:value"); false for the key alone. A word that
// ends in its separator has an empty value.
bool OptionValue(const std::string& word, std::string& value) {
    const storage::TCharSet separators(kOptionSeparators);
    const std::size_t at = word.find_first_of(kOptionSeparators);
    if (at == std::string::npos)
        return false;
    // The search above found a character in the word, so it is not empty and back() is valid.
    value = separators.Contains(word.back()) ? std::string()
                                             : storage::LastToken(word, kOptionSeparators);
    return true;
}

// The proxied name: from a double quote that begins the Subject or follows a blank, to the
// next double quote that ends the Subject or precedes a blank.
std::string ProxiedName(const std::string& subject) {
    // npos marks that no opening quote was found; 0 would not do, since a quote may be the first
    // character.
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < subject.size(); ++i)
        if (subject[i] == '"' && (i == 0 || subject[i - 1] == ' ')) {
            open = i;
            break;
        }
    if (open == std::string::npos)
        return {};
    // For the Subject *SUBSCRIBE "Ann Lee" the opening quote is at 11 and the closing one at 19,
    // so the name is the 19 - 11 - 1 = 7 characters from position 12.
    for (std::size_t i = open + 1; i < subject.size(); ++i)
        if (subject[i] == '"' && (i + 1 == subject.size() || subject[i + 1] == ' '))
            return subject.substr(open + 1, i - open - 1);
    // An opening quote without a closing one gives no name; ReadRequest then uses the proxied
    // address as the name.
    return {};
}

void LogFailure(const std::exception& e, const std::string& place) {
    runtime::LogException(e, place);
}

// The options that set or clear one member flag.
struct TFlagOption {
    // Two option codes and the bit they act on in the member's m_Flags: the first code turns the
    // bit on, the second turns it off.
    int m_Set;
    int m_Clear;
    std::int32_t m_Flag;
};
// Options that need more than one bit switched stay out of this table. The digest options exclude
// one another, and SNDBIN is for administrators: an entry here would be applied before the check
// in ApplyOptions is reached.
constexpr TFlagOption kFlagOptions[] = {
    {kOptRecBin, kOptNoRecBin, storage::kSfRecBin},
    {kOptPublic, kOptNoPublic, storage::kSfPublic},
    {kOptConceal, kOptNoConceal, storage::kSfConceal},
    {kOptMail, kOptNoMail, storage::kSfRecipient},
};

// The result points into the constant table and needs no release. It is null for 0 and for options
// that ApplyOptions handles in its switch.
const TFlagOption* FindFlagOption(int code) {
    for (const TFlagOption& option : kFlagOptions)
        if (code == option.m_Set || code == option.m_Clear)
            return &option;
    return nullptr;
}

// One command message being carried out.
class TListCommand {
public:
    // Both arguments are kept as references, and the actions queued with Later use them too, so
    // they must outlive Run.
    TListCommand(TConfigMailslot& list, TMailMessage& message) : m_list(list), m_message(message) {}

    void Run();

private:
    // ---- the request ----
    void ReadRequest();
    void ReadRecords();
    bool HasWord(const std::string& secret) const;
    bool PasswordResult() const;
    bool ConfirmationResult() const;
    bool ProxyAuthorised() const;
    bool IsProxyForOther() const;
    std::string MaskedSubject() const;

    // ---- the commands (under the locks) ----
    void Dispatch();
    void Subscribe();
    void AddMember();
    void Unsubscribe();
    bool ApplyOptions(TSubscriber& record);
    void SaveAdminTemplate(const char* templateName);
    bool NeedPassword();
    bool NeedProxyAuthority();

    // ---- what is sent once the locks are released ----
    void Reply(const std::string& templateName, const std::string& subject, const std::string& to,
               std::vector<std::string> variables);
    void StatusReply(const char* templateName);
    void Notice(const char* templateName, const std::string& subject, const TSubscriber& member,
                const std::string& proxy);
    void Error(const char* reason);
    // Actions run in the order they were queued, after the locks are gone. They should therefore
    // capture copies of what they need from the list and its records, not read those records
    // later.
    void Later(std::function<void()> action) { m_after.push_back(std::move(action)); }

    TConfigMailslot& m_list;
    TMailMessage& m_message;

    // The list's own facts (read under its lock).
    std::string m_listName;
    std::string m_description;
    std::string m_listAddress;
    std::string m_maintainer;
    std::int32_t m_options = 0;

    std::string m_subject;
    // The pieces keep their offsets in m_subject, which MaskedSubject needs to replace a word in
    // place.
    std::vector<storage::TQuotedPiece> m_pieces; // of the whole Subject
    std::vector<std::string> m_words;            // without a leading "RE:"
    std::string m_requester;
    std::string m_requesterName;
    std::string m_requesterDelivery;
    std::string m_organisation;
    int m_command = 0;
    // Empty unless the command names an address; m_proxyMode is derived from that.
    std::string m_proxied;
    std::string m_proxiedDelivery;
    std::string m_proxiedName;
    bool m_proxyMode = false;
    // The address the command acts on: the proxied one when there is one, otherwise the
    // requester's.
    std::string m_target;
    std::string m_targetDelivery;
    std::string m_targetName;
    int m_hops = 0;

    // For a requester who is not a member this is the list's "?" record, so test
    // m_requesterIsMember before treating it as the requester's own.
    std::shared_ptr<TSubscriber> m_requesterRecord;
    bool m_requesterIsMember = false;
    // Null when the address acted on is not on the list.
    std::shared_ptr<TSubscriber> m_targetRecord;
    bool m_passwordResult = false;
    bool m_confirmationResult = false;
    // Set by whatever alters a member; Run then marks the list changed once, however many options
    // were applied.
    bool m_changed = false;

    std::vector<std::function<void()>> m_after;
};

// Reads the message alone and touches nothing of the list, which is why Run can call it before
// taking the locks.
void TListCommand::ReadRequest() {
    const auto& header = m_message.GetHeaderLines();
    m_subject = storage::GetHeaderField("SUBJECT", &header);
    m_pieces = storage::SplitQuotedPieces(m_subject, kWordSeparators);
    m_words = SplitCommandWords(m_subject);

    std::string from = storage::GetHeaderField("FROM", &header);
    // The requester is taken from From, then Sender, then the envelope sender, the first that is
    // not empty.
    if (from.empty())
        from = storage::GetHeaderField("SENDER", &header);
    if (from.empty())
        from = m_message.GetSender();
    m_requesterName = storage::ExtractDisplayName(from);
    m_requester = storage::NormaliseAddress(from);
    const std::string replyTo = storage::GetHeaderField("REPLY-TO", &header);
    // Reply-To decides only where answers go. Membership and authority are looked up by
    // m_requester.
    m_requesterDelivery = storage::NormaliseAddress(replyTo.empty() ? m_requester : replyTo);
    m_organisation = storage::GetHeaderField("ORGANIZATION", &header);
    if (m_organisation.empty())
        m_organisation = storage::GetHeaderField("ORGANISATION", &header);

    // A leading "RE:" is already gone from m_words, so the answer to a confirmation request yields
    // the same command as the original message.
    m_command = m_words.empty() ? 0 : ListCommandVocabulary().Lookup(m_words.front());

    for (std::size_t i = 1; i < m_words.size(); ++i) {
        const std::string& word = m_words[i];
        // An address that belongs to an option, as in a SEND= or REC= word, is left for
        // ApplyOptions. Without the second test it would be taken for a proxied member.
        if (word.find('@') == std::string::npos || word.find_first_of(":=") != std::string::npos)
            continue;
        // The first plain address names the member and a further one the delivery address; with
        // three or more, the last one becomes the delivery address.
        if (m_proxied.empty())
            m_proxied = storage::NormaliseAddress(word);
        else
            m_proxiedDelivery = storage::NormaliseAddress(word);
    }
    m_proxyMode = !m_proxied.empty();
    if (m_proxyMode) {
        m_proxiedName = ProxiedName(m_subject);
        if (m_proxiedName.empty())
            m_proxiedName = m_proxied;
        if (m_proxiedDelivery.empty())
            m_proxiedDelivery = m_proxied;
        m_target = m_proxied;
        m_targetDelivery = m_proxiedDelivery;
        m_targetName = m_proxiedName;
        // The organisation came from the sender's header and says nothing about the member being
        // proxied.
        m_organisation.clear();
    } else {
        m_target = m_requester;
        m_targetDelivery = m_requesterDelivery;
        m_targetName = m_requesterName;
    }
    m_hops = m_message.GetHopCount();
}

// Under the list's lock.
void TListCommand::ReadRecords() {
    // These copies let the replies be built after the locks are released without reading the list
    // again.
    m_listName = m_list.m_Name;
    m_description = m_list.m_Description;
    m_listAddress = storage::NormaliseAddress(m_listName);
    m_maintainer = storage::NormaliseAddress(m_list.m_Maintainer);
    m_options = m_list.m_Options;

    m_requesterRecord = m_list.FindSubscriber(m_requester);
    m_requesterIsMember = m_requesterRecord != nullptr;
    // A sender who is not on the list gets the flags of the "?" record, so that record decides,
    // for example, whether strangers are barred.
    if (!m_requesterRecord)
        m_requesterRecord = m_list.FindSubscriber("?");
    // The "?" record must not become the target: a command from a stranger would then change or
    // report on the record shared by all strangers. Such a sender gets null here.
    m_targetRecord = m_proxyMode ? m_list.FindSubscriber(m_target)
                                 : (m_requesterIsMember ? m_requesterRecord : nullptr);
}

bool TListCommand::HasWord(const std::string& secret) const {
    // An empty password matches nothing, so a record without a password cannot serve as proof
    // here.
    if (secret.empty())
        return false;
    // Whole words are compared with their letter case. "PASSWORD=abc" is one word and does not
    // count as the password "abc".
    for (const std::string& word : m_words)
        if (word == secret)
            return true;
    return false;
}

// True at once when the list does not ask for passwords. Otherwise the target has no password or
// its password is in the Subject, or the requester is an administrator whose own password is
// there. Needs ReadRecords to have run.
bool TListCommand::PasswordResult() const {
    if ((m_options & TConfigMailslot::kMLSecure) == 0)
        return true;
    if (m_targetRecord &&
        (m_targetRecord->m_Password.empty() || HasWord(m_targetRecord->m_Password)))
        return true;
    return m_requesterRecord->HasFlag(storage::kSfAdmin) && HasWord(m_requesterRecord->m_Password);
}

bool TListCommand::ConfirmationResult() const {
    if ((m_options & TConfigMailslot::kMLConfirmSubscription) == 0)
        return true;
    // The code is made for the target address, so one mailed to another address does not match. It
    // is looked for anywhere in the Subject, so the braces and a "Re:" around it do not matter.
    return m_subject.find(ConfirmationCode(m_target)) != std::string::npos;
}

bool TListCommand::IsProxyForOther() const {
    // Naming one's own address is not acting for another, so such a command needs no
    // administrator.
    return m_proxyMode && !storage::SameAddress(m_target, m_requester);
}

// A command about another member: a list administrator (with the administrator's password
// when the list asks for passwords), or that member's own password.
bool TListCommand::ProxyAuthorised() const {
    if (!IsProxyForOther())
        return true;
    const bool secure = (m_options & TConfigMailslot::kMLSecure) != 0;
    // The membership test matters because m_requesterRecord may be the "?" record, whose flags
    // must not give a stranger an administrator's authority.
    if (m_requesterIsMember && m_requesterRecord->HasFlag(storage::kSfAdmin) &&
        (!secure || HasWord(m_requesterRecord->m_Password)))
        return true;
    // The member's own password counts only on a list that asks for passwords; elsewhere an
    // administrator must send the command.
    return secure && m_targetRecord && HasWord(m_targetRecord->m_Password);
}

// The Subject with every word that is the requester's or the target's password, and the value
// of every PASSWORD option, replaced.
std::string TListCommand::MaskedSubject() const {
    // Works by offsets so that separators and quotes outside the replaced pieces stay as sent.
    // With the password abc, "*SET abc NOMAIL" copies "*SET ", adds the mask, moves copied to 8
    // and ends with " NOMAIL".
    std::vector<std::string> secrets;
    if (m_requesterIsMember && !m_requesterRecord->m_Password.empty())
        secrets.push_back(m_requesterRecord->m_Password);
    if (m_targetRecord && !m_targetRecord->m_Password.empty())
        secrets.push_back(m_targetRecord->m_Password);
    std::string masked;
    std::size_t copied = 0;
    for (const storage::TQuotedPiece& piece : m_pieces) {
        std::string replacement;
        std::string value;
        // The key stays readable: "PASSWORD:abc" becomes "PASSWORD=*****". The key without a value
        // holds nothing to hide and is compared with the secrets like other words.
        if (OptionCode(piece.m_Text) == kOptPassword && OptionValue(piece.m_Text, value))
            replacement = storage::FirstToken(piece.m_Text, kOptionSeparators) + "=" + kMasked;
        else if (std::find(secrets.begin(), secrets.end(), piece.m_Text) != secrets.end())
            replacement = kMasked;
        else
            continue;
        masked.append(m_subject, copied, piece.m_Start - copied);
        masked += replacement;
        copied = piece.m_End;
    }
    masked.append(m_subject, copied);
    return masked;
}

// Queues the refusal itself when it returns false, so the caller just stops. It reads the stored
// result rather than checking again, which AddMember relies on.
bool TListCommand::NeedPassword() {
    if (m_passwordResult)
        return true;
    Error(kErrBadPassword);
    return false;
}

// Like NeedPassword, it queues its own refusal before returning false.
bool TListCommand::NeedProxyAuthority() {
    if (ProxyAuthorised())
        return true;
    Error(kErrNotAdministrator);
    return false;
}

// The request is parsed without locks, then checked and carried out under them, while replies are
// only queued in m_after. The log line and the queued actions follow once the inner block has
// released the locks, because sending may need the configuration again.
void TListCommand::Run() {
    ReadRequest();
    std::string masked;
    bool barred = false;
    {
        TListLock lock(m_list);
        ReadRecords();
        // Taken before Dispatch, which may change a password or drop the target record; after that
        // the old password in the Subject would no longer be recognised and masked.
        masked = MaskedSubject();
        // A barred sender gets no reply at all, not even a refusal, but the command is still
        // logged.
        barred = m_requesterRecord->HasFlag(storage::kSfBarred);
        if (!barred) {
            // Both results must be known before Dispatch, since the commands read the stored
            // values.
            m_confirmationResult = ConfirmationResult();
            m_passwordResult = PasswordResult();
            Dispatch();
            if (m_changed)
                m_list.MarkChanged();
        }
    }
    runtime::LogNamedEvent(
        runtime::lcMailingLists, m_listName,
        storage::FormatText("%s sent command: %s", m_message.GetSender().c_str(), masked.c_str()));
    for (const auto& action : m_after) {
        // Each action has its own handler, so a reply that fails does not hold back the report
        // lines or notices queued after it.
        try {
            action();
        } catch (const std::exception& e) {
            LogFailure(e, "ProcessListCommand(" + m_listName + ")");
        }
    }
}

// Runs under the locks and sends nothing itself. The authority check stands before the password
// check in each condition, so a refused command gets one error and not two.
void TListCommand::Dispatch() {
    switch (m_command) {
    case kCmdMembers:
    case kCmdStatus:
        if (NeedProxyAuthority() && NeedPassword()) {
            if (m_command == kCmdMembers)
                StatusReply("list_members");
            else
                StatusReply("list_status");
        }
        break;
    case kCmdSet:
        if (NeedProxyAuthority() && NeedPassword()) {
            // For an address that is not on the list nothing is set, and StatusReply answers with
            // the refusal for that.
            if (m_targetRecord)
                ApplyOptions(*m_targetRecord);
            StatusReply("list_status");
        }
        break;
    case kCmdSubscribe:
        // Subscribing an address that is already a member acts like *SET: the options are applied
        // to the existing record and its status is returned.
        if (!m_targetRecord) {
            Subscribe();
        } else if (NeedProxyAuthority() && NeedPassword()) {
            ApplyOptions(*m_targetRecord);
            StatusReply("list_status");
        }
        break;
    case kCmdUnsubscribe:
        if (!NeedProxyAuthority())
            break;
        // Unsubscribe relies on a record being present, so a missing one is answered here. It
        // checks the password itself.
        if (!m_targetRecord)
            Error(kErrNoSuchSubscriber);
        else
            Unsubscribe();
        break;
    case kCmdHelp: {
        std::string to;
        // Help needs neither a password nor membership. For a proxied address it goes to the
        // address stored for the member, or to the delivery address from the command when there is
        // no record.
        if (!m_proxyMode)
            to = storage::FormatNamedAddress(m_requesterDelivery, m_requesterName);
        else if (m_targetRecord)
            to = storage::FormatNamedAddress(m_targetRecord->m_Address, m_targetRecord->m_Name);
        else
            to = storage::FormatNamedAddress(m_proxiedDelivery, m_proxiedName);
        Reply("list_help", ListNotice("list_help").m_Subject, to,
              {"LIST=" + m_listName, "RCPT=" + m_requesterDelivery});
        break;
    }
    case kCmdSuspend:
    case kCmdResume:
        if (NeedProxyAuthority() && NeedPassword()) {
            if (m_targetRecord) {
                // One call serves both commands: the flag is set for *SUSPEND and cleared for
                // *RESUME.
                m_targetRecord->SetFlag(storage::kSfSuspended, m_command == kCmdSuspend);
                m_changed = true;
            }
            StatusReply("list_status");
        }
        break;
    case kCmdAddHelp:
        SaveAdminTemplate("list_help");
        break;
    case kCmdWelcome:
        SaveAdminTemplate("list_welcome");
        break;
    case kCmdGoodbye:
        SaveAdminTemplate("list_goodbye");
        break;
    case kCmdAck:
        SaveAdminTemplate("list_acknowledgment");
        break;
    default: // *INFO and anything else: consumed without a reply
        break;
    }
}

void TListCommand::Subscribe() {
    // m_confirmationResult is also true when the list wants no confirmation, so this is needed to
    // tell a code that was really given from one not asked for.
    const bool confirm = (m_options & TConfigMailslot::kMLConfirmSubscription) != 0;
    if (m_proxyMode) {
        // A list closed to proxies still accepts a proxied subscription whose Subject carries the
        // valid code.
        if ((m_options & TConfigMailslot::kMLSubscriptionByProxy) == 0 &&
            !(m_confirmationResult && confirm)) {
            Error(kErrNoProxy);
        } else if ((m_options & TConfigMailslot::kMLProxyIsAdministrator) != 0 &&
                   !m_requesterRecord->HasFlag(storage::kSfAdmin)) {
            Error(kErrNoProxy);
        } else if (!m_confirmationResult) {
            // The strings, including the masked Subject, are captured now. The sending waits
            // because SendSubscriptionConfirmation takes the list's lock itself and routes mail.
            Later([list = &m_list, proxy = m_requester, subscriber = m_target, hops = m_hops,
                   subject = MaskedSubject()] {
                SendSubscriptionConfirmation(*list, proxy, subscriber, hops, subject);
            });
        } else {
            AddMember();
        }
        return;
    }
    if ((m_options & TConfigMailslot::kMLSubscriptionByMail) == 0) {
        Error(kErrNoMail);
    } else if (!m_confirmationResult) {
        // The proxy passed here is the requester, who is also the subscriber.
        Later([list = &m_list, proxy = m_requester, subscriber = m_target, hops = m_hops,
               subject = MaskedSubject()] {
            SendSubscriptionConfirmation(*list, proxy, subscriber, hops, subject);
        });
    } else {
        AddMember();
    }
}

void TListCommand::AddMember() {
    // When the list does not add the address, the command ends without a reply or a report line.
    if (!m_list.AddSubscriber(m_targetName, m_target, m_targetDelivery))
        return;
    m_targetRecord = m_list.FindSubscriber(m_target);
    if (!m_targetRecord)
        return;
    // Only a member who subscribed personally gets the organisation from the message as details.
    if (!m_proxyMode) {
        m_targetRecord->m_Details = m_organisation;
        m_targetRecord->m_Volume = 0;
        m_targetRecord->m_Limit = 0;
    }
    m_changed = true;
    // The report line is formatted now, under the locks, so the action does not touch the record
    // later.
    Later([name = m_listName,
           line = storage::FormatText("%s (%s) Subscribed", m_targetRecord->m_Name.c_str(),
                                      m_targetRecord->m_Address.c_str())] {
        runtime::AddReportLine(runtime::rkList, name, line);
    });
    // The password was judged before this record existed, so on a list with passwords the result
    // may be false for a new member. Without this line ApplyOptions would refuse the options and
    // send an error after a successful subscription.
    m_passwordResult = true;
    ApplyOptions(*m_targetRecord);
    // Comes after ApplyOptions, so the welcome goes to the name and address that NAME= or SEND= in
    // the same command may have set.
    if ((m_options & TConfigMailslot::kMLSendWelcome) != 0)
        Notice("list_welcome", ListNotice("list_welcome").m_Subject + m_description,
               *m_targetRecord, m_requester);
}

void TListCommand::Unsubscribe() {
    if (!NeedPassword())
        return;
    // A copy, so that the goodbye and the report line do not depend on the record that is removed
    // below.
    const TSubscriber member = *m_targetRecord;
    if ((m_options & TConfigMailslot::kMLSendGoodbye) != 0)
        Notice("list_goodbye", ListNotice("list_goodbye").m_Subject + m_description, member,
               m_requester);
    Later([name = m_listName,
           line = storage::FormatText("%s (%s) Unsubscribed", member.m_Name.c_str(),
                                      member.m_Address.c_str())] {
        runtime::AddReportLine(runtime::rkList, name, line);
    });
    // The entry is found by the identity of its record, not by address, so exactly the member that
    // was checked goes. The loop ends at once because deleting shifts the entries behind it.
    m_list.WithMembers([this](storage::TMemberList& members) {
        for (int i = 0; i < members.Count(); ++i)
            if (members.At(i).m_Subscriber == m_targetRecord) {
                members.Delete(i);
                return;
            }
    });
    // The member is gone from the list, so nothing later in this command may take the record for a
    // current one.
    m_targetRecord.reset();
    m_changed = true;
}

// Each word after the command word that is an option, in order (later words win).
bool TListCommand::ApplyOptions(TSubscriber& record) {
    if (!NeedPassword())
        return false;
    // Read from the requester's record, not the target's: an administrator may set restricted
    // options for another member.
    const bool admin = m_requesterRecord->HasFlag(storage::kSfAdmin);
    for (std::size_t i = 1; i < m_words.size(); ++i) {
        const std::string& word = m_words[i];
        int code = OptionCode(word);
        std::string value;
        // Kept so that the comparison at the end of the loop catches flag changes from the table
        // and the switch alike. The text fields set m_changed themselves.
        const std::int32_t before = record.m_Flags;
        if (const TFlagOption* flag = FindFlagOption(code)) {
            record.SetFlag(flag->m_Flag, code == flag->m_Set);
            // The option is done; 0 sends the switch to its default.
            code = 0;
        }
        switch (code) {
        case kOptDigest:
        case kOptDigestMD:
        case kOptDigestText:
        case kOptNoDigest:
            // The three digest flags are written together so that at most one stays set. DIGESTMD
            // writes false, true, false; NODIGEST clears all three.
            record.SetFlag(storage::kSfDigest, code == kOptDigest);
            record.SetFlag(storage::kSfDigestMD, code == kOptDigestMD);
            record.SetFlag(storage::kSfDigestText, code == kOptDigestText);
            break;
        case kOptSndBin:
        case kOptNoSndBin:
            // From anyone else the word is skipped without an error, and the remaining options
            // still apply.
            if (admin)
                record.SetFlag(storage::kSfSndBin, code == kOptSndBin);
            break;
        case kOptSend:
        case kOptRec: {
            // A word without an address would leave the member without one: ignored.
            const std::string address = storage::ExtractAddress(word);
            if (address.empty())
                break;
            (code == kOptSend ? record.m_Address : record.m_ReplyTo) = address;
            m_changed = true;
            break;
        }
        case kOptDetails:
        case kOptPassword:
        case kOptName:
            // The key alone gives no value.
            if (!OptionValue(word, value))
                break;
            (code == kOptDetails    ? record.m_Details
             : code == kOptPassword ? record.m_Password
                                    : record.m_Name) = value;
            // An empty value is stored too, so "PASSWORD=" clears the password. The list counts as
            // changed even if the value was the same.
            m_changed = true;
            break;
        default:
            break;
        }
        if (record.m_Flags != before)
            m_changed = true;
    }
    return true;
}

// The stored notices take mail that reaches every new member: they need a list administrator's
// own password in the Subject, whatever the list's password setting.
void TListCommand::SaveAdminTemplate(const char* templateName) {
    if (!NeedPassword())
        return;
    // The record tested is the target's, so when the command names an address, that address must
    // be an administrator's and the password below must be its own.
    if (!m_targetRecord || !m_targetRecord->HasFlag(storage::kSfAdmin)) {
        Error(kErrNotAdministrator);
        return;
    }
    const std::string password = m_targetRecord->m_Password;
    if (password.empty() || !HasWord(password)) {
        Error(kErrBadPassword);
        return;
    }
    // The template keeps the message's Subject: the second word, unless that is the password;
    // none otherwise (the command's Subject holds the password).
    auto& header = m_message.GetHeaderLines();
    // Both passwords are tested because the requester and the target may be different members.
    // "*WELCOME abc" with the password abc leaves no Subject, while "*WELCOME Hello abc" leaves
    // "Hello".
    const bool secret = m_words.size() >= 2 &&
                        (m_words[1] == password || m_words[1] == m_requesterRecord->m_Password);
    if (m_words.size() >= 2 && !secret)
        storage::SetHeaderField("From", "Subject", &header, m_words[1]);
    else
        while (storage::DeleteHeaderField("Subject", &header)) {
        }
    // The message is captured by pointer and not copied. Its header was already changed above, so
    // what is saved no longer holds the command.
    Later([name = std::string(templateName), list = m_listName, message = &m_message] {
        script::SaveListTemplate(name, list, *message);
    });
}

// Queues a template reply and captures everything by value, since it runs after the locks are
// released. Each variable is a "NAME=value" line for the template.
void TListCommand::Reply(const std::string& templateName, const std::string& subject,
                         const std::string& to, std::vector<std::string> variables) {
    Later([templateName, subject, to, variables = std::move(variables), list = m_listName,
           hops = m_hops, replyTo = m_maintainer,
           from = storage::FormatNamedAddress(m_listAddress, m_description)] {
        platform::TStringList lines;
        for (const std::string& line : variables)
            lines.Add(line);
        SendTemplate(templateName, list, nullptr, ListNotice(templateName.c_str()).m_MessageClass,
                     hops, to, replyTo, from, subject, lines);
    });
}

// The answer goes to the requester even when it is about another member; the SUBSCRIBER variable
// tells the template whose record to show.
void TListCommand::StatusReply(const char* templateName) {
    if (!m_targetRecord) {
        Error(kErrNotSubscribed);
        return;
    }
    Reply(templateName, ListNotice(templateName).m_Subject,
          storage::FormatNamedAddress(m_requesterDelivery, m_requesterName),
          {"LIST=" + m_listName, "SUBSCRIBER=" + m_targetRecord->m_Address});
}

// Unlike StatusReply this goes to the member. PROXY names the requester, which for a personal
// command is the member's own address.
void TListCommand::Notice(const char* templateName, const std::string& subject,
                          const TSubscriber& member, const std::string& proxy) {
    Reply(templateName, subject, storage::FormatNamedAddress(member.m_Address, member.m_Name),
          {"LIST=" + m_listName, "RCPT=" + storage::NormaliseAddress(member.m_Address),
           "PROXY=" + storage::NormaliseAddress(proxy)});
}

// The refusal: a fixed message to the requester, with the command's hop count so that an
// auto-replier cannot keep a loop going.
void TListCommand::Error(const char* reason) {
    // Without a user part there is nobody to answer, so the refusal is dropped.
    if (storage::GetAddressUser(m_requester).empty())
        return;
    // Capturing this is valid because Run executes the actions while the object still exists. The
    // reasons passed in are string constants, so keeping the pointer is enough.
    Later([this, reason, subject = MaskedSubject()] {
        TMailMessage reply;
        reply.SetSender(m_maintainer);
        reply.AddRecipient(m_requester);
        reply.AddLine(
            storage::FormatText("From: \"%s\" <%s>", m_description.c_str(), m_listAddress.c_str()));
        reply.AddLine(storage::FormatText("Reply-To: %s", m_maintainer.c_str()));
        reply.AddLine(storage::FormatText("To: %s", m_requester.c_str()));
        reply.AddLine("Subject: Unable to process request");
        reply.AddLine(storage::FormatText("Date: %s", storage::InternetDateNow().c_str()));
        reply.AddLine("X-Hops: " + std::to_string(m_hops));
        // The empty line ends the header; what follows is the body.
        reply.AddLine("");
        reply.AddLine("Your request :-");
        reply.AddLine("  " + subject);
        reply.AddLine("could not be processed for the following reason :-");
        reply.AddLine(std::string("  ") + reason);
        RouteGeneratedMessage(reply, 0);
    });
}

} // namespace

const storage::TVocabulary& ListCommandVocabulary() {
    // The outer static is initialised once, even with several threads, and only after the words
    // are filled in. std::cref makes the lambda return a reference; returning words directly would
    // return a copy.
    static const storage::TVocabulary& vocabulary = [] {
        static storage::TVocabulary words;
        BuildVocabulary(words);
        return std::cref(words);
    }();
    return vocabulary;
}

std::vector<std::string> SplitCommandWords(const std::string& subject) {
    std::vector<std::string> words;
    for (auto& piece : storage::SplitQuotedPieces(subject, kWordSeparators))
        words.push_back(std::move(piece.m_Text));
    // Only one prefix is dropped: after "Re: Re: *SUBSCRIBE" the first word is still "Re:", which
    // is no command.
    if (!words.empty() && IsReplyPrefix(words.front()))
        words.erase(words.begin());
    return words;
}

bool IsListCommand(const std::string& subject) {
    const auto pieces = storage::SplitQuotedPieces(subject, kWordSeparators);
    if (pieces.empty())
        return false;
    const storage::TVocabulary& vocabulary = ListCommandVocabulary();
    if ((vocabulary.Lookup(pieces[0].m_Text) & kListCommandBit) != 0)
        return true;
    // Behind "RE:" only a subscription counts, so a reply whose Subject quotes another command,
    // such as "Re: *SET", is not taken for a command.
    return pieces.size() >= 2 && IsReplyPrefix(pieces[0].m_Text) &&
           vocabulary.Lookup(pieces[1].m_Text) == kCmdSubscribe;
}

std::string ConfirmationCode(const std::string& address) {
    // Nothing is stored about a pending confirmation: the code is computed again and compared when
    // the answer arrives. The address must therefore be written the same way both times, and a
    // change of the local host name changes the text the code is made from.
    return storage::KeyedCode(storage::kCodeConfirm,
                              address + storage::MessageConfig().LocalHost());
}

void ProcessListCommand(TConfigMailslot& list, TMailMessage& message) {
    TListCommand(list, message).Run();
}

void SendSubscriptionConfirmation(TConfigMailslot& list, const std::string& proxy,
                                  const std::string& subscriber, int hops,
                                  const std::string& subject) {
    std::string name;
    std::string description;
    std::string maintainer;
    {
        // Takes the list's lock just to copy three fields, so it is not held while the template is
        // expanded and the message routed.
        std::lock_guard lock(list.m_Lock);
        name = list.m_Name;
        description = list.m_Description;
        maintainer = list.m_Maintainer;
    }
    const std::string listAddress = storage::NormaliseAddress(name);
    TMailMessage request;
    request.SetSender(storage::NormaliseAddress(maintainer));
    request.AddRecipient(subscriber);
    request.AddLine("From: " + description + " <" + listAddress + ">");
    request.AddLine("To: " + subscriber);
    // The Subject repeats the command, so a plain reply reads "Re: *SUBSCRIBE ... {code}":
    // IsListCommand accepts it and ConfirmationResult finds the code. A proxied address stays in
    // it as well, so the answer names the same target.
    request.AddLine(storage::FormatText("Subject: %s {%s}", subject.c_str(),
                                        ConfirmationCode(subscriber).c_str()));
    // Brings the subscriber's answer back to the list, where it is handled as a command.
    request.AddLine("Reply-To: " + listAddress);
    request.AddLine("Date: " + storage::InternetDateNow());
    request.AddLine("X-Hops: " + std::to_string(hops));
    request.AddLine("");
    platform::TStringList variables;
    variables.Add("List=" + name);
    variables.Add("Proxy=" + proxy);
    variables.Add("Subscriber=" + subscriber);
    platform::TStringList body;
    // The template is expanded into a separate list first and its lines are added after the
    // header's empty line.
    MailScripting().ExpandTemplateFile("list_confirmation", name, nullptr, body, variables,
                                       request);
    for (int i = 0; i < body.GetCount(); ++i)
        request.AddLine(body.Get(i));
    RouteGeneratedMessage(request, 0);
}

TListLock::TListLock(TConfigMailslot& list) {
    // The configuration lock comes first; taking the two in the other order elsewhere could
    // deadlock. Members are destroyed in reverse order of declaration, so the list's lock is
    // released first.
    if (storage::TConfig* config = runtime::ServerConfig())
        m_config = std::unique_lock(config->Lock());
    m_list = std::unique_lock(list.m_Lock);
}

void RouteGeneratedMessage(TMailMessage& message, int depth) {
    // The routing changes the message on its way: the copy kept for a retry is taken first.
    auto copy = TMailMessage::CreateCopy(message);
    // On full success the copy is simply dropped; otherwise it is what gets queued.
    const TDeliveryResult result = RouteMailMessage(message, depth);
    if (result.Succeeded())
        return;
    // Queued again for exactly those that did not get it (all of them when the routing was
    // cut short by the shut-down).
    if (!result.interrupted) {
        // Only the failed addresses remain, so with three recipients and one failure the retry
        // goes to that one. After an interruption the copy keeps its full recipient list.
        copy->GetRecipients().Clear();
        for (const std::string& recipient : result.failed)
            copy->AddRecipient(recipient);
    }
    storage::QueuePendingMessage(*copy);
}

} // namespace vorlix::mail
