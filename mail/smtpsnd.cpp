// smtpsnd.cpp - the SMTP delivery session.
#include "mail/smtpsnd.h"

#include "mail/cyclewake.h"
#include "mail/outbox.h"
#include "mail/outbroker.h"
#include "mail/sendtemplate.h"
#include "platform/net.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace vorlix::mail {

namespace {

// Runs one client session against one mail host. Execute connects and greets, then takes entry
// names from the broker until it has none left; DeliverEntry speaks the transaction and records
// each recipient's fate in a TTransaction, and Finish turns that record into returns, new entries,
// retry tags or a deletion. Exchange carries the command and reply pairs of a transaction and
// leaves the last reply in m_lastReply, which must be copied before the next command overwrites
// it. The outbox is changed only once the transaction's outcome is known.
constexpr const char* kStatusPrefix = "SMTP Client|";
// Bytes of lines handed to the line writer at once.
constexpr std::size_t kLineBatchBytes = 65536;
// The progress of a long transfer is shown at most this often.
constexpr auto kProgressInterval = std::chrono::seconds(5);
// Characters of the refused recipients in a report line.
constexpr std::size_t kReportRecipientsLength = 200;

// Code 0, which stands for a lost connection or an unreadable reply, is not permanent, so such a
// recipient is kept and not returned. 550 gives true; 450 and 571 give false.
bool IsPermanent(int code) {
    return code >= 500 && code <= 599 && code != 571;
}

// substr stops at the end of a shorter text, so "22" against "220-" compares unequal and does not
// read past the end.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A line of a reply that another follows: three digits and "-".
bool IsContinuation(std::string_view line) {
    // The length test comes first because line[3] needs four characters. "250-more" is a
    // continuation; "250 done" and a bare "250" end the reply.
    return line.size() >= 4 && line[3] == '-' && ReplyCode(line) != 0;
}

// HELO needs an argument even when there is no server configuration, hence the fallback name.
std::string LocalHostName() {
    storage::TConfig* config = runtime::ServerConfig();
    return config ? config->Settings()->m_LocalHost : std::string("localhost");
}

// Returns the recipients of all that are not in gone, in their old order. The comparison is exact
// and on trimmed text, so gone must hold addresses trimmed the same way, as DeliverEntry stores
// them. With "a@x", "b@x" and "c@x" in all and "b@x" in gone, "a@x" and "c@x" remain; an address
// listed twice is dropped or kept both times.
std::vector<std::string> Without(const platform::TStringList& all,
                                 const std::vector<std::string>& gone) {
    std::vector<std::string> kept;
    for (int i = 0; i < all.GetCount(); ++i) {
        const std::string recipient = storage::Trim(all.Get(i));
        if (std::find(gone.begin(), gone.end(), recipient) == gone.end())
            kept.push_back(recipient);
    }
    return kept;
}

} // namespace

void SplitHostKey(std::string_view hostKey, std::string& host, std::string& service) {
    const std::size_t port = hostKey.find("__");
    if (port == std::string_view::npos) {
        host = std::string(hostKey);
        service = "smtp";
    } else {
        host = std::string(hostKey.substr(0, port));
        service = std::string(hostKey.substr(port + 2));
    }
    std::replace(host.begin(), host.end(), '_', '.');
}

