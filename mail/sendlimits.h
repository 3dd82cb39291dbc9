// sendlimits.h - the send limits and the sent-mail accounting of local mailboxes, asked by
// the SMTP session for every sender: how large a message may be, whether a mailbox has used
// up its mail group's allowance, and counting what it sent.
//
// A mailbox's limits come from the accounting group of its mail group (the group itself, or
// the nearest ancestor that keeps its own accounting); a mailbox whose group id names no group
// has no group limits. The counters are raised under the mailbox's own lock; the mailbox is
// marked changed and handed back, so its file is written lazily.
//
// Any thread may call these; they read the configuration through its own calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfig;
class TConfigMailslot;
class TMailGroup;
struct TServerSettings;
} // namespace vorlix::storage

namespace vorlix::mail {

// The largest message when nothing smaller is configured: 40 MB.
inline constexpr std::int64_t kDefaultMaximumMessageSize = 41943040;

// The size of the parts the router splits large messages into: MaximumMessageSize kilobytes
// when BreakIntoPartials is on and that is at least 16 KB; 0 when messages are not split. A
// message is split when its queue file is more than 16 KB over it; its header travels whole
// in every part, so a header over the part size cannot be split and is refused as too large.
std::int64_t SplitPartSize(const storage::TServerSettings& settings);
// How far a queue file may pass the part size and still go whole.
inline constexpr std::int64_t kSplitSlack = 16384;

// The accounting group that applies to the mailslot; null when its group id names no group.
std::shared_ptr<storage::TMailGroup>
GetMailslotAccountingGroup(const storage::TConfig& config,
                           const storage::TConfigMailslot& mailslot);

// Whether the sender may send now, and the largest message it may send: 40 MB, or the
// configuration's MaximumMessageSize (kilobytes, 0 none) when messages are not broken into
// partials; for a local mailbox whose accounting group has accounting and a send limit on, the
// group's message-size limit, and false once its sent messages or volume are over the
// group's limits. Without a configuration: true and 40 MB.
bool CheckSendLimits(storage::TConfig* config, std::string_view sender, std::int64_t& maximumSize);

// Counts a sent message of that size for a sender that is a local mailbox (others are
// ignored); past the group's warning level or its limits the sender gets the accounting
// warning or the exceeded notice (each message again; no flag holds repeats back).
void AccountSentMessage(storage::TConfig* config, std::string_view sender, std::int64_t size);

// Sends an accounting notice: the template ("account_warning" or "account_exceeded"), its
// owner (the accounting group's name), the address and the subject, as message class 6. The
// part of the server that sends templates installs it; while none is, the notice is logged.
using TAccountingNotifier =
    std::function<void(const std::string& templateName, const std::string& owner,
                       const std::string& to, const std::string& subject)>;
void SetAccountingNotifier(TAccountingNotifier notifier);

} // namespace vorlix::mail
