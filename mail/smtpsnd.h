// smtpsnd.h - TSMTPDelivery, the SMTP client session that hands the outbox entries of one host
// key to that mail host: it connects, greets the host once (HELO with LocalHost), takes the
// queued entries of its key from the delivery broker one by one and sends each as one
// transaction (MAIL, RCPT per recipient, DATA, the lines, ".", RSET), then says QUIT.
//
// What it promises for each entry:
// - Every recipient is delivered, returned once, or kept for a later attempt. A recipient
//   refused for good (a 5xx reply but 571) is returned to the sender once ("delivery_failure",
//   naming only the returned recipients; none about a delivery report; a report about a bounce
//   goes to the postmaster). A recipient refused for a while (4xx, 571, any other reply) is
//   never reported or dropped: after a transfer to the others it goes into a new outbox entry
//   with the Retry bit; otherwise it stays in the entry, which is then tagged for retry.
// - The entry is deleted only after the "250" to the final ".": a crash in between sends the
//   message twice, never loses it. An entry with changed recipients is stored anew, flushed,
//   before the old one goes.
// - Dot transparency: the stored lines go out through the socket thread's line writer with dot
//   stuffing, in pieces of at most 998 characters (each stuffed on its own); a lone CR or LF
//   inside a stored line ends a wire line, so no bare CR or LF reaches the wire.
// - Replies of several lines are read to their last line after every command, and the code of
//   that line decides, so a "550-" line never shifts the replies that follow.
// - A host that cannot be reached or greeted gets every queued entry of its key tagged for
//   retry; an entry is always taken off the broker's in-progress list, whatever happened.
// Idle time-out 120 s, 600 s for the reply to ".". The session logs on its own channel with
// class SMTP clients, shows its state in the connection list (state 35), counts as an active
// session while it lives, and wakes the online cycle as it ends.
#pragma once

#include "runtime/activity.h"
#include "runtime/sockthr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

class TOutboundDeliveryBroker;
class TOutboxFolder;

// The state number of a delivery session's row.
inline constexpr int kDeliveryState = 35;
// The longest piece of a line on the wire (the mail standard's 998 characters before CR LF).
inline constexpr std::size_t kSMTPLinePiece = 998;
// Idle time-outs: every exchange, and the wait for the reply to the final ".".
inline constexpr int kDeliveryIdleTimeout = 120;
inline constexpr int kDeliveryDotTimeout = 600;

// The host and the service of a host key: "mail_example_com__2525" gives "mail.example.com"
// and "2525"; a key without "__" is the host (every "_" a ".") and the service "smtp".
void SplitHostKey(std::string_view hostKey, std::string& host, std::string& service);
// The code of a reply line: its first three characters as a number, 0 when they are not one.
int ReplyCode(std::string_view line);
// A stored line as it goes on the wire: split at every lone CR or LF inside it.
std::vector<std::string> WireLines(std::string_view storedLine);

class TSMTPDelivery : public runtime::TSocketThread {
public:
    TSMTPDelivery(TOutboundDeliveryBroker& broker, std::string hostKey, std::uint64_t session);
    ~TSMTPDelivery() override;

    const std::string& HostKey() const { return m_hostKey; }
    const std::string& Host() const { return m_host; }
    const std::string& Service() const { return m_service; }

protected:
    void Execute() override;

private:
    // What became of the recipients of one entry.
    struct TTransaction;

    bool ConnectToHost();
    bool LogOn();
    // Reads one reply to its last line ("ddd-" lines before it); empty when closed.
    std::string ReadReply();
    // Sends the command and reads its reply; the reply's code, 0 when the connection closed.
    int Exchange(const std::string& command);
    void DeliverEntry(const std::string& name);
    // Sends the lines of the message; false when the connection closed on the way.
    bool SendMessageLines(const storage::TMailMessage& message);
    // Settles the entry after the transaction.
    void Finish(TOutboxFolder& outbox, const std::string& name, storage::TMailMessage& message,
                const TTransaction& transaction);
    void CompleteEntry(TOutboxFolder& outbox, const std::string& name,
                       storage::TMailMessage& message);
    void TagForRetry(TOutboxFolder& outbox, const std::string& name);
    // Stores a copy of the entry's message for the recipients, exclusively, with the attribute
    // and the Retry bit; the new name, empty when it could not be stored.
    std::string StoreForRecipients(TOutboxFolder& outbox, const std::string& name,
                                   const storage::TMailMessage& message,
                                   const std::vector<std::string>& recipients);
    void ReturnToSender(storage::TMailMessage& message, const std::vector<std::string>& refused,
                        const std::vector<std::string>& refusals, const std::string& error);
    void Log(const std::string& text, std::uint32_t classes = 0);
    void ShowStatus(const std::string& text);

    TOutboundDeliveryBroker& m_broker;
    std::string m_hostKey;
    std::uint64_t m_session;
    std::string m_host;
    std::string m_service;
    std::string m_peerAddress;
    int m_lastCode = 0;
    std::string m_lastReply;
    std::uint32_t m_channel = 0;
    runtime::TServerActivity m_activity;
};

} // namespace vorlix::mail
