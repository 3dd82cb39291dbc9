// smtprec.cpp - the SMTP receiver session: dialogue, checks and the queue file.
#include "mail/smtprec.h"

#include "mail/cyclewake.h"
#include "mail/diskspace.h"
#include "mail/localdelivery.h"
#include "mail/mlistcheck.h"
#include "mail/sendlimits.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/dotstuff.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "storage/services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace vorlix::mail {

namespace {

// Runs one SMTP conversation from greeting to disconnect and turns each accepted message into a
// queue file. Execute handles the hello phase and then repeats Transaction, which runs the mail
// and recipient states and then DataStep. RunState leaves in m_lastCommand the command that ended
// a state, and its callers branch on that. The queue file is created at MAIL, gains recipients and
// data in that order, and is kept only if DataStep commits it. Sessions share one locked list of
// oversize keys, through which a message broken off in one connection is refused in a later one.
constexpr int kSessionState = 36;
constexpr std::size_t kOversizeKeep = 1000;

// ---- shared state ----------------------------------------------------------------------------

struct TOversizeList {
    // Held for every access to keys, because sessions on different threads add and take them.
    std::mutex lock;
    std::deque<std::string> keys; // oldest first
};

TOversizeList& OversizeList() {
    static TOversizeList list;
    return list;
}

std::shared_ptr<const storage::TServerSettings> CurrentSettings() {
    if (storage::TConfig* config = runtime::ServerConfig())
        return config->Settings();
    // Without a server configuration all callers share this one default object. The returned
    // pointer shares ownership, so settings in use stay alive as long as a session holds them.
    static const auto defaults = std::make_shared<const storage::TServerSettings>();
    return defaults;
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

} // namespace

// ---- texts and parsing -----------------------------------------------------------------------

std::string SMTPGreeting(std::string_view localHost, std::string_view version) {
    return "220 " + std::string(localHost) + " Ready for action (" + platform::kProductName + " " +
           std::string(version) + "/SMTP)";
}

std::string SMTPHelloReply(std::string_view localHost) {
    return "250 " + std::string(localHost);
}

TSMTPCommand ClassifyCommand(std::string_view line, bool closed) {
    // A closed connection counts as QUIT whatever the line says. A command cut short by the
    // closing therefore never runs, and the session's loops come to an end.
    if (closed)
        return scQuit;
    // Only the first four characters decide, in any letter case: "data" and "DATABASE" both give
    // DATA. A shorter line is simply compared as it is.
    const std::string verb = storage::Trim(storage::UpperCase(line.substr(0, 4)));
    struct TVerb {
        const char* text;
        TSMTPCommand command;
    };
    static constexpr TVerb kVerbs[] = {
        {"HELO", scHelo}, {"EHLO", scHelo}, {"VRFY", scVrfy}, {"MAIL", scMail}, {"RCPT", scRcpt},
        {"DATA", scData}, {"RSET", scRset}, {"QUIT", scQuit}, {"NOOP", scNoop},
    };
    for (const TVerb& v : kVerbs)
        if (verb == v.text)
            return v.command;
    return scUnknown;
}

std::string GetArgument(std::string_view line) {
    const std::size_t space = line.find(' ');
    // Everything after the first space is kept, further spaces included: "HELO  x" gives " x". No
    // space, or nothing after it, gives an empty argument, which the handlers refuse.
    return space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
}

std::string CommandAddress(std::string_view line) {
    const std::size_t colon = storage::FindColonOutsideLiterals(line, true);
    // For "MAIL FROM:<a@b>" the tail is "<a@b>" and its brackets are read directly. For "MAIL
    // FROM:<@relay:a@b>" the last colon lies inside the brackets, so the tail is "a@b>"; the
    // closing bracket without an opening one shows that the whole line must be read instead.
    const std::string_view tail = colon == std::string_view::npos ? line : line.substr(colon + 1);
    if (tail.find('<') == std::string_view::npos && tail.find('>') != std::string_view::npos) {
        // The last ":" ends a source route inside the brackets ("<@relay:user@host>"): the
        // address is the part of the bracketed text after it.
        const std::string enclosed = storage::ExtractEnclosed(line, '<', '>');
        const std::size_t routeEnd = storage::FindColonOutsideLiterals(enclosed, true);
        return routeEnd == std::string::npos ? enclosed : enclosed.substr(routeEnd + 1);
    }
    return storage::ExtractEnclosed(tail, '<', '>');
}

// A local recipient, or the check return address of an existing list: a returned address check
// must reach the lists whatever the policy for unknown users (its code is judged when it is
// routed; a wrong one is routed like any unknown user).
bool IsAcceptableLocalRecipient(std::string_view address) {
    if (storage::IsLocalRecipient(address))
        return true;
    std::string list;
    std::string code;
    storage::TConfig* config = runtime::ServerConfig();
    if (!config || !ParseCheckAddress(std::string(address), list, code))
        return false;
    const auto mailslot = config->FindMailslot(list);
    if (!mailslot)
        return false;
    const bool isList = mailslot->ObjectType() == storage::TConfigMailslot::kMailingList;
    // What FindMailslot returned is handed back here, so the type is read beforehand. Any new
    // return between the two calls must release the mailslot as well.
    config->ReleaseMailslot(mailslot);
    return isList;
}

bool IsRemoteRecipient(std::string_view address) {
    // Judged on the address exactly as the router will read it back from the queue file and
    // route it (quoted user parts and all): any cleaned-up form could call local what the
    // router sends away.
    std::string current = storage::EnvelopeAddress(storage::EnvelopeRecipientLine(address));
    // Each pass takes one "%" hop as the router does; an address cannot hold more hops than
    // characters.
    for (std::size_t hops = 0; hops <= address.size(); ++hops) {
        // A second "@" (quoted or not) leaves it to each reader which host is meant: remote.
        if (std::count(current.begin(), current.end(), '@') > 1)
            return true;
        if (!storage::IsLocalDomain(storage::GetAddressHost(current)))
            return true;
        std::string next = PercentRoutedAddress(current);
        // No hop was left to take and the host is local, so the address stays here.
        if (next == current)
            return false;
        current = std::move(next);
    }
    // Reached only if the address still changed on the last permitted pass. It then counts as
    // remote, so the relay check applies to it.
    return true;
}

void AddOversizeKey(const std::string& key) {
    TOversizeList& list = OversizeList();
    std::lock_guard guard(list.lock);
    // Equal keys are not merged: two sessions that tag the same key leave two entries, and each of
    // them refuses one later attempt.
    list.keys.push_back(key);
}

bool TakeOversizeKey(const std::string& key) {
    TOversizeList& list = OversizeList();
    std::lock_guard guard(list.lock);
    // Trimming is done at lookup, one key at a time and before the search: with 1,001 keys held,
    // the oldest goes even if it is the one asked for.
    if (list.keys.size() > kOversizeKeep)
        list.keys.pop_front();
    const auto it = std::find_if(list.keys.begin(), list.keys.end(),
                                 [&](const std::string& k) { return platform::SameText(k, key); });
    if (it == list.keys.end())
        return false;
    // A key works once. After the refusal it causes, the next attempt with the same key is
    // received and measured afresh.
    list.keys.erase(it);
    return true;
}

// ---- the session -----------------------------------------------------------------------------

// What each state does with each command; a null handler draws the state's sequence refusal.
using R = TSMTPReceiver;
// clang-format off
const TSMTPReceiver::TCommandRow TSMTPReceiver::kCommands[] = {
    // command    before HELO               waiting for MAIL         during the recipients
    {scHelo,      &R::OnHello,              nullptr,                 nullptr},
    {scVrfy,      nullptr,                  nullptr,                 nullptr},
    {scMail,      nullptr,                  &R::OnMail,              nullptr},
    {scRcpt,      nullptr,                  nullptr,                 &R::OnRcpt},
    {scData,      nullptr,                  nullptr,                 &R::OnData},
    {scRset,      &R::OnRsetBeforeHello,    &R::OnLeave,             &R::OnLeave},
    {scQuit,      &R::OnLeave,              &R::OnLeave,             &R::OnLeave},
    {scNoop,      nullptr,                  &R::OnNoop,              &R::OnNoop},
    {scUnknown,   nullptr,                  &R::OnUnknownInMail,     &R::OnUnknownInRecipient},
};
// clang-format on

TSMTPReceiver::TSMTPReceiver(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config) {
    // The cast gives null when the service has another configuration type. The session then owns a
    // default one, so m_smtpConfig is never null and the other methods use it without a test.
    m_smtpConfig = dynamic_cast<const storage::TSMTPServiceConfig*>(&Config());
    if (!m_smtpConfig) {
        m_defaultConfig = std::make_unique<storage::TSMTPServiceConfig>();
        m_smtpConfig = m_defaultConfig.get();
    }
    SetSessionName("SMTP (" + std::to_string(GetSocket()) + ")");
    m_peer = GetPeerAddress();
    m_settings = CurrentSettings();
}

TSMTPReceiver::~TSMTPReceiver() {
    // Zero means that no channel was opened, as when the client left before an accepted HELO.
    if (m_channel != 0)
        runtime::CloseLogChannel(m_channel);
}

// ---- reading and answering -------------------------------------------------------------------

bool TSMTPReceiver::ConnectionClosed() const {
    // An aborted session counts as closed too. After DataStep aborts, the next command line is
    // therefore taken as QUIT, even if the reader still holds bytes.
    return IsClosed() || IsAborted();
}

bool TSMTPReceiver::FillInput() {
    if (ConnectionClosed())
        return false;
    return FeedFromSocket(*this, m_reader);
}

void TSMTPReceiver::ReadCommandLine() {
    // Both objects live until the method returns, so they span the whole line however many blocks
    // it takes to arrive.
    const TLineTimer timer(*this);
    const TCommandWait wait(*this);
    TSMTPCommandLine line;
    while (!m_reader.NextCommand(line)) {
        if (!FillInput()) {
            // A line ended by the closing of the connection comes as it is.
            if (!m_reader.TakeRestCommand(line))
                line = TSMTPCommandLine();
            break;
        }
    }
    m_lastLine = std::move(line.text);
    m_lineTooLong = line.tooLong;
}

bool TSMTPReceiver::ReadDataPiece(TSMTPPiece& piece) {
    const TLineTimer timer(*this);
    // An unended rest is not handed out when the connection ends; the result is false. Data that
    // breaks off can thus never look like a finished message.
    while (!m_reader.Next(TSMTPReadMode::Data, piece))
        if (!FillInput())
            return false;
    return true;
}

void TSMTPReceiver::Reply(std::string_view text) {
    // Kept for two readers: LogExchange writes it to the log, and RunState tests it to see whether
    // a handler has answered.
    m_lastReply.assign(text);
    WriteLine(text);
}

void TSMTPReceiver::LogExchange() {
    runtime::LogEvent(runtime::lcSMTPServers, m_channel, m_lastLine + "  --->  " + m_lastReply);
}

void TSMTPReceiver::LogSession(std::uint32_t classes, const std::string& text) {
    runtime::LogEvent(classes, m_channel, text);
}

std::string TSMTPReceiver::LocalHost() const {
    return m_settings->m_LocalHost;
}

// ---- the dialogue ----------------------------------------------------------------------------

void TSMTPReceiver::Execute() {
    try {
        SetStatus(kSessionState, "SMTP Service|<incoming connection>");
        Reply(SMTPGreeting(LocalHost(), platform::VersionText()));
        RunState(TState::Hello);
        // The hello state is left only by an accepted HELO or by QUIT, a closed connection
        // included. After QUIT the last line holds no host name, so the name is emptied.
        m_heloName = m_lastCommand == scQuit ? std::string() : GetArgument(m_lastLine);
        SetStatus(kSessionState, "SMTP Service|" + m_heloName);
        // The first transaction always runs: it answers a QUIT of the hello phase.
        do {
            Transaction();
        } while (!m_quitSeen);
    } catch (const std::exception& e) {
        runtime::LogException(e, "SMTP Server (Main Cycle)");
    }
    // Reached after a normal end and after a caught exception alike, so the connection is closed
    // and the cycle woken in both cases.
    Disconnect();
    WakeCycle();
}

void TSMTPReceiver::RunState(TState state) {
    for (;;) {
        ReadCommandLine();
        // Cleared before the handler runs; otherwise a command that leaves without answering would
        // be logged with the reply to the command before it.
        m_lastReply.clear();
        // On a closed connection an overlong line goes on to be classified as QUIT. Without the
        // second test this branch could repeat without end.
        if (m_lineTooLong && !ConnectionClosed()) {
            // Nothing of an overlong line runs: a command hidden behind its cut would.
            Reply(kSMTPLineTooLong);
            m_lastLine = "<line too long>";
            LogExchange();
            continue;
        }
        m_lastCommand = ClassifyCommand(m_lastLine, ConnectionClosed());
        // The last row, scUnknown, is the fallback for a command that has no row of its own, so it
        // must stay last in the table.
        const TCommandRow* row = &kCommands[std::size(kCommands) - 1];
        for (const TCommandRow& r : kCommands)
            if (r.command == m_lastCommand) {
                row = &r;
                break;
            }
        const THandler handler = state == TState::Hello  ? row->hello
                                 : state == TState::Mail ? row->mail
                                                         : row->recipient;
        // A refused command keeps the state: DATA sent before MAIL draws the refusal, and the
        // session goes on waiting for MAIL.
        TStep step = TStep::Stay;
        if (handler) {
            step = (this->*handler)();
        } else {
            Reply(state == TState::Hello  ? kSMTPSayHelloFirst
                  : state == TState::Mail ? kSMTPExpectedMail
                                          : kSMTPExpectedRcptOrData);
        }
        // Commands that leave without an answer (RSET, QUIT, DATA) are logged with the answer
        // that follows.
        if (!m_lastReply.empty())
            LogExchange();
        if (step == TStep::Leave)
            return;
    }
}

TSMTPReceiver::TStep TSMTPReceiver::OnHello() {
    const std::string argument = GetArgument(m_lastLine);
    if (argument.empty()) {
        Reply(kSMTPWhoAreYou);
        return TStep::Stay;
    }
    Reply(SMTPHelloReply(LocalHost()));
    // The key takes the whole line, not just the name: "HELO a.example" and "EHLO a.example" give
    // different keys.
    m_heloKey = "<H:" + m_lastLine + ">";
    m_heloName = argument;
    SetPeerText(argument);
    const storage::TDateTime now = storage::Now();
    // Opened once per session, since the hello state is not entered again after this. Lines logged
    // earlier go out with the channel number still unset.
    m_channel =
        runtime::OpenLogChannel(argument + " (" + m_peer + ") [" + storage::FormatLocalDate(now) +
                                " " + storage::FormatLocalTime(now) + "]");
    return TStep::Leave;
}

TSMTPReceiver::TStep TSMTPReceiver::OnRsetBeforeHello() {
    Reply(kSMTPRsetBeforeHelo);
    return TStep::Stay;
}

TSMTPReceiver::TStep TSMTPReceiver::OnNoop() {
    Reply(kSMTPDoingNothing);
    return TStep::Stay;
}

TSMTPReceiver::TStep TSMTPReceiver::OnLeave() {
    // Says nothing to the client, because the answer must wait: Transaction first removes the
    // queue file and then replies to RSET or QUIT.
    return TStep::Leave;
}

TSMTPReceiver::TStep TSMTPReceiver::OnUnknownInMail() {
    Reply(kSMTPUnknownExpectedMail);
    return TStep::Stay;
}

TSMTPReceiver::TStep TSMTPReceiver::OnUnknownInRecipient() {
    Reply(kSMTPUnknownExpectedRcpt);
    return TStep::Stay;
}

// ---- transactions ----------------------------------------------------------------------------

void TSMTPReceiver::Transaction() {
    m_message = std::make_unique<storage::TMailMessage>();
    m_complete = false;
    // Settings are taken anew for each transaction and then held, so a change to the configuration
    // never shows halfway through a message.
    m_settings = CurrentSettings();
    try {
        // On the first pass this is the command that ended the hello phase. After QUIT both states
        // are skipped and only the closing reply remains.
        if (m_lastCommand != scQuit) {
            RunState(TState::Mail);
            if (m_lastCommand != scQuit && m_lastCommand != scRset) {
                RunState(TState::Recipient);
                if (m_lastCommand != scQuit && m_lastCommand != scRset)
                    DataStep();
            }
        }
    } catch (...) {
        m_complete = false;
        // Ended here as well, because the rethrow passes over the normal clean-up below. Execute
        // catches standard exceptions and closes the session.
        EndQueueFile();
        m_message.reset();
        throw;
    }
    // Done before the replies below, so a client that reads the answer to RSET or QUIT knows that
    // the unfinished file has been dealt with. After DATA no reply follows, as DataStep has given
    // its own, and the next transaction needs no RSET.
    EndQueueFile();
    if (m_lastCommand == scRset) {
        Reply(kSMTPClearing);
        LogExchange();
    } else if (m_lastCommand == scQuit) {
        m_quitSeen = true;
        Reply(kSMTPClosing);
        LogExchange();
    }
    m_message.reset();
}

bool TSMTPReceiver::OpenQueueFile() {
    auto queue = std::make_unique<storage::TQueueFileWriter>();
    try {
        queue->Create(m_message->GetName());
    } catch (const std::system_error& e) {
        ReplyStoreFailure(e.code().value(),
                          "Unable to create the queue file for " + m_message->GetLogText());
        return false;
    }
    // The member is set only once the file exists. After a failed creation it stays null, so
    // nothing is left to discard and the client may send MAIL again.
    m_queue = std::move(queue);
    return true;
}

void TSMTPReceiver::EndQueueFile() {
    // A transaction that did not end in "250" leaves nothing; a committed file is in the queue
    // already and the router has been woken.
    if (m_queue && !m_complete)
        m_queue->Discard();
    // DataStep may already have discarded the file, in which case Discard has just run a second
    // time on the same writer. It has to stay harmless when repeated.
    m_queue.reset();
}

void TSMTPReceiver::ReplyStoreFailure(int error, const std::string& what) {
    // A full disk and a used-up quota draw the no-space answer; every other error draws the
    // general one. The error text goes to the log and not to the client.
    Reply(error == ENOSPC || error == EDQUOT ? kSMTPNoDiskSpace : kSMTPNotStored);
    LogSession(runtime::lcErrors | runtime::lcSMTPServers, what + ": " + ErrorText(error));
}

bool TSMTPReceiver::MayRelay() const {
    // Who access modes 1 and 3 admit: loopback, the local network, the firewall, and clients
    // that collected their POP3 mail a short while ago.
    storage::TSMTPServiceConfig relay(*m_smtpConfig);
    // The mode is changed on a copy, so the service's own configuration keeps its value and the
    // answer does not depend on the mode set there.
    relay.m_AccessMode = 3;
    return runtime::IsAddressAllowed(relay, m_peer);
}

TSMTPReceiver::TStep TSMTPReceiver::OnMail() {
    if (GetArgument(m_lastLine).empty()) {
        Reply(kSMTPNeedSender);
        return TStep::Stay;
    }
    // Without the colon there is no address to take ("MAIL x" is not a sender "mail x").
    if (m_lastLine.find(':') == std::string::npos) {
        Reply(kSMTPInvalidMailSyntax);
        return TStep::Stay;
    }
    // An empty result is valid: "MAIL FROM:<>" names no return address and gets a reply of its
    // own. For a recipient, OnRcpt refuses an empty address.
    const std::string sender = storage::Trim(CommandAddress(m_lastLine));
    storage::TConfig* config = runtime::ServerConfig();
    std::int64_t limit = 0;
    if (!CheckSendLimits(config, sender, limit)) {
        Reply(std::string(kSMTPMailRefused) + sender);
        LogSession(runtime::lcAlerts | runtime::lcSMTPServers,
                   "Mailbox Limits: Refusing mail from " + sender);
        return TStep::Stay;
    }
    // A quarter of the free space, read as the unsigned 32-bit number it was: a failed reading
    // leaves 1,073,741,823.
    const std::uint32_t freeSpace = static_cast<std::uint32_t>(DatabaseDiskFreeSpace());
    // The smaller bound wins. With 100,000,000 bytes free and a limit of 50,000,000 the maximum is
    // 25,000,000; with 400,000,000 free it is 50,000,000.
    m_maximumSize = std::min<std::int64_t>(limit, freeSpace / 4);

    // Comes before the positive reply, so a sender is accepted only when there is a file to record
    // it in.
    if (!OpenQueueFile())
        return TStep::Stay;
    Reply(sender.empty() ? std::string(kSMTPNoReturnAddress)
                         : std::string(kSMTPReceivingFrom) + storage::NormaliseAddress(sender));
    // Only logged at this point: the transaction goes on, and OnRcpt then refuses each recipient
    // because it tests the sender again.
    if (config && config->IsSenderBarred(sender))
        LogSession(runtime::lcAlerts | runtime::lcSMTPServers,
                   "Mail Barring: Refusing mail from " + sender);
    m_queue->AppendSender(sender);
    m_message->SetSender(sender);
    m_oversizeKey = m_heloKey + "<F:" + sender + ">";
    return TStep::Leave;
}

TSMTPReceiver::TStep TSMTPReceiver::OnRcpt() {
    if (GetArgument(m_lastLine).empty()) {
        Reply(kSMTPNeedRecipient);
        return TStep::Stay;
    }
    std::string recipient = CommandAddress(m_lastLine);
    if (recipient.empty() || m_lastLine.find(':') == std::string::npos) {
        Reply(kSMTPInvalidRcptSyntax);
        return TStep::Stay;
    }
    const std::string& sender = m_message->GetSender();
    // Unknown local users are refused here only under option 0. Under any other value the
    // recipient passes on to the barring and relay checks.
    if (m_settings->m_BounceOption == 0 &&
        storage::IsLocalDomain(storage::GetAddressHost(recipient)) &&
        !IsAcceptableLocalRecipient(recipient)) {
        Reply(kSMTPMailboxNotFound);
        LogSession(runtime::lcAlerts | runtime::lcSummary,
                   "Bouncing mail from " + sender + " to " + recipient);
        return TStep::Stay;
    }
    storage::TConfig* config = runtime::ServerConfig();
    // The relay check stands apart from the bar lists, so it applies even without a server
    // configuration. MayRelay is asked only for remote recipients.
    const bool barred =
        (config && (config->IsSenderBarred(sender) || config->IsRecipientBarred(recipient))) ||
        (IsRemoteRecipient(recipient) && !MayRelay());
    if (barred) {
        Reply(std::string(kSMTPBarred) + m_settings->m_SenderBarringMessage);
        LogSession(runtime::lcAlerts,
                   "Mail Barring: Refusing mail from " + sender + " to " + recipient);
        return TStep::Stay;
    }
    // Completed before the comparison below, so "bob" and "bob" at the local host count as one
    // recipient.
    if (recipient.find('@') == std::string::npos)
        recipient += "@" + LocalHost();
    // A recipient named again is answered as before but recorded once: one copy each.
    const platform::TStringList& recipients = m_message->GetRecipients();
    for (int i = 0; i < recipients.GetCount(); ++i) {
        if (storage::SameAddress(recipients.Get(i), recipient)) {
            Reply(std::string(kSMTPWillSendTo) + recipient);
            return TStep::Stay;
        }
    }
    // Tested after the search for duplicates, so a recipient already recorded still gets its
    // positive answer when the list is full.
    if (recipients.GetCount() >= kSMTPMaxRecipients) {
        Reply(kSMTPTooManyRecipients);
        return TStep::Stay;
    }
    m_message->AddRecipient(recipient);
    // Recipients enter the key in the order given, so the same ones named in another order make a
    // different key.
    m_oversizeKey += "<R:" + recipient + ">";
    m_queue->AppendRecipient(recipient);
    Reply(std::string(kSMTPWillSendTo) + recipient);
    return TStep::Stay;
}

TSMTPReceiver::TStep TSMTPReceiver::OnData() {
    if (m_message->GetRecipients().GetCount() == 0) {
        Reply(kSMTPListRecipient);
        return TStep::Stay;
    }
    // The go-ahead is left to DataStep, which may still refuse the message because of its key
    // before any data is sent.
    return TStep::Leave;
}

void TSMTPReceiver::StoreDataLine(const TSMTPPiece& piece) {
    // A dot is undone only where a line begins on the wire. A later piece of a long line may start
    // with a dot that belongs to the text and must be kept.
    const std::string_view line =
        piece.startsLine ? storage::DotUnstuffLine(piece.text) : std::string_view(piece.text);
    if (line.find('\0') == std::string_view::npos) {
        m_queue->AppendLine(line);
        return;
    }
    // NUL bytes have no place in a stored message: the line is kept without them.
    std::string clean(line);
    std::erase(clean, '\0');
    m_queue->AppendLine(clean);
}

void TSMTPReceiver::DataStep() {
    const storage::TSMTPServiceConfig& service = *m_smtpConfig;
    // The option is tested first, so a key is looked up and used up only while the safety is on.
    if (service.m_LargeMessageSafety && TakeOversizeKey(m_oversizeKey)) {
        LogSession(runtime::lcAlerts,
                   "Mail Barring: Delayed Queue Deletion acted on key " + m_oversizeKey);
        m_queue->Discard(); // gone before the client hears the refusal
        Reply(kSMTPAppearsTooLarge);
        LogExchange();
        m_complete = false;
        return;
    }
    if (m_lastCommand != scData)
        return;
    Reply(kSMTPSendMessage);
    LogExchange();

    const platform::TStringList& recipients = m_message->GetRecipients();
    std::string received = "Received: from " + m_heloName + " ([" + m_peer + "]) by " +
                           LocalHost() + "\r\n          with SMTP (" + platform::kProductName +
                           "/" + platform::VersionText() + ") id " + m_message->GetName();
    // A single recipient is named in the header. With several none is, so the stored message does
    // not show them to one another.
    if (recipients.GetCount() == 1)
        received += "\r\n          for " + recipients.Get(0) + "; " + storage::InternetDateNow();
    else
        received += ";\r\n          " + storage::InternetDateNow();
    m_queue->AppendLine(received);

    platform::TStringList whiteList;
    for (const std::string& mask : service.m_WhiteList)
        whiteList.Add(mask);
    // A match lifts only the safety limit; the maximum size set at MAIL and the header limit still
    // apply.
    const bool whiteListed = storage::MatchMaskList(m_message->GetSender(), whiteList);
    // Widened before the multiplication: 4,194,304 KB gives 4,294,967,296 bytes, which does not
    // fit in 32 bits.
    const std::int64_t safetyLimit = static_cast<std::int64_t>(service.m_SizeLimitKB) * 1024;
    const std::int64_t headerLimit = SplitPartSize(*m_settings);

    std::int64_t byteCount = 0;
    std::int64_t headerBytes = 0;
    bool inHeader = true;
    bool ended = false;
    TSMTPPiece piece;
    while (ReadDataPiece(piece)) {
        // Line ends and the final dot line count as well: "Hi" and "." each ended by CR LF make 4
        // + 3 = 7 bytes.
        byteCount += static_cast<std::int64_t>(piece.consumed);
        // Both flags are needed, or a lone dot left by cutting a long line would end the message.
        // The test precedes storing, so the dot line never reaches the file.
        if (piece.startsLine && piece.endsLine && storage::IsDotTerminator(piece.text)) {
            ended = true;
            break;
        }
        // The first empty line ends the header and is not counted in it; later empty lines change
        // nothing.
        if (inHeader && piece.startsLine && piece.endsLine && piece.text.empty())
            inHeader = false;
        else if (inHeader)
            headerBytes += static_cast<std::int64_t>(piece.consumed);
        if (!whiteListed && service.m_LargeMessageSafety && byteCount > safetyLimit) {
            // The client is still sending and cannot be answered yet, so the key is noted and the
            // connection broken off. When it tries again with the same HELO line, sender and
            // recipients, DataStep refuses it before the data.
            AddOversizeKey(m_oversizeKey);
            Abort();
            LogSession(runtime::lcAlerts,
                       "Mail Barring: Delayed Queue Deletion tagged for " + m_oversizeKey);
            break;
        }
        // Past the maximum nothing more is stored, but reading goes on to the final dot so that
        // the client can be told. The count only grows, so storing never resumes.
        if (byteCount < m_maximumSize)
            StoreDataLine(piece);
    }
    if (!ended || ConnectionClosed())
        return; // nobody to answer; the transaction's end removes the file

    // A refused message's file is gone before the client hears the refusal.
    if (!CheckDiskSpace(byteCount)) {
        m_queue->Discard();
        Reply(kSMTPNoDiskSpace);
        LogSession(runtime::lcAlerts | runtime::lcSummary,
                   "Out of disk space: Unable to store message " + m_message->GetLogText());
    } else if (byteCount >= m_maximumSize || (headerLimit > 0 && headerBytes > headerLimit)) {
        m_queue->Discard();
        Reply(kSMTPTooLarge);
        LogSession(runtime::lcAlerts | runtime::lcSummary,
                   "Message too large: " + m_message->GetLogText());
    } else {
        try {
            m_queue->Commit();
            // Set only after Commit has returned. If it throws, the flag stays false and
            // EndQueueFile discards the file.
            m_complete = true;
            AccountSentMessage(runtime::ServerConfig(), m_message->GetSender(), byteCount);
            // Sent after the commit, so the client is told of success only once the message is in
            // the queue.
            Reply(kSMTPReceived);
        } catch (const std::system_error& e) {
            ReplyStoreFailure(e.code().value(),
                              "Unable to store message " + m_message->GetLogText());
        }
    }
    // The second entry for the same DATA line: the first paired it with the go-ahead, this one
    // with the outcome.
    LogExchange();
}

} // namespace vorlix::mail
