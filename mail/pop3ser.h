// pop3ser.h - TPOP3Server, the session of one POP3 client (RFC 1939): it logs the client in to
// a mailbox object by name and password, lists, retrieves and marks the messages of the
// object's store "mail\inbox\<name>\", and deletes the marked ones when the client says QUIT.
//
// What a client can rely on:
//   - a mailbox whose password is empty or blank never logs in; a failed login is logged
//     without the password and answered after a short pause; the third one ends the session;
//   - an address that failed 10 logins within 10 minutes is refused unchecked for the next 10
//     minutes (runtime/loginguard.h), with the same replies and pause as a wrong password;
//   - one session at a time holds a mailbox: while it does, a second login to the same
//     mailbox is refused ("-ERR " kMailboxInUse), so no session ever deletes a message it did
//     not mark itself;
//   - the message list is fixed at login: sizes (STAT, LIST, the "+OK" of RETR and TOP) are
//     the octets of the header and body lines, each counted with its CR LF, without the
//     stored envelope lines and without the dots added on the wire;
//   - RETR and TOP send every stored line whole (no line is cut or split) with one "." put in
//     front of each line that begins with "." (also after a lone LF inside a stored line, so
//     that no stored text can end the transfer early);
//   - UIDL values are made from the store entry's name: stable across sessions and restarts,
//     1 to 70 printable characters;
//   - marks go only with QUIT; a lost connection, the error limit (more than 10 "-ERR "
//     replies in a session) or an exception leaves every message in the store; QUIT is
//     answered "-ERR " kNotRemoved whenever a marked message could not be removed or the
//     store could not record the removals (a full or read-only disk);
//   - TOP with a line count that is not a number of 0 or more is refused ("-ERR ");
//   - QUIT is answered "+OK" in either state; before the login nothing else but USER is
//     served (a line after USER that is not PASS is served as the next command).
// A successful login records the client's address for the services' access mode 3
// (POP-before-SMTP, runtime/services.h).
//
// The session reads mailbox objects from the server's configuration (runtime::ServerConfig)
// and stores through the message database (storage::MessageDatabase); both must be set before
// a session starts. One thread per session; the mailbox registry is process-wide and locked.
#pragma once

#include "runtime/listener.h"
#include "storage/afs.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TAFSDirectory;
class TAFSFile;
} // namespace vorlix::storage

namespace vorlix::mail {

// ---- the protocol's texts (each follows "+OK " or "-ERR ") ---------------------------------

namespace pop3 {
// Greeting: local host + kGreetingReady + "Vorlix!" + " " + version + kGreetingTail.
inline constexpr const char* kGreetingReady = " ready for action (";
inline constexpr const char* kGreetingTail = "/POP3)";
inline constexpr const char* kUserDeferred = "verification deferred, password please";
inline constexpr const char* kVerified = "verified, you have %d message(s)";
inline constexpr const char* kTryAgain = "not authorised, you may try again";
inline constexpr const char* kTerminating = "not authorised, terminating";
inline constexpr const char* kNeedUser = "need USER command";
inline constexpr const char* kMailboxInUse = "mailbox in use by another session, try again later";
inline constexpr const char* kListing = "%d messages (%lld octets)";
inline constexpr const char* kMarked = "message marked for deletion";
inline constexpr const char* kAlreadyMarked = "but already deleted";
inline constexpr const char* kReset = "all messages undeleted";
inline constexpr const char* kNoop = "twiddling thumbs";
inline constexpr const char* kLast = "0";
inline constexpr const char* kClosing = "closing connection, have a nice day";
inline constexpr const char* kNotRemoved = "some deleted messages not removed";
inline constexpr const char* kNoSuchMessage = "no such message";
inline constexpr const char* kMessageDeleted = "message deleted";
inline constexpr const char* kNoLongerAvailable = "message no longer available";
inline constexpr const char* kUnrecognised = "unrecognised command";
inline constexpr const char* kLineTooLong = "line too long";
inline constexpr const char* kBadLineCount = "invalid number of lines";
// The PASS line as the log shows it.
inline constexpr const char* kMaskedPass = "PASS *****";

// Status texts of the connection list (state kSessionState).
inline constexpr int kSessionState = 34;
inline constexpr const char* kStatusAuthorising = "POP3 Service|<authorising new client>";
inline constexpr const char* kStatusPrefix = "POP3 Service|";
inline constexpr const char* kStatusCollecting = " is collecting...";

// Limits.
inline constexpr int kLoginTries = 3;
inline constexpr int kErrorLimit = 10; // one more "-ERR " ends the transaction loop
inline constexpr std::size_t kMaxUniqueIdLength = 70;
inline constexpr std::chrono::milliseconds kLoginFailureDelay{2000};

// Command codes (ClassifyCommand).
enum TCommand : int {
    cmdNone = 0,
    cmdUSER = 1,
    cmdPASS = 2,
    cmdSTAT = 4,
    cmdLIST = 8,
    cmdRETR = 16,
    cmdDELE = 32,
    cmdRSET = 64,
    cmdQUIT = 128,
    cmdNOOP = 256,
    cmdUIDL = 512,
    cmdTOP = 1024,
    cmdLAST = 2048,
};

// A message number: decimal digits only (blanks around them allowed), else 0.
int ParseMessageNumber(std::string_view text);
// The UIDL value of a store entry: the entry's name when it has 1 to 70 characters from "!" to
// "~", else "~" followed by 16 hexadecimal digits of a fixed hash of the name.
std::string UniqueIdOf(std::string_view entryName);
} // namespace pop3

// The pause before a failed login is answered (zero restores kLoginFailureDelay).
void SetPOP3LoginDelayForTest(std::chrono::milliseconds delay);

class TPOP3Server : public runtime::TServiceSession {
public:
    TPOP3Server(platform::TSocket socket, const storage::TServiceConfig& config);
    // Closes the log channels and lets go of the mailbox and its store when still held.
    ~TPOP3Server() override;

