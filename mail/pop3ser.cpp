// pop3ser.cpp - the POP3 server session.
#include "mail/pop3ser.h"

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "platform/sync.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/queuefile.h"
#include "storage/storedtext.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;
using runtime::lcErrors;
using runtime::lcMailboxes;
using runtime::lcPOP3Server;

// Shared by the session threads and the test setter, hence atomic. Zero or less means that no
// override is set.
std::atomic<std::int64_t> g_loginDelayMs{0};

// Read afresh at each failed login, so a changed value also reaches sessions already running: 50
// gives 50 ms, while 0 or a negative value gives the built-in 2000 ms.
std::chrono::milliseconds LoginFailureDelay() {
    const std::int64_t ms = g_loginDelayMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : pop3::kLoginFailureDelay;
}

using storage::FormatText;

// The mailboxes that a session holds, by the mailbox object's (lower-case) name.
std::mutex g_mailboxLock;
// Hands out the bare set, so a caller must hold g_mailboxLock for as long as it uses the
// reference.
std::set<std::string>& HeldMailboxes() {
    static std::set<std::string> held;
    return held;
}

// Looking up and inserting under one lock is a single step, so of two logins racing for the same
// mailbox exactly one gets true. A true result must later be matched by one LetGoMailbox.
bool HoldMailbox(const std::string& name) {
    std::lock_guard guard(g_mailboxLock);
    return HeldMailboxes().insert(name).second;
}

// Only for a session whose HoldMailbox returned true; any other caller would free a mailbox that
// someone else holds. Erasing an absent name does nothing.
void LetGoMailbox(const std::string& name) {
    std::lock_guard guard(g_mailboxLock);
    HeldMailboxes().erase(name);
}

using runtime::SecretsEqual;

} // namespace

// ---- helpers ---------------------------------------------------------------------------------

