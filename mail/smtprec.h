// smtprec.h - TSMTPReceiver, the session that serves one client of the SMTP service: the
// server side of HELO, EHLO, MAIL, RCPT, DATA, RSET, NOOP, VRFY and QUIT, with the reply texts
// below. Every accepted message becomes one file in the pending queue "mail\pending\" below
// the database directory, in the stored form of a queued message ("FROM:", one "RCPT:" per
// recipient, a "Received:" header, the message's lines); the inbound router takes it from
// there. Nothing is routed from inside the session.
//
// What a session promises:
//   - "250" after the data only once the queue file is written whole and flushed to disk
//     (the file and its folder); a failed write or flush answers "451 ..." ("452 ..." when
//     the disk is full), removes the partial file and keeps the session. A transaction that
//     does not end in "250" (refused, too large, dropped connection) leaves no file behind.
//   - The file is written under a temporary name the router never takes and gets its queue
//     name only once it is whole and on disk (storage/queuefile.h); then the pending-mail
//     event wakes the router.
//   - No open relay: a recipient outside the local domains is accepted only from a client
//     that the service's access modes 1 or 3 would admit (127.0.0.1, the local network, the
//     firewall, a recent POP3 collection); others get the barring refusal for that recipient.
//     The address is judged exactly as the router will read and route it: a "user%host@local"
//     address whose host is remote counts as remote, quoted user parts included. Local
//     recipients are open to every client.
//   - A command line ends at CR LF or a bare LF; a data line only at CR LF, and only the
//     bytes CR LF "." CR LF end the data (a line with NUL bytes never does: it is stored
//     without them); the one "." that the client put before a line beginning with "." is
//     removed. MAIL and RCPT without the ":" before the address get the syntax reply.
//   - The service's idle time-out runs from the start of each line: a client that sends a
//     line a byte at a time loses the connection as one that sends nothing.
//   - Large-message safety: with it on, a client whose message grows past the service's
//     limit loses its connection without a reply and its oversize key (HELO line, sender,
//     recipients) is remembered; the same attempt again is refused at DATA with "554" once,
//     then forgotten. Senders on the service's white list are never cut off.
//
// EHLO is answered exactly like HELO (no extension list); VRFY is never answered positively.
// Each exchange is logged on the session's log channel as "%s  --->  %s" (class SMTP
// servers); the channel opens with the accepted HELO. When the session ends, the cycle
// thread is woken. This header does not include Qt.
#pragma once

#include "mail/cyclewake.h"
#include "mail/smtpinput.h"
#include "runtime/listener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TMailMessage;
class TQueueFileWriter;
class TSMTPServiceConfig;
struct TServerSettings;
} // namespace vorlix::storage