    // The first word of the line (up to the first blank), compared without letter case with
    // the command verbs; pop3::cmdNone for anything else.
    static int ClassifyCommand(std::string_view line);
    // The text after the first blank, trimmed; empty when there is none.
    static std::string GetArgument(std::string_view line);

protected:
    void Execute() override;

private:
    // One message of the list fixed at login.
    struct TMessageEntry {
        std::string name;     // the store entry
        std::string uniqueId; // UIDL value and the third field of LIST lines
        std::int64_t size = 0;
        bool marked = false;
    };
    struct TCommandEntry;
    static const TCommandEntry kCommands[];
    enum TState : unsigned { stAuthorisation = 1, stTransaction = 2 };
    enum class TLoginResult { Authorised, Refused, InUse };

    // Replies: one line each (kept for the log); SendError counts the error.
    void SendOK(std::string_view text);
    void SendError(std::string_view text);
    // "%s  --->  %s" of the line as logged and the last reply, on the connection channel.
    void LogExchange();
    const TCommandEntry* FindCommand(int code, TState state) const;
    void Dispatch(const std::string& line, TState state);

    void Authorise();
    TLoginResult CheckLogin(const std::string& password);
    void LoadMessageList();
    void CommitDeletions();
    void ReleaseMailbox();

    // The message of the argument's number, or nullptr after the error reply; unless
    // allowMarked, a marked message gets the message-deleted reply.
    TMessageEntry* Message(std::string_view argument, bool allowMarked = false);
    // RETR (maxBodyLines < 0) and TOP.
    void SendMessage(TMessageEntry& message, int maxBodyLines, const char* failureText);
    // Sends a listing (LIST, UIDL) whole: its "+OK" line, a line per unmarked message, ".".
    void SendListing(bool uniqueIds);

    void DoUser(const std::string& argument);
    void DoQuitAuthorisation(const std::string& argument);
    void DoStat(const std::string& argument);
    void DoList(const std::string& argument);
    void DoRetr(const std::string& argument);
    void DoTop(const std::string& argument);
    void DoDele(const std::string& argument);
    void DoRset(const std::string& argument);
    void DoNoop(const std::string& argument);
    void DoUidl(const std::string& argument);
    void DoLast(const std::string& argument);
    void DoQuit(const std::string& argument);

    std::string m_peer;
    std::uint32_t m_channel = 0;
    std::uint32_t m_userChannel = 0;
    std::string m_userName;    // as the client gave it
    std::string m_mailboxName; // the mailbox object's own name
    int m_triesLeft = pop3::kLoginTries;
    int m_errorCount = 0;
    bool m_authorised = false;
    bool m_end = false;
    bool m_quitReceived = false;
    bool m_somethingDeleted = false;
    bool m_deletionFailed = false;
    // A line read after USER that was not PASS: the next line of the authorisation loop.
    bool m_pendingLine = false;
    std::string m_line;         // the line being served
    bool m_lineTooLong = false; // it ran over the reader's limit and was thrown away
    std::string m_loggedLine;   // the line as the log shows it
    std::string m_lastReply;    // the last reply line, as the log shows it
    storage::TAFSStoreGuard m_store;
    bool m_holdsMailbox = false;
    std::vector<TMessageEntry> m_messages;
    std::int64_t m_totalOctets = 0;
    // Buffers of RETR and TOP, kept for the session.
    std::string m_readBuffer;
    std::string m_sendBuffer;
};

} // namespace vorlix::mail