namespace pop3 {

// Zero can stand for failure because message numbers start at 1. " 12 " gives 12; "+3", "1x" and
// blank text give 0, and so does a plain "0".
int ParseMessageNumber(std::string_view text) {
    const std::string trimmed = storage::Trim(text);
    if (trimmed.empty()) {
        return 0;
    }
    long long value = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9') {
            return 0;
        }
        // Clamping after each digit keeps the product far inside long long, however many digits
        // arrive. "99999999999" ends at INT_MAX, which then fails the range check in Message or
        // serves TOP as a very large line count.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

std::string UniqueIdOf(std::string_view entryName) {
    // The range leaves out blanks, control characters and bytes above 127. It works whether char
    // is signed or not: such a byte is either negative and below '!', or above '~'.
    const bool usable = !entryName.empty() && entryName.size() <= pop3::kMaxUniqueIdLength &&
                        std::all_of(entryName.begin(), entryName.end(),
                                    [](char c) { return c >= '!' && c <= '~'; });
    if (usable) {
        return std::string(entryName);
    }
    // FNV-1a, 64 bits: fixed, so the value survives restarts.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : entryName) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // same name would get another id on another platform. The multiplication wraps, which is
        // well defined for unsigned values.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // "~", 16 digits and the closing NUL take 18 of the 20 bytes.
    char text[20];
    std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace pop3

void SetPOP3LoginDelayForTest(std::chrono::milliseconds delay) {
    g_loginDelayMs.store(delay.count());
}

using pop3::ParseMessageNumber;
using pop3::UniqueIdOf;

// ---- the command table ----------------------------------------------------------------------

struct TPOP3Server::TCommandEntry {
    const char* verb;
    int code;
    // Null only in a row whose states are 0; FindCommand never returns such a row, so Dispatch can
    // call the handler unchecked.
    void (TPOP3Server::*handler)(const std::string& argument);
    unsigned states; // where the handler serves the command
};

// PASS is served by USER, which reads the line after it; in no state on its own.
const TPOP3Server::TCommandEntry TPOP3Server::kCommands[] = {
    {"USER", pop3::cmdUSER, &TPOP3Server::DoUser, stAuthorisation},
    {"PASS", pop3::cmdPASS, nullptr, 0},
    {"QUIT", pop3::cmdQUIT, &TPOP3Server::DoQuitAuthorisation, stAuthorisation},
    {"QUIT", pop3::cmdQUIT, &TPOP3Server::DoQuit, stTransaction},
    {"STAT", pop3::cmdSTAT, &TPOP3Server::DoStat, stTransaction},
    {"LIST", pop3::cmdLIST, &TPOP3Server::DoList, stTransaction},
    {"RETR", pop3::cmdRETR, &TPOP3Server::DoRetr, stTransaction},
    {"DELE", pop3::cmdDELE, &TPOP3Server::DoDele, stTransaction},
    {"RSET", pop3::cmdRSET, &TPOP3Server::DoRset, stTransaction},
    {"NOOP", pop3::cmdNOOP, &TPOP3Server::DoNoop, stTransaction},
    {"UIDL", pop3::cmdUIDL, &TPOP3Server::DoUidl, stTransaction},
    {"TOP", pop3::cmdTOP, &TPOP3Server::DoTop, stTransaction},
    {"LAST", pop3::cmdLAST, &TPOP3Server::DoLast, stTransaction},
};

// The line is not trimmed first, so " STAT" has an empty first word and is cmdNone. QUIT has two
// rows with one code, so the first match is enough here; FindCommand picks the row by state.
int TPOP3Server::ClassifyCommand(std::string_view line) {
    const std::string word = storage::UpperCase(line.substr(0, line.find(' ')));
    for (const TCommandEntry& entry : kCommands) {
        if (word == entry.verb) {
            return entry.code;
        }
    }
    return pop3::cmdNone;
}

// Only the ends are trimmed: "TOP 3 10" gives "3 10", and DoTop splits the rest itself.
std::string TPOP3Server::GetArgument(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string() : storage::Trim(line.substr(blank + 1));
}

// ---- the session ------------------------------------------------------------------------------

TPOP3Server::TPOP3Server(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config) {
    // A POP3 client may take its time between commands: the socket threads' default applies.
    SetIdleTimeout(runtime::kDefaultIdleTimeout);
    // Replies go out whole as they are made; waiting to fill segments only delays the client.
    Socket().SetNoDelay(true);
    SetSessionName("POP3 (" + std::to_string(GetSocket()) + ")");
    // Kept as text for the whole session: it is the key for the login guard and for the temporary
    // authentication, and it appears in the log lines.
    m_peer = GetPeerAddress();
    const storage::TDateTime now = storage::Now();
    m_channel = runtime::OpenLogChannel(FormatText("%s [%s %s]", m_peer.c_str(),
                                                   storage::FormatLocalDate(now).c_str(),
                                                   storage::FormatLocalTime(now).c_str()));
}

// Execute gives up the store and the mailbox at its own end; repeating it here covers a session
// destroyed without having run. The user channel is still 0 if no login got past the password
// check.
TPOP3Server::~TPOP3Server() {
    m_store.Reset();
    ReleaseMailbox();
    if (m_userChannel != 0) {
        runtime::CloseLogChannel(m_userChannel);
    }
    runtime::CloseLogChannel(m_channel);
}

void TPOP3Server::SendOK(std::string_view text) {
    m_lastReply = "+OK " + std::string(text);
    WriteLine(m_lastReply);
}

// The count starts in the authorisation phase and is never reset. After two failed logins the
// transaction phase can give eight more errors before it stands at the limit of 10, and the ninth
// ends the session.
void TPOP3Server::SendError(std::string_view text) {
    ++m_errorCount;
    m_lastReply = "-ERR " + std::string(text);
    WriteLine(m_lastReply);
}

// Pairs whatever m_loggedLine and m_lastReply hold now, so it must run after the reply and before
// the next line is read, as in "NOOP  --->  +OK twiddling thumbs".
void TPOP3Server::LogExchange() {
    runtime::LogEvent(lcPOP3Server, m_channel, m_loggedLine + "  --->  " + m_lastReply);
}

// The state is a single bit tested against the row's mask. For QUIT, stAuthorisation finds
// DoQuitAuthorisation and stTransaction finds DoQuit; PASS has no bits and is never found.
const TPOP3Server::TCommandEntry* TPOP3Server::FindCommand(int code, TState state) const {
    for (const TCommandEntry& entry : kCommands) {
        if (entry.code == code && (entry.states & state) != 0) {
            return &entry;
        }
    }
    return nullptr;
}

void TPOP3Server::Dispatch(const std::string& line, TState state) {
    if (m_lineTooLong) {
        // Nothing of an overlong line runs: a command hidden behind its cut would.
        m_loggedLine = "<line too long>";
        SendError(pop3::kLineTooLong);
        return;
    }
    // An unknown word has code 0, which no row carries, so it ends in the same error branch as a
    // known command in the wrong state.
    const TCommandEntry* command = FindCommand(ClassifyCommand(line), state);
    if (command != nullptr) {
        (this->*command->handler)(GetArgument(line));
    } else {
        SendError(state == stAuthorisation ? pop3::kNeedUser : pop3::kUnrecognised);
    }
}

// Runs the session's phases in order: greeting, login, commands, deletions, closing reply. An
// exception in an earlier phase jumps past CommitDeletions, so marked messages stay in the store,
// while the clean-up below still runs.
void TPOP3Server::Execute() {
    try {
        SetStatus(pop3::kSessionState, pop3::kStatusAuthorising);
        SendOK(storage::MessageConfig().LocalHost() + pop3::kGreetingReady +
               platform::kProductName + " " + platform::VersionText() + pop3::kGreetingTail);
        Authorise();
        if (m_authorised) {
            SetStatus(pop3::kSessionState,
                      std::string(pop3::kStatusPrefix) + m_userName + pop3::kStatusCollecting);
            while (!m_end) {
                m_line = ReadCommandLine(m_lineTooLong);
                // The loop ends without m_quitReceived, so a dropped connection discards the
                // marks.
                if (IsClosed()) {
                    m_end = true;
                    break;
                }
                m_loggedLine = m_line;
                Dispatch(m_line, stTransaction);
                // Here m_end can only come from DoQuit, which has not answered yet. Its exchange
                // is logged below, once the closing reply is known.
                if (!m_end) {
                    LogExchange();
                }
                // Checked after the reply: ten errors are tolerated and the eleventh ends the
                // loop. As m_quitReceived stays false, nothing is deleted.
                if (m_errorCount > pop3::kErrorLimit) {
                    m_end = true;
                }
            }
            if (m_quitReceived) {
                CommitDeletions();
            }
            // Another session may have the mailbox from here on: once this client reads the
            // closing reply, a new login of its own finds the mailbox free.
            ReleaseMailbox();
            SetStatus(pop3::kSessionState, std::string(pop3::kStatusPrefix) + m_userName);
            // Only CommitDeletions sets this flag, so a session ended by the error limit gets the
            // ordinary closing reply.
            if (m_deletionFailed) {
                SendError(pop3::kNotRemoved);
            } else {
                SendOK(pop3::kClosing);
            }
            LogExchange();
        }
    } catch (...) {
        runtime::LogCurrentException("POP3 Server");
    }
    // Disconnecting comes before the compaction, so the client does not wait for that work.
    Disconnect();
    try {
        // The store is empty when no login succeeded. Compacting is worthwhile only if at least
        // one message really went, and it needs the store before the Reset below.
        if (m_store && m_somethingDeleted) {
            m_store->CompactVolume();
        }
        m_store.Reset();
    } catch (...) {
        runtime::LogCurrentException("POP3 Server");
    }
    // Does nothing after a normal session, which released the mailbox before its closing reply; it
    // matters when an exception skipped that step.
    ReleaseMailbox();
}

// ---- authorisation ----------------------------------------------------------------------------

void TPOP3Server::Authorise() {
    while (!m_authorised && !m_end) {
        // A line handed back by DoUser is served without another read. m_lineTooLong still belongs
        // to that line, because DoUser's read set it.
        if (!m_pendingLine) {
            m_line = ReadCommandLine(m_lineTooLong);
            if (IsClosed()) {
                return;
            }
        }
        // Cleared before the dispatch, because DoUser may set it again.
        m_pendingLine = false;
        m_loggedLine = m_line;
        Dispatch(m_line, stAuthorisation);
        // If a line is pending, DoUser has already logged its own exchange, and logging here would
        // write the USER line twice.
        if (!m_pendingLine && !IsClosed()) {
            LogExchange();
        }
    }
}

// Handles USER and the line after it in one call. The name is accepted without a lookup, so the
// reply does not tell whether the mailbox exists. With "USER a" followed by "USER b", the second
// line goes back to Authorise and starts a new call.
void TPOP3Server::DoUser(const std::string& argument) {
    m_userName = argument;
    SendOK(pop3::kUserDeferred);
    // Logged now, because m_loggedLine and m_lastReply are about to be replaced by those of the
    // PASS line.
    LogExchange();
    std::string next = ReadCommandLine(m_lineTooLong);
    if (IsClosed()) {
        return;
    }
    if (m_lineTooLong || ClassifyCommand(next) != pop3::cmdPASS) {
        // Served as the next line of the loop: USER starts over, anything else needs USER.
        m_line = std::move(next);
        m_pendingLine = true;
        return;
    }
    m_line = std::move(next);
    // m_line holds the password in clear; the log takes its text from m_loggedLine, so the masked
    // form must be in place before any reply is logged.
    m_loggedLine = pop3::kMaskedPass;
    const std::string password = GetArgument(m_line);
    // An address that guessed too often is refused without a look at the password, in the
    // words of a wrong one: the guesser learns nothing more.
    const bool mayTry = runtime::LoginGuard().MayTry(m_peer);
    if (!mayTry) {
        runtime::LogEvent(lcPOP3Server | lcErrors, m_channel,
                          "Login as \"" + m_userName + "\" from " + m_peer +
                              " refused unchecked: too many failed logins from this address");
    }
    // When the guard says no, CheckLogin is skipped and the attempt takes the path of a wrong
    // password, with the same pause, lost try and reply.
    switch (mayTry ? CheckLogin(password) : TLoginResult::Refused) {
    case TLoginResult::Authorised:
        // Recorded before the reply, so a client that has read "+OK" finds its address already
        // entered.
        runtime::AddTemporaryAuthentication(m_peer);
        SendOK(FormatText(pop3::kVerified, static_cast<int>(m_messages.size())));
        m_authorised = true;
        break;
    // The password was right, so this costs no try, brings no pause and is not reported to the
    // login guard. The client may try again in the same session.
    case TLoginResult::InUse:
        runtime::LogEvent(lcPOP3Server | lcErrors, m_channel,
                          "Mailbox " + m_userName + " is in use, login from " + m_peer +
                              " refused");
        SendError(pop3::kMailboxInUse);
        break;
    case TLoginResult::Refused:
        // Starting from 3, the first two refusals leave 2 and 1 and invite another try; the third
        // leaves 0 and terminates. Unchecked refusals count too.
        --m_triesLeft;
        // An unchecked attempt was logged above and is not reported to the guard as another
        // failure.
        if (mayTry) {
            runtime::LogEvent(lcPOP3Server | lcErrors, m_channel,
                              "Failed login as \"" + m_userName + "\" from " + m_peer);
            if (runtime::LoginGuard().Failed(m_peer)) {
                runtime::LogEvent(lcPOP3Server | lcErrors | runtime::lcAlerts, m_channel,
                                  "Too many failed logins from " + m_peer +
                                      ": its logins are refused for the next 10 minutes");
            }
        }
        // The pause comes before the reply, so a client that waits for its answer is held to one
        // guess per delay.
        runtime::PauseAfterFailedLogin(*this, LoginFailureDelay());
        if (m_triesLeft <= 0) {
            SendError(pop3::kTerminating);
            m_end = true;
        } else {
            SendError(pop3::kTryAgain);
        }
        break;
    }
}

void TPOP3Server::DoQuitAuthorisation(const std::string&) {
    SendOK(pop3::kClosing);
    // m_authorised stays false, so Execute goes straight on to the disconnect; Authorise logs this
    // exchange.
    m_end = true;
}

// The password is checked before the mailbox is claimed, so only someone who knows it can hold the
// mailbox or learn that it is in use. Once found, the mailslot must go back through
// ReleaseMailslot on every path.
TPOP3Server::TLoginResult TPOP3Server::CheckLogin(const std::string& password) {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (config == nullptr || database == nullptr || m_userName.empty()) {
        return TLoginResult::Refused;
    }
    const std::shared_ptr<storage::TConfigMailslot> mailslot = config->FindMailslot(m_userName);
    if (!mailslot) {
        return TLoginResult::Refused;
    }
    std::string stored;
    std::string name;
    {
        // Both strings are copied under the lock, so the comparison and everything after it work
        // on a consistent pair without holding it.
        std::lock_guard guard(mailslot->m_Lock);
        stored = mailslot->m_Password;
        name = mailslot->m_Name;
    }
    // An empty or blank password is no password: such a mailbox cannot be read over POP3.
    if (storage::Trim(stored).empty() || !SecretsEqual(stored, password)) {
        config->ReleaseMailslot(mailslot);
        return TLoginResult::Refused;
    }
    // The key is the object's own name, not what the client typed, so different spellings that
    // find the same mailslot compete for one entry.
    if (!HoldMailbox(name)) {
        config->ReleaseMailslot(mailslot);
        return TLoginResult::InUse;
    }
    // Set right after the claim: if a later step throws, ReleaseMailbox still knows that there is
    // a name to give back.
    m_holdsMailbox = true;
    m_mailboxName = name;
    {
        std::lock_guard guard(mailslot->m_Lock);
        mailslot->m_LastLogin = storage::Now();
    }
    mailslot->MarkCountersChanged();
    config->ReleaseMailslot(mailslot);

    m_userChannel = runtime::OpenLogChannel(m_userName);
    runtime::LogEvent(lcMailboxes, m_userChannel, "Logged In via POP3");
    m_store = database->HoldVolumeDirectory("mail\\inbox\\" + name + "\\");
    if (!m_store) {
        // Passes through DoUser and Authorise to the catch in Execute: the client gets no reply to
        // PASS, the connection is closed and the mailbox is released.
        throw std::runtime_error("cannot open the store of mailbox " + name);
    }
    // Must come before the return, because DoUser puts the number of messages into its reply.
    LoadMessageList();
    return TLoginResult::Authorised;
}

// Works in two passes: the names are collected under the store lock, then each file is opened and
// its envelope read without it. The order found here fixes the numbering, since entries are never
// removed later: message n is m_messages[n - 1].
void TPOP3Server::LoadMessageList() {
    std::vector<std::string> names;
    {
        platform::TCriticalSectionGuard guard(m_store->StoreLock());
        const int count = m_store->GetEntryCount();
        names.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const storage::TAFSDirectoryEntry* entry = m_store->GetEntry(i);
            // An entry still being written is not a message yet.
            if (entry != nullptr && !(m_store->IsVolume() && entry->m_offset < 0)) {
                names.push_back(entry->m_name);
            }
        }
    }
    m_messages.clear();
    m_totalOctets = 0;
    for (std::string& name : names) {
        storage::TAFSFileGuard file(m_store.get(), m_store->OpenFile(name));
        if (!file) {
            // A skipped entry takes no number: of a, b and c with b gone, a becomes message 1 and
            // c message 2.
            continue; // gone meanwhile
        }
        TMessageEntry message;
        message.size = storage::ReadStoredEnvelope(*file.get()).messageSize;
        // The id has to be made before the name is moved away on the next line.
        message.uniqueId = UniqueIdOf(name);
        message.name = std::move(name);
        m_totalOctets += message.size;
        m_messages.push_back(std::move(message));
    }
}

// The flag makes repeated calls harmless. Without it, a second call could erase the entry of
// another session that has claimed the mailbox since.
void TPOP3Server::ReleaseMailbox() {
    if (m_holdsMailbox) {
        LetGoMailbox(m_mailboxName);
        m_holdsMailbox = false;
    }
}

// ---- update -------------------------------------------------------------------------------------

void TPOP3Server::CommitDeletions() {
    // Called while the session still holds the mailbox. One message that cannot be deleted does
    // not stop the others.
    for (const TMessageEntry& message : m_messages) {
        if (!message.marked) {
            continue;
        }
        bool deleted = m_store->DeleteFile(message.name);
        // A failed delete of an entry that no longer exists needs no retry; one that still exists
        // is taken to be open elsewhere.
        if (!deleted && m_store->FileExists(message.name)) {
            // Someone reads it right now (the console): wait for that reader once.
            {
                platform::TCriticalSectionGuard guard(m_store->StoreLock());
                m_store->WaitUntilClosed(message.name);
            }
            // The lock taken for the wait is released at the end of its block, before this second
            // and last attempt.
            deleted = m_store->DeleteFile(message.name);
        }
        if (deleted) {
            m_somethingDeleted = true;
            runtime::LogEvent(lcMailboxes, m_userChannel, "Deleted " + message.name + " via POP3");
        } else if (m_store->FileExists(message.name)) {
            m_deletionFailed = true;
            runtime::LogEvent(lcPOP3Server | lcErrors, m_userChannel,
                              "Failed to delete " + message.name + " via POP3");
        }
    }
    // Without a removal there is nothing to save; a failure noted above still stands.
    if (!m_somethingDeleted) {
        return;
    }
    // The store's index on disk is what makes the deletions last; a full or read-only disk
    // must not leave the client believing they did.
    try {
        m_store->Flush();
    } catch (const std::exception& e) {
        // Caught here rather than in Execute, so that the session can still release the mailbox
        // and send the kNotRemoved reply.
        m_deletionFailed = true;
        runtime::LogEvent(lcPOP3Server | lcErrors, m_userChannel,
                          std::string("Failed to save the deletions via POP3: ") + e.what());
    }
}

// ---- transaction ----------------------------------------------------------------------------

TPOP3Server::TMessageEntry* TPOP3Server::Message(std::string_view argument, bool allowMarked) {
    // Text that is no number comes back as 0 and gets the same reply as a number beyond the list.
    const int number = ParseMessageNumber(argument);
    if (number < 1 || static_cast<std::size_t>(number) > m_messages.size()) {
        SendError(pop3::kNoSuchMessage);
        return nullptr;
    }
    // Client numbers start at 1, so "2" is index 1. The returned pointer stays valid because the
    // vector does not change after login.
    TMessageEntry& message = m_messages[static_cast<std::size_t>(number - 1)];
    if (message.marked && !allowMarked) {
        SendError(pop3::kMessageDeleted);
        return nullptr;
    }
    return &message;
}

// A negative maxBodyLines sends the whole text, 0 the header alone and n the header with up to n
// body lines. failureText is the start of the log entry if the store file cannot be opened.
void TPOP3Server::SendMessage(TMessageEntry& message, int maxBodyLines, const char* failureText) {
    storage::TAFSFileGuard file(m_store.get(), m_store->OpenFile(message.name));
    if (!file) {
        // The message keeps its place in the list, so the numbers of the others do not shift.
        SendError(pop3::kNoLongerAvailable);
        runtime::LogEvent(lcPOP3Server | lcErrors, m_userChannel,
                          failureText + message.name + " via POP3");
        return;
    }
    const storage::TStoredEnvelope envelope = storage::ReadStoredEnvelope(*file.get());
    // The "+OK" line goes out with the first block of the text.
    m_lastReply = "+OK " + std::to_string(message.size);
    // The buffer starts with the status line and the message text is added behind it. m_lastReply
    // itself stays without the line end, as the log needs it.
    m_sendBuffer.assign(m_lastReply).append("\r\n");
    const bool sent = storage::StreamMessageText(
        *file.get(), envelope.messageStart, storage::TMessageTextPart::Whole, maxBodyLines,
        m_readBuffer, m_sendBuffer, [this](std::string_view block) { return SendData(block); });
    // Only a complete RETR is logged as a retrieval; TOP passes 0 or more, and a failed send
    // leaves no entry.
    if (sent && maxBodyLines < 0) {
        runtime::LogEvent(lcMailboxes, m_userChannel, "Retrieved " + message.name + " via POP3");
    }
}

void TPOP3Server::SendListing(bool uniqueIds) {
    const auto unmarked = std::count_if(m_messages.begin(), m_messages.end(),
                                        [](const TMessageEntry& m) { return !m.marked; });
    m_lastReply = "+OK " + FormatText(pop3::kListing, static_cast<int>(unmarked),
                                      static_cast<long long>(m_totalOctets));
    std::string text = m_lastReply + "\r\n";
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        const TMessageEntry& message = m_messages[i];
        if (message.marked) {
            continue;
        }
        // The number is the position in the full list, not a running count: with the second of
        // three messages marked, the listing shows 1 and 3. A LIST line reads "1 1200 id", a UIDL
        // line "1 id".
        text += std::to_string(i + 1);
        if (!uniqueIds) {
            text += ' ';
            text += std::to_string(message.size);
        }
        text += ' ';
        text += message.uniqueId;
        text += "\r\n";
    }
    // The lone dot ends the listing. No other line can be mistaken for it, since each begins with
    // a digit.
    text += ".\r\n";
    SendData(text);
}

