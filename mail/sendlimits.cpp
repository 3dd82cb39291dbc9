// sendlimits.cpp - send limits and sent-mail accounting of local mailboxes.
#include "mail/sendlimits.h"

#include "runtime/logging.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace vorlix::mail {

namespace {

// Answers how much a sender may send and keeps count of what it sent. CheckSendLimits reads a
// mailbox's counters before a message is accepted, and AccountSentMessage raises the same counters
// afterwards, so one message's count shows up in the next check. Both find the mailbox through
// FindSenderMailbox and its rules through GetMailslotAccountingGroup, taking the configuration
// lock first and the mailbox's lock inside it; the reverse order could deadlock. Crossing a
// threshold leads to Notify, which calls the installed notifier or, without one, writes a log
// line.
constexpr const char* kWarningTemplate = "account_warning";
constexpr const char* kExceededTemplate = "account_exceeded";
constexpr const char* kWarningSubject = "Mailbox Limit Warning";
constexpr const char* kExceededSubject = "Mailbox Limit Exceeded!";

struct TNotifierSlot {
    std::mutex lock;
    TAccountingNotifier notifier;
};

// A function-local static is built on first use, with initialisation guarded by the language, so a
// notifier can be installed at any point of start-up.
TNotifierSlot& Notifier() {
    static TNotifierSlot slot;
    return slot;
}

void Notify(const std::string& templateName, const std::string& owner, const std::string& to,
            const std::string& subject) {
    // The notifier is copied out and called without the lock, so it may take its time or call
    // SetAccountingNotifier itself without deadlock. A call already under way can therefore still
    // use the notifier that was just replaced.
    TAccountingNotifier notifier;
    {
        std::lock_guard guard(Notifier().lock);
        notifier = Notifier().notifier;
    }
    if (notifier) {
        notifier(templateName, owner, to, subject);
        return;
    }
    runtime::LogEvent(runtime::lcSummary, 0,
                      "Accounting: " + subject + " for " + to + " (no template sender)");
}

// The mailslot of a sender that is a local mailbox; null otherwise.
std::shared_ptr<storage::TConfigMailslot> FindSenderMailbox(const storage::TConfig& config,
                                                            std::string_view sender) {
    // An empty sender gets the same null as an outside address, so it has no group limits and
    // nothing is counted for it.
    if (sender.empty() || !storage::IsLocalMailbox(sender))
        return nullptr;
    return config.FindMailslot(storage::GetAddressUser(sender));
}

} // namespace

std::shared_ptr<storage::TMailGroup>
GetMailslotAccountingGroup(const storage::TConfig& config,
                           const storage::TConfigMailslot& mailslot) {
    std::shared_ptr<storage::TMailGroup> group = config.FindMailGroup(mailslot.MailGroup());
    return group ? group->GetAccountingGroup() : nullptr;
}

// A setting of 16 gives parts of 16384 bytes and 15 gives 0. The cast comes before the
// multiplication so that the product is formed in 64 bits.
std::int64_t SplitPartSize(const storage::TServerSettings& settings) {
    if (!settings.m_BreakIntoPartials || settings.m_MaximumMessageSize < 16)
        return 0;
    return static_cast<std::int64_t>(settings.m_MaximumMessageSize) * 1024;
}

bool CheckSendLimits(storage::TConfig* config, std::string_view sender, std::int64_t& maximumSize) {
    maximumSize = kDefaultMaximumMessageSize;
    if (!config)
        return true;
    const auto settings = config->Settings();
    // With partials on, the default stays, as a large message is split later. With them off, 10240
    // gives 10485760 bytes.
    if (!settings->m_BreakIntoPartials && settings->m_MaximumMessageSize != 0)
        maximumSize = static_cast<std::int64_t>(settings->m_MaximumMessageSize) * 1024;

    const auto mailbox = FindSenderMailbox(*config, sender);
    if (!mailbox)
        return true;
    bool allowed = true;
    {
        // The group under the configuration lock, the counters under the mailbox's, after it.
        std::lock_guard configLock(config->Lock());
        const auto group = GetMailslotAccountingGroup(*config, *mailbox);
        if (group && group->m_EnableAccounting && group->m_EnableSendLimit) {
            std::lock_guard lock(mailbox->m_Lock);
            // Either limit is enough to refuse, and only once it is passed: with a limit of 100
            // messages, a count of 100 still allows and 101 refuses.
            allowed = !(mailbox->m_AccountingMessages > group->m_SendLimitMessages ||
                        mailbox->m_AccountingVolume > group->m_SendLimitVolume);
            // The group's value replaces the server-wide one whether it is larger or smaller, and
            // it is set even when the answer is false.
            maximumSize = group->m_SendLimitMessageSize;
        }
    }
    config->ReleaseMailslot(mailbox);
    return allowed;
}

void AccountSentMessage(storage::TConfig* config, std::string_view sender, std::int64_t size) {
    if (!config)
        return;
    const auto mailbox = FindSenderMailbox(*config, sender);
    if (!mailbox)
        return;
    const char* notice = nullptr; // the template, with its subject
    const char* subject = nullptr;
    std::string owner;
    {
        // The group under the configuration lock, the counters under the mailbox's, after it;
        // the notice goes out once both are released.
        std::lock_guard configLock(config->Lock());
        std::int64_t messages = 0;
        std::int64_t volume = 0;
        {
            std::lock_guard lock(mailbox->m_Lock);
            // Counting comes before the group is looked up, so the counters rise even for a
            // mailbox whose group has accounting off.
            mailbox->m_AccountingMessages += 1;
            // The stored counter is 32 bits: it stops at its largest value.
            const std::int64_t total =
                std::int64_t{mailbox->m_AccountingVolume} + std::max<std::int64_t>(size, 0);
            // The sum is made in 64 bits: 2147483000 plus 1000 is stored as 2147483647 instead of
            // wrapping to a negative volume. A negative size adds nothing.
            mailbox->m_AccountingVolume = static_cast<std::int32_t>(
                std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
            mailbox->m_LastSend = storage::Now();
            messages = mailbox->m_AccountingMessages;
            volume = mailbox->m_AccountingVolume;
        }
        const auto group = GetMailslotAccountingGroup(*config, *mailbox);
        if (group && group->m_EnableAccounting && group->m_EnableSendLimit &&
            group->m_SendWarning) {
            owner = group->m_Name;
            // Exceeded is tested first, so one message gives at most one notice. With a limit of
            // 200 and m_Warning at 80 the level is 160: 160 is silent, 161 to 200 warn, and 201 is
            // exceeded. The copies already include this message.
            if (messages > group->m_SendLimitMessages || volume > group->m_SendLimitVolume) {
                notice = kExceededTemplate;
                subject = kExceededSubject;
            } else if (static_cast<double>(messages) >
                           static_cast<double>(group->m_SendLimitMessages) * group->m_Warning /
                               100.0 ||
                       static_cast<double>(volume) > static_cast<double>(group->m_SendLimitVolume) *
                                                         group->m_Warning / 100.0) {
                notice = kWarningTemplate;
                subject = kWarningSubject;
            }
        }
    }
    if (notice)
        Notify(notice, owner, std::string(sender), subject);
    mailbox->MarkCountersChanged();
    config->ReleaseMailslot(mailbox);
}

// An empty function puts the log line back in place of the notice.
void SetAccountingNotifier(TAccountingNotifier notifier) {
    std::lock_guard guard(Notifier().lock);
    Notifier().notifier = std::move(notifier);
}

} // namespace vorlix::mail