namespace vorlix::mail {

// ---- reply texts -----------------------------------------------------------------------------

inline constexpr std::string_view kSMTPRsetBeforeHelo = "250 okay...";
inline constexpr std::string_view kSMTPWhoAreYou = "501 who are you?";
inline constexpr std::string_view kSMTPSayHelloFirst = "503 please say hello first";
inline constexpr std::string_view kSMTPReceivingFrom = "250 receiving from "; // + sender
inline constexpr std::string_view kSMTPNoReturnAddress = "250 no return address given";
inline constexpr std::string_view kSMTPMailRefused = "554 mail refused from "; // + sender
inline constexpr std::string_view kSMTPNeedSender = "501 need sender's address please";
inline constexpr std::string_view kSMTPInvalidMailSyntax =
    "501 invalid syntax, should be \"MAIL FROM:<sender>\"";
inline constexpr std::string_view kSMTPDoingNothing = "250 doing nothing";
inline constexpr std::string_view kSMTPExpectedMail = "503 invalid sequence, expected MAIL command";
inline constexpr std::string_view kSMTPUnknownExpectedMail = "501 unknown command, expected MAIL";
inline constexpr std::string_view kSMTPMailboxNotFound = "550 mailbox not found";
inline constexpr std::string_view kSMTPBarred = "550 ";                  // + SenderBarringMessage
inline constexpr std::string_view kSMTPWillSendTo = "250 will send to "; // + recipient
inline constexpr std::string_view kSMTPNeedRecipient = "501 need recipient's address please";
inline constexpr std::string_view kSMTPTooManyRecipients = "452 too many recipients";
// Recipients one transaction takes (the mail standard asks for at least 100); the next is
// refused and the transaction goes on with those accepted.
inline constexpr int kSMTPMaxRecipients = 1000;
inline constexpr std::string_view kSMTPInvalidRcptSyntax =
    "501 invalid syntax, should be \"RCPT TO:<recipient>\"";
inline constexpr std::string_view kSMTPListRecipient = "501 please list at least one recipient";
inline constexpr std::string_view kSMTPExpectedRcptOrData =
    "503 invalid sequence, expected RCPT or DATA commands";
inline constexpr std::string_view kSMTPUnknownExpectedRcpt =
    "500 unknown command, expected RCPT or DATA";
inline constexpr std::string_view kSMTPSendMessage = "354 send the message, terminate with \".\"";
inline constexpr std::string_view kSMTPAppearsTooLarge = "554 message appears to be too large";
inline constexpr std::string_view kSMTPReceived = "250 received the message, thanks";
inline constexpr std::string_view kSMTPTooLarge = "452 message too large";
inline constexpr std::string_view kSMTPNoDiskSpace = "452 out of local disk space";
inline constexpr std::string_view kSMTPNotStored = "451 message not stored, try again later";
inline constexpr std::string_view kSMTPClearing =
    "250 clearing sender and recipient list, go ahead";
inline constexpr std::string_view kSMTPLineTooLong = "500 line too long";
inline constexpr std::string_view kSMTPClosing = "221 have a nice day (SMTP Closing)";

// "220 " + local host + " Ready for action (Vorlix! " + version + "/SMTP)".
std::string SMTPGreeting(std::string_view localHost, std::string_view version);
// "250 " + local host: the answer to HELO and EHLO.
std::string SMTPHelloReply(std::string_view localHost);

// ---- commands --------------------------------------------------------------------------------

// Command classes (bits, as the session's state tests them).
enum TSMTPCommand : int {
    scUnknown = 0,
    scHelo = 1, // HELO and EHLO
    scVrfy = 2,
    scMail = 4,
    scRcpt = 8,
    scData = 16,
    scRset = 32,
    scQuit = 64, // also a closed connection
    scNoop = 128,
};

// The class of a command line: its first four characters, upper-cased and trimmed ("MAILX"
// counts as MAIL, " HELO" is unknown); QUIT whenever the connection is closed.
TSMTPCommand ClassifyCommand(std::string_view line, bool closed);
// The text after the first space of the line; empty without one.
std::string GetArgument(std::string_view line);
// The address of a MAIL or RCPT line: the text after its last ":", the part inside "<" and
// ">" when there is one; a source route ("<@relay:user@host>") is dropped.
std::string CommandAddress(std::string_view line);

// ---- recipients ------------------------------------------------------------------------------

// The address is served here, or is a served address followed by a "." and 8 more
// characters.
bool IsAcceptableLocalRecipient(std::string_view address);
// The address leaves the local domains: its host is not local, it holds more than one "@",
// or it is a local address whose user part routes it on ("user%host") to a host that is not.
bool IsRemoteRecipient(std::string_view address);

// ---- large-message safety --------------------------------------------------------------------

// The oversize list shared by every session (its own lock; at most about 1,000 keys).
void AddOversizeKey(const std::string& key);
// Finds the key (ignoring case) and takes it out; drops the oldest key first when more than
// 1,000 are kept.
bool TakeOversizeKey(const std::string& key);

// ---- the session -----------------------------------------------------------------------------

class TSMTPReceiver : public runtime::TServiceSession {
public:
    // The accepted socket and the listener's private copy (copied here).
    TSMTPReceiver(platform::TSocket socket, const storage::TServiceConfig& config);
    ~TSMTPReceiver() override;

protected:
    void Execute() override;

private:
    // A state's answer to a command: stay in the state, or leave it.
    enum class TStep { Stay, Leave };
    enum class TState { Hello, Mail, Recipient };
    using THandler = TStep (TSMTPReceiver::*)();
    struct TCommandRow {
        TSMTPCommand command;
        // Per state; null: not allowed there (the state's sequence refusal).
        THandler hello;
        THandler mail;
        THandler recipient;
    };
    static const TCommandRow kCommands[];

    // Reading and answering.
    bool ConnectionClosed() const;
    bool FillInput();
    void ReadCommandLine();
    bool ReadDataPiece(TSMTPPiece& piece);
    // Writes a data piece to the queue file: unstuffed, without NUL bytes.
    void StoreDataLine(const TSMTPPiece& piece);
    void Reply(std::string_view text);
    void LogExchange();
    void LogSession(std::uint32_t classes, const std::string& text);

    // The phases.
    void RunState(TState state);
    void Transaction();
    void DataStep();
    void EndQueueFile();
    bool OpenQueueFile();
    // Answers a failed queue write ("451", or "452" when the disk is full) and logs it.
    void ReplyStoreFailure(int error, const std::string& what);
    bool MayRelay() const;
    std::string LocalHost() const;

    // The handlers.
    TStep OnHello();
    TStep OnRsetBeforeHello();
    TStep OnMail();
    TStep OnRcpt();
    TStep OnData();
    TStep OnNoop();
    TStep OnLeave();
    TStep OnUnknownInMail();
    TStep OnUnknownInRecipient();

    const storage::TSMTPServiceConfig* m_smtpConfig = nullptr;
    std::unique_ptr<storage::TSMTPServiceConfig> m_defaultConfig; // when handed another kind
    std::shared_ptr<const storage::TServerSettings> m_settings;   // of the current transaction
    TSMTPLineReader m_reader;
    std::string m_peer;
    std::string m_heloName;
    std::string m_heloKey;
    std::string m_oversizeKey;
    std::uint32_t m_channel = 0;
    std::string m_lastLine;
    bool m_lineTooLong = false; // the last command line ran over and was thrown away
    std::string m_lastReply;
    TSMTPCommand m_lastCommand = scUnknown;
    bool m_quitSeen = false;

    std::unique_ptr<storage::TMailMessage> m_message;
    std::unique_ptr<storage::TQueueFileWriter> m_queue;
    std::int64_t m_maximumSize = 0;
    bool m_complete = false;
};

} // namespace vorlix::mail