void TPOP3Server::DoStat(const std::string&) {
    SendOK(FormatText("%d %lld", static_cast<int>(m_messages.size()),
                      static_cast<long long>(m_totalOctets)));
}

void TPOP3Server::DoList(const std::string& argument) {
    if (argument.empty()) {
        SendListing(false);
        return;
    }
    if (TMessageEntry* message = Message(argument)) {
        // Parsing the argument again is fine, because Message has just accepted it as a number in
        // range.
        SendOK(FormatText("%d %lld %s", ParseMessageNumber(argument),
                          static_cast<long long>(message->size), message->uniqueId.c_str()));
    }
}

void TPOP3Server::DoUidl(const std::string& argument) {
    if (argument.empty()) {
        SendListing(true);
        return;
    }
    if (TMessageEntry* message = Message(argument)) {
        SendOK(FormatText("%d %s", ParseMessageNumber(argument), message->uniqueId.c_str()));
    }
}

void TPOP3Server::DoRetr(const std::string& argument) {
    if (TMessageEntry* message = Message(argument)) {
        // The -1 asks for the whole message and also marks the transfer as a retrieval for the
        // log.
        SendMessage(*message, -1, "Failed to retrieve ");
    }
}

void TPOP3Server::DoTop(const std::string& argument) {
    // "3 10" splits into "3" and "10". With "3" alone the search gives npos, and the substr below
    // takes the whole argument.
    const std::size_t blank = argument.find(' ');
    const std::string number = argument.substr(0, blank);
    // The message number is checked first, so a request wrong in both parts gets the reply for the
    // number and counts as one error.
    TMessageEntry* message = Message(number);
    if (message == nullptr) {
        return;
    }
    // No count is the header alone; a count that is not a number of 0 or more ("-1", "1x")
    // is refused rather than read as 0.
    const std::string count =
        blank == std::string::npos ? "0" : storage::Trim(std::string_view(argument).substr(blank));
    // The digits are checked here because ParseMessageNumber gives 0 for bad text, which would
    // pass as a request for the header alone.
    if (count.find_first_not_of("0123456789") != std::string::npos) {
        SendError(pop3::kBadLineCount);
        return;
    }
    SendMessage(*message, ParseMessageNumber(count), "Failed to retrieve TOP ");
}

void TPOP3Server::DoDele(const std::string& argument) {
    // Marked messages are let through, so a repeated DELE is answered "+OK" and does not count as
    // an error.
    if (TMessageEntry* message = Message(argument, true)) {
        // The reply depends on the old mark, so it must be chosen before the mark is set.
        SendOK(message->marked ? pop3::kAlreadyMarked : pop3::kMarked);
        message->marked = true;
    }
}

// Can undo every DELE of the session, because a mark is only a flag until CommitDeletions runs.
void TPOP3Server::DoRset(const std::string&) {
    for (TMessageEntry& message : m_messages) {
        message.marked = false;
    }
    SendOK(pop3::kReset);
}

void TPOP3Server::DoNoop(const std::string&) {
    SendOK(pop3::kNoop);
}

void TPOP3Server::DoLast(const std::string&) {
    // A fixed answer: the session keeps no record of which messages were retrieved.
    SendOK(pop3::kLast);
}

// Sends no reply itself. Execute answers after the deletions, when it knows whether they worked.
void TPOP3Server::DoQuit(const std::string&) {
    m_quitReceived = true;
    m_end = true;
}

} // namespace vorlix::mail