// Builds the number digit by digit, so "354 go" runs through 3, 35 and 354. Fewer than three
// characters, as in the empty line of a closed connection, or a non-digit among the first three
// gives 0, which callers treat as no usable reply.
int ReplyCode(std::string_view line) {
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (const char c : line.substr(0, 3)) {
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Each CR or LF ends a line by itself, and the text after the last one is always added, even when
// empty. "a\rb" gives "a" and "b", "a\n" gives "a" and an empty line, and an empty stored line
// gives one empty line, so blank lines of the message survive.
std::vector<std::string> WireLines(std::string_view storedLine) {
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = storedLine.find_first_of("\r\n");
        // Without a line end, end is npos and substr takes all the remaining text, so this line
        // also adds the last piece.
        lines.emplace_back(storedLine.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        storedLine.remove_prefix(end + 1);
    }
}

// ---- the session -----------------------------------------------------------------------------

// The outcome of one transaction.
struct TSMTPDelivery::TTransaction {
    enum class TOutcome {
        Delivered, // "250" to the final "."
        Returned,  // MAIL or DATA refused for good: every recipient still held is returned
        Refused,   // no recipient accepted
        Retry,     // a command refused for a while, or the transfer cut off
    };
    // DeliverEntry sets another outcome only on a definite answer. A lost connection, a 4xx reply
    // or an unexpected code therefore falls back to keeping the entry.
    TOutcome m_Outcome = TOutcome::Retry;
    // Used to decide whether DATA is worth sending; Finish works from the other lists.
    std::vector<std::string> m_Accepted;
    std::vector<std::string> m_Permanent;      // refused for good at RCPT
    std::vector<std::string> m_PermanentTexts; // "\"recipient [reply]\""
    std::vector<std::string> m_Temporary;      // refused for a while at RCPT
    std::string m_Error;                       // the reply that returned the message whole
};

// The host key is split first because the log channel is named after m_host. The 0 in the session
// name is replaced by the socket number once ConnectToHost succeeds.
TSMTPDelivery::TSMTPDelivery(TOutboundDeliveryBroker& broker, std::string hostKey,
                             std::uint64_t session)
    : m_broker(broker), m_hostKey(std::move(hostKey)), m_session(session) {
    SplitHostKey(m_hostKey, m_host, m_service);
    SetSessionName("[SMTP] (0)");
    SetIdleTimeout(kDeliveryIdleTimeout);
    SetStampsGlobalActivity(true);
    m_channel = runtime::OpenLogChannel(m_host + " [" + runtime::NowText() + "]");
}

TSMTPDelivery::~TSMTPDelivery() {
    runtime::CloseLogChannel(m_channel);
}

// The SMTP client class is added to whatever classes the caller passes, so errors and alerts still
// appear with the rest of the session's log.
void TSMTPDelivery::Log(const std::string& text, std::uint32_t classes) {
    runtime::LogEvent(runtime::lcSMTPClients | classes, m_channel, text);
}

void TSMTPDelivery::ShowStatus(const std::string& text) {
    SetStatus(kDeliveryState, kStatusPrefix + text);
}

void TSMTPDelivery::Execute() {
    // Whatever happens to an entry, it leaves the in-progress list.
    struct TTaken {
        // Both members are references: name must be declared before the guard, so that it outlives
        // the destructor that uses it. The guard also stands outside the inner try block below, so
        // an entry whose delivery threw is tagged for retry before it leaves the in-progress list.
        TOutboundDeliveryBroker& broker;
        const std::string& name;
        ~TTaken() { broker.RemoveInProgress(name); }
    };
    try {
        // LogOn runs only after a successful connection. If either fails, the else branch empties
        // the queue of this host key, so that its entries are tagged now and do not wait for a
        // session that cannot serve them.
        if (ConnectToHost() && LogOn()) {
            while (!IsClosed()) {
                const std::string name = m_broker.TakeNext(m_hostKey);
                if (name.empty())
                    break;
                TTaken taken{m_broker, name};
                try {
                    DeliverEntry(name);
                } catch (const std::exception& e) {
                    // An entry that fails this way would fail the same at every pass: it moves
                    // on to its next host.
                    runtime::LogException(e, "SMTP Client (Delivery) " + name);
                    TServerOutbox outbox;
                    if (outbox.Get())
                        TagForRetry(*outbox.Get(), name);
                }
            }
            if (!IsClosed())
                WriteLine("QUIT");
        } else {
            for (;;) {
                const std::string name = m_broker.TakeNext(m_hostKey);
                if (name.empty())
                    break;
                TTaken taken{m_broker, name};
                TServerOutbox outbox;
                if (outbox.Get())
                    TagForRetry(*outbox.Get(), name);
            }
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "SMTP Client (" + m_host + ")");
    }
    // These steps stand after the outer catch, so they also run when the session ended in a
    // standard exception. The broker learns of the end before the cycle is woken, so a cycle that
    // starts at once no longer finds this session running.
    Disconnect();
    m_broker.SessionEnded(m_session);
    WakeCycle();
}

// False makes Execute tag the queued entries for retry. m_service may be a name such as "smtp" or
// a port number in text form; ResolveAddress takes either from the host key.
bool TSMTPDelivery::ConnectToHost() {
    Log("Starting connection to " + m_host);
    ShowStatus("Connecting to " + m_host);
    platform::TSocketAddress address;
    const bool resolved = ResolveAddress(m_service, m_host, address);
    if (!resolved) {
        // WSATRY_AGAIN is a passing name server failure and is not reported as a socket error; the
        // entries are still tagged for a later attempt.
        if (platform::LastWinSockError() != platform::WSATRY_AGAIN)
            ReportSocketError("Resolve " + m_host);
        return false;
    }
    m_peerAddress = address.HostText();
    if (!Connect(address)) {
        ReportSocketError("Connect " + m_host);
        return false;
    }
    SetSessionName("[SMTP] (" + std::to_string(GetSocket()) + ")");
    // Each command goes out whole and waits for its reply: a small write held back until the
    // peer acknowledges the one before (the final "." after the data) would wait for its
    // delayed acknowledgement, tens of milliseconds per message.
    Socket().SetNoDelay(true);
    return true;
}

// Reads the greeting, then sends HELO once for all the entries of the session. Only a 220 greeting
// and a 250 to HELO count as success; an empty line from a closed connection has code 0 and fails
// the first test.
bool TSMTPDelivery::LogOn() {
    Log("Establishing protocol with " + m_host);
    ShowStatus("Establishing protocol with " + m_host);
    std::string line = ReadLine();
    // The greeting is not read with ReadReply, so that each of its lines reaches the log.
    while (StartsWith(line, "220-")) {
        Log(line);
        line = ReadLine();
    }
    Log(line);
    if (ReplyCode(line) != 220)
        return false;
    // Some hosts send a line more after the greeting: it must not answer HELO.
    ClearInput();
    ReadLineWithin(1);
    const std::string helo = "HELO " + LocalHostName();
    if (!WriteLine(helo))
        return false;
    const std::string reply = ReadReply();
    Log(helo + "  --->  " + reply);
    return ReplyCode(reply) == 250;
}

// Returns only the last line; the text of the lines before it is dropped. After "250-first" and
// "250 last" the caller sees "250 last".
std::string TSMTPDelivery::ReadReply() {
    std::string line = ReadLine();
    while (IsContinuation(line) && !IsClosed())
        line = ReadLine();
    return line;
}

int TSMTPDelivery::Exchange(const std::string& command) {
    // The old code and reply are cleared before anything is sent, so a closed connection or a
    // failed write cannot pass the previous command's answer off as the answer to this one.
    m_lastCode = 0;
    m_lastReply.clear();
    if (IsClosed())
        return 0;
    if (WriteLine(command)) {
        m_lastReply = ReadReply();
        m_lastCode = ReplyCode(m_lastReply);
    }
    Log(command + "  --->   " + m_lastReply);
    return m_lastCode;
}

// Sends one entry as one transaction and leaves its outcome to Finish. The early returns come
// before MAIL, so the next entry finds the host with no transaction open.
void TSMTPDelivery::DeliverEntry(const std::string& name) {
    TServerOutbox server;
    TOutboxFolder* outbox = server.Get();
    // The name comes from the broker's queue, and the entry may have left the outbox since; then
    // there is nothing to send or to tag.
    if (!outbox || !outbox->Exists(name))
        return;
    ShowStatus("Sending " + name);
    std::unique_ptr<storage::TMailMessage> message = outbox->Load(name);
    if (!message) {
        TagForRetry(*outbox, name);
        return;
    }
    Log("Starting delivery of " + message->GetName());

    TTransaction transaction;
    using TOutcome = TTransaction::TOutcome;
    const platform::TStringList& recipients = message->GetRecipients();
    const std::string sender = storage::Trim(message->GetSender());
    // A message without a sender goes out as "MAIL FROM:<>", the null sender that SMTP uses for
    // delivery reports.
    const int mail = Exchange(
        "MAIL FROM:<" + (sender.empty() ? std::string() : storage::NormaliseAddress(sender)) + ">");
    if (mail != 250) {
        if (mail >= 500 && mail <= 599) {
            transaction.m_Outcome = TOutcome::Returned;
            transaction.m_Error = m_lastReply;
        }
    } else {
        for (int i = 0; i < recipients.GetCount(); ++i) {
            const std::string recipient = storage::Trim(recipients.Get(i));
            // Only the command gets the normalised address. The lists below keep the trimmed
            // stored form, because Finish compares them with the message's own recipients through
            // Without.
            const int code = Exchange("RCPT TO:<" + storage::NormaliseAddress(recipient) + ">");
            // 251 means the host will forward the mail for a user who is not local, so the
            // recipient counts as accepted.
            if (code == 250 || code == 251) {
                transaction.m_Accepted.push_back(recipient);
            } else if (IsPermanent(code)) {
                transaction.m_Permanent.push_back(recipient);
                transaction.m_PermanentTexts.push_back("\"" + recipient + " [" + m_lastReply +
                                                       "]\"");
            } else {
                // Code 0 also lands here: when the connection breaks after two of five recipients,
                // Exchange returns 0 for the other three at once and they are kept as refused for
                // a while.
                transaction.m_Temporary.push_back(recipient);
            }
        }
        if (transaction.m_Accepted.empty()) {
            transaction.m_Outcome = TOutcome::Refused;
        } else {
            const int data = Exchange("DATA");
            if (data == 354) {
                // The longer time-out covers only the wait for the final reply and is set back
                // before RSET and the next entry. Any answer to "." but 250 leaves the outcome at
                // Retry, and a transfer cut off on the way never sends the ".", so the host cannot
                // take a partial message for a whole one.
                if (SendMessageLines(*message) && !IsClosed()) {
                    SetIdleTimeout(kDeliveryDotTimeout);
                    if (Exchange(".") == 250)
                        transaction.m_Outcome = TOutcome::Delivered;
                    SetIdleTimeout(kDeliveryIdleTimeout);
                }
            } else if (data >= 500 && data <= 599) {
                transaction.m_Outcome = TOutcome::Returned;
                transaction.m_Error = m_lastReply;
            }
        }
    }
    Finish(*outbox, name, *message, transaction);
    // The reply to RSET is read but not judged; reading it keeps it from being taken for the
    // answer to the next MAIL.
    if (!IsClosed())
        Exchange("RSET");
}

// Gathers wire lines into batches, so that a long message does not cost one write per line. A
// message without lines writes nothing and succeeds, and the caller's "." then ends an empty
// message.
bool TSMTPDelivery::SendMessageLines(const storage::TMailMessage& message) {
    const int count = message.GetLineCount();
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    auto noted = std::chrono::steady_clock::now();
    const auto flush = [&] {
        const bool sent = WriteLines(std::span<const std::string>(batch), runtime::TDotStuffing::On,
                                     kSMTPLinePiece);
        batch.clear();
        bytes = 0;
        return sent;
    };
    for (int i = 0; i < count; ++i) {
        const auto now = std::chrono::steady_clock::now();
        if (now - noted > kProgressInterval) {
            // count cannot be 0 inside the loop. Line index 250 of 1000 shows 25%.
            const long percent = std::lround(i * 100.0 / count);
            ShowStatus("Sending " + message.GetName() + " (" + std::to_string(percent) + "%)");
            noted = now;
        }
        for (std::string& piece : WireLines(message.GetLine(i))) {
            // The 2 stands for the CR LF that ends each line on the wire.
            bytes += piece.size() + 2;
            batch.push_back(std::move(piece));
        }
        // The size is tested after a whole stored line has been added, so a batch may pass the
        // limit by that line: 65,000 bytes plus a line of 998 characters make 66,000, and the
        // batch goes out.
        if (bytes >= kLineBatchBytes && !flush())
            return false;
    }
    // Sends what the last full batch left over; without it the tail of the message, or the whole
    // of a short one, would be missing.
    if (!batch.empty() && !flush())
        return false;
    return !IsClosed();
}

// Returns what was refused for good, then deletes the entry, replaces it or tags it. Each path
// that deletes the entry first makes sure that no recipient still to be served depends on it.
void TSMTPDelivery::Finish(TOutboxFolder& outbox, const std::string& name,
                           storage::TMailMessage& message, const TTransaction& transaction) {
    using TOutcome = TTransaction::TOutcome;
    const platform::TStringList& recipients = message.GetRecipients();

    // The recipients returned to the sender, and the texts that name them.
    std::vector<std::string> returned = transaction.m_Permanent;
    std::vector<std::string> texts = transaction.m_PermanentTexts;
    std::string error;
    if (transaction.m_Outcome == TOutcome::Returned) {
        // MAIL or DATA refused for good: every recipient but those refused for a while.
        returned = Without(recipients, transaction.m_Temporary);
        // Here the host refused the message and not single recipients, so the texts are plain
        // addresses and the one reply goes into error.
        texts = returned;
        error = transaction.m_Error;
    }
    if (!returned.empty())
        ReturnToSender(message, returned, texts, error);

    if (transaction.m_Outcome == TOutcome::Delivered) {
        // The recipients refused for a while get an entry of their own first, so that the
        // entry goes only once nobody depends on it.
        if (!transaction.m_Temporary.empty() &&
            StoreForRecipients(outbox, name, message, transaction.m_Temporary).empty()) {
            TagForRetry(outbox, name);
            return;
        }
        CompleteEntry(outbox, name, message);
        return;
    }
    // Nobody was returned, so the recipient list is unchanged and the entry can stay under its
    // name with just the retry bit.
    if (returned.empty()) {
        TagForRetry(outbox, name);
        return;
    }
    // Reached when some recipients were returned and the message was not delivered. If "a@x" was
    // refused with 550 and "b@x" with 450, "a@x" has been returned and kept holds "b@x"; a
    // recipient that was accepted before the transfer broke off is kept too.
    const std::vector<std::string> kept = Without(recipients, returned);
    if (kept.empty()) {
        CompleteEntry(outbox, name, message);
        return;
    }
    // The entry stays for the others, without the returned recipients.
    if (StoreForRecipients(outbox, name, message, kept).empty()) {
        TagForRetry(outbox, name);
        return;
    }
    if (!outbox.Delete(name))
        Log("Failed to delete outbox entry " + name, runtime::lcErrors);
}

// Deletes the entry first and does the extras afterwards, so a failing forward cannot hold a
// finished entry in the outbox.
void TSMTPDelivery::CompleteEntry(TOutboxFolder& outbox, const std::string& name,
                                  storage::TMailMessage& message) {
    Log("Completed delivery of " + name);
    if (!outbox.Delete(name))
        Log("Failed to delete outbox entry " + name, runtime::lcErrors);
    storage::TConfig* config = runtime::ServerConfig();
    if (!config)
        return;
    const auto settings = config->Settings();
    if (settings->m_OutgoingForward) {
        // A slot that was found must be released again. The exception of a failed save is caught
        // inside, so that the release still follows.
        if (auto slot = config->FindMailslot(settings->m_OutgoingForwardUser)) {
            try {
                message.SaveToStore("mail\\inbox\\" + slot->m_Name + "\\", true);
            } catch (const std::exception& e) {
                runtime::LogException(e, "SMTP Client (Outgoing Forward) " + name);
            }
            config->ReleaseMailslot(slot);
        }
    }
    config->ChangeSettings(
        [](storage::TServerSettings& changed) { changed.m_LastDispatch = storage::Now(); });
}

// Reads the attribute and adds the retry bit, so its other bits stay as they were. An entry that
// is no longer in the outbox is passed over without a log line.
void TSMTPDelivery::TagForRetry(TOutboxFolder& outbox, const std::string& name) {
    storage::TDateTime date = 0;
    std::int32_t attribute = 0;
    if (!outbox.GetEntry(name, date, attribute))
        return;
    Log("Tagging message " + name + " for failure/later retry");
    SetFlag(attribute, kOutboxRetry, true);
    if (outbox.SetAttribute(name, attribute))
        outbox.Flush();
    else
        Log("Failed to tag outbox entry " + name, runtime::lcErrors);
}

// An empty result tells Finish that no copy exists, and Finish then tags the old entry and does
// not delete it. The copy takes over the old entry's attribute bits and its base name.
std::string TSMTPDelivery::StoreForRecipients(TOutboxFolder& outbox, const std::string& name,
                                              const storage::TMailMessage& message,
                                              const std::vector<std::string>& recipients) {
    storage::TDateTime date = 0;
    std::int32_t attribute = 0;
    if (!outbox.GetEntry(name, date, attribute))
        return {};
    SetFlag(attribute, kOutboxRetry, true);
    // The recipients are changed on a copy because the caller goes on using the message, for
    // example to forward it in CompleteEntry.
    auto copy = storage::TMailMessage::CreateCopy(message);
    copy->GetRecipients().Clear();
    for (const std::string& recipient : recipients)
        copy->AddRecipient(recipient);
    const std::string base = OutboxBaseName(name);
    std::string copyName = MakeOutboxName(outbox, base, m_hostKey);
    const auto next = [&] { return MakeOutboxName(outbox, base, m_hostKey); };
    if (copyName.empty() || !outbox.Create(*copy, copyName, attribute, next)) {
        Log("Failed to store outbox entry " + name + " for its remaining recipients",
            runtime::lcErrors);
        return {};
    }
    Log("Keeping " + std::to_string(recipients.size()) + " recipient(s) of " + name + " in " +
        copyName);
    return copyName;
}

// Writes the report line and the log entry in any case, then mails a failure notice to the sender.
// refused holds bare addresses for the report line; refusals holds the texts for the notice, which
// may include the host's replies.
void TSMTPDelivery::ReturnToSender(storage::TMailMessage& message,
                                   const std::vector<std::string>& refused,
                                   const std::vector<std::string>& refusals,
                                   const std::string& error) {
    platform::TStringList refusedList;
    for (const std::string& recipient : refused)
        refusedList.Add(recipient);
    runtime::AddReportLine(runtime::rkDelivery, "",
                           "\"" + message.GetLogText() + "\" to (" +
                               refusedList.CommaText().substr(0, kReportRecipientsLength) +
                               ") returned to " + message.GetSender());
    Log("Returning message " + message.GetName() + " to sender", runtime::lcAlerts);
    // A delivery report that is itself refused brings no further report, which keeps two hosts
    // from bouncing reports to each other without end.
    if (message.GetMessageClass() == storage::mcDeliveryReport)
        return;
    std::string list;
    // The separator is left out before the first text, so two refusals read "a@x [550 no]", "b@x
    // [550 no]" with one comma between them. Unlike the report line, this list is not shortened.
    for (const std::string& text : refusals)
        list += (list.empty() ? "" : ", ") + text;
    platform::TStringList variables;
    variables.Add("RCPTLIST=" + list);
    variables.Add("ERROR=" + error);
    try {
        SendTemplate(kFailureTemplate, "", &message, storage::mcDeliveryReport, 0,
                     message.GetSender(), "", storage::MessageConfig().GetPostmasterAddress(),
                     kFailureSubject, variables);
    } catch (const std::exception& e) {
        runtime::LogException(e, "SMTP Client (Delivery Report) " + message.GetName());
    }
}

} // namespace vorlix::mail
