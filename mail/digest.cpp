// digest.cpp - list digests and the collection messages they and the archive send.
#include "mail/digest.h"

#include "mail/localdelivery.h"
#include "mail/mlist.h"
#include "mail/mlistcheck.h"
#include "runtime/logging.h"
#include "storage/afs.h"
#include "storage/configmailslot.h"
#include "storage/datetime.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"
#include "storage/subscriber.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorlix::mail {

using storage::TConfigMailslot;
using storage::TDateTime;
using storage::TMailMessage;

namespace {

// Stands in for a cycle below 1, which could not serve as a divisor.
constexpr int kDefaultExplodeCycle = 20;
constexpr std::int64_t kBytesPerKilobyte = 1024;
constexpr std::size_t kContentsRuleLength = 54;
constexpr std::size_t kTextSeparatorLength = 56;

// What a digest needs of the list, read under its lock.
struct TDigestSettings {
    // A snapshot, so that building and queueing the digest need not hold the list's lock.
    std::string name;
    std::string address; // normalised
    std::string description;
    std::string maintainer;
    std::int32_t options = 0;
    std::int32_t digestSize = 0;
    TDateTime lastDigest = 0;
    TDateTime nextDigest = 0;
    std::int32_t explodeCycle = kDefaultExplodeCycle;
    // The upper 16 bits count digests; the lower 16 are not used here and are carried over
    // unchanged.
    std::uint32_t explodeCounters = 0;

    bool Has(std::int32_t option) const { return (options & option) != 0; }
};

TDigestSettings ReadSettings(TConfigMailslot& list) {
    TListLock lock(list);
    TDigestSettings s;
    s.name = list.m_Name;
    s.address = storage::NormaliseAddress(list.m_Name);
    s.description = list.m_Description;
    s.maintainer = list.m_Maintainer;
    s.options = list.m_Options;
    s.digestSize = list.m_DigestSize;
    s.lastDigest = list.m_LastDigest;
    s.nextDigest = list.m_NextDigest;
    // The corrected cycle goes into the snapshot only; the list's own field is put right in
    // RecordDigest. DeliverDigest divides by this value, so it must not be 0.
    s.explodeCycle = list.m_ExplodeCycle < 1 ? kDefaultExplodeCycle : list.m_ExplodeCycle;
    // Unsigned, so that shifting the upper half down brings in zeros and not copies of the sign
    // bit.
    s.explodeCounters = static_cast<std::uint32_t>(list.m_ExplodeCounters);
    return s;
}

// The next digest date after one sent now: DigestTime days on from the old date until it lies
// after now (a day from now without a period).
TDateTime NextDigestDate(TDateTime next, TDateTime now, int days) {
    // A period below 1 would divide by zero or never pass now in the steps below.
    if (days < 1)
        return now + 1.0;
    // Whole periods are added at once, which keeps the rhythm of the old date. With next 10, now
    // 17.5 and 3 days, floor(7.5 / 3) + 1 is 3 steps, giving 19. A date still ahead, as after a
    // forced digest, is left alone.
    if (next <= now) {
        const double steps = std::floor((now - next) / days) + 1.0;
        next += steps * days;
    }
    // Catches a result that rounding left at or before now; normally it does not run.
    while (next <= now)
        next += days;
    return next;
}

// After the collections went out: the explode counter moves on, the dates follow.
void RecordDigest(TConfigMailslot& list, TDateTime now) {
    TListLock lock(list);
    if ((list.m_Options & TConfigMailslot::kMLExplode) != 0) {
        if (list.m_ExplodeCycle < 1)
            list.m_ExplodeCycle = kDefaultExplodeCycle;
        const auto counters = static_cast<std::uint32_t>(list.m_ExplodeCounters);
        const auto cycle = static_cast<std::uint32_t>(list.m_ExplodeCycle);
        // The count wraps to 0 at the end of the cycle, and DeliverDigest explodes when it is 0.
        // With a cycle of 20, a count of 19 becomes 0, so the next digest is an exploded one.
        const std::uint32_t digests = ((counters >> 16) + 1) % cycle;
        // The new count goes into the upper half and the lower half is put back as it was.
        list.m_ExplodeCounters = static_cast<std::int32_t>((digests << 16) | (counters & 0xFFFFu));
    }
    if ((list.m_Options & TConfigMailslot::kMLDigestTime) != 0)
        list.m_NextDigest = NextDigestDate(list.m_NextDigest, now, list.m_DigestTime);
    list.m_LastDigest = now;
    // Must follow the field changes and stay under the same lock, so that the list is marked with
    // its new dates and counter already in place.
    list.MarkChanged();
}

// The envelope form of a header address text ("Name" <a@b> or a@b).
std::string EnvelopeAddress(const std::string& text) {
    std::string address = storage::ExtractAddress(text);
    // Text from which no address can be extracted is used as it stands, trimmed. Blank text stays
    // empty and is not normalised into an address.
    if (address.empty())
        address = storage::Trim(text);
    return address.empty() ? std::string() : storage::NormaliseAddress(address);
}

// An entry of the store, read whole; null when it is gone. An entry that exists and cannot be
// read raises, so that a digest never deletes what it did not send.
std::unique_ptr<TMailMessage> LoadEntry(storage::TAFSDirectory& store, const std::string& name,
                                        bool wholeBody) {
    if (!store.FileExists(name))
        return nullptr;
    auto entry = storage::LoadMessageFromDirectory(store, name, wholeBody);
    // Raising here ends the whole collection, and DeliverDigest then reaches neither the recording
    // nor the deletion.
    if (!entry)
        throw std::runtime_error("the entry " + name + " of " + store.StorePath() +
                                 " could not be read");
    return entry;
}

// An empty line and the entry's body (whose first line, the end of its header, is that empty
// line when present).
void AddBody(TMailMessage& message, const TMailMessage& entry) {
    const platform::TStrings& body = entry.GetBodyLines();
    int first = 0;
    // Skipping it keeps the separator single: a body of "" and "Hi" and a body of just "Hi" both
    // add one empty line and "Hi".
    if (body.GetCount() > 0 && body.Get(0).empty())
        first = 1;
    message.AddLine("");
    for (int i = first; i < body.GetCount(); ++i)
        message.AddLine(body.Get(i));
}

} // namespace

// Writes one message holding the named entries in the given order, then queues it once for all
// recipients or, with an explode list name, once for each. Entries that have disappeared are left
// out; a store that cannot be opened or an entry that cannot be read raises before anything is
// queued.
void BuildCollectionMessage(const std::string& storePath, const platform::TStrings& names,
                            bool contents, const std::string& explodeListName,
                            const platform::TStrings& recipients, const std::string& replyTo,
                            const std::string& to, const std::string& from,
                            const std::string& sender, const std::string& subject, int kind) {
    std::string fromText = from;
    std::string senderText = sender;
    // Sender and From stand in for each other when one is empty, and Reply-To falls back to the
    // resulting From. A digest passes no reply address, so its answers go to the list's address.
    if (senderText.empty())
        senderText = fromText;
    if (fromText.empty())
        fromText = senderText;
    const std::string replyText = replyTo.empty() ? fromText : replyTo;

    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::runtime_error("the message store is not open");
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(storePath);
    if (!store)
        throw std::runtime_error("the store " + storePath + " could not be opened");

    TMailMessage message;
    message.SetSender(EnvelopeAddress(senderText));
    for (int i = 0; i < recipients.GetCount(); ++i)
        message.AddRecipient(recipients.Get(i));
    // The message's own name is part of the boundary, so it differs from one collection to the
    // next. Delimiter lines are the boundary with "--" in front.
    const std::string boundary = kCollectionBoundaryPrefix + message.GetName();
    const std::string b = "--" + boundary;
    const bool mime = kind != kCollectionText;

    message.AddLine("From: " + fromText);
    message.AddLine("To: " + to);
    message.AddLine("Reply-To: " + replyText);
    message.AddLine("Subject: " + subject);
    message.AddLine("Date: " + storage::InternetDateNow());
    message.AddLine("MIME-Version: 1.0");
    if (kind == kCollectionMixed)
        message.AddLine("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    else if (kind == kCollectionDigest)
        message.AddLine("Content-Type: multipart/digest; boundary=\"" + boundary + "\"");
    else
        message.AddLine("Content-Type: text/plain; charset=\"us-ascii\"");
    message.AddLine("Content-Transfer-Encoding: 7bit");
    // Ends the header; in the MIME kinds the first delimiter line follows, in the text kind the
    // text itself.
    message.AddLine("");

    if (contents) {
        // In the MIME kinds the table of contents is a part of its own and needs a delimiter and a
        // header; in the text kind it simply opens the body.
        if (mime) {
            message.AddLine(b);
            message.AddLine("Content-Type: text/plain; charset=\"us-ascii\"");
            message.AddLine("Content-Transfer-Encoding: 7bit");
            message.AddLine("");
        }
        message.AddLine(kTableOfContents);
        message.AddLine(std::string(kContentsRuleLength, '-'));
        for (int i = 0; i < names.GetCount(); ++i) {
            // Only header fields are shown in the table, so the whole body is not asked for.
            const auto entry = LoadEntry(*store, names.Get(i), false);
            if (!entry)
                continue;
            const auto& header = entry->GetHeaderLines();
            message.AddLine(storage::FormatText(
                "%s (%s)", storage::GetSubject(&header).c_str(),
                storage::ExtractDisplayName(storage::GetHeaderField("From", &header)).c_str()));
        }
    }

    for (int i = 0; i < names.GetCount(); ++i) {
        // The entries are loaded a second time, now whole, so that no more than one body is in
        // memory besides the message being built.
        const auto entry = LoadEntry(*store, names.Get(i), true);
        if (!entry)
            continue;
        const auto& header = entry->GetHeaderLines();
        if (mime) {
            message.AddLine(b);
            message.AddLine("Content-Type: message/rfc822");
            message.AddLine("Content-Transfer-Encoding: 7bit");
            message.AddLine("");
            // The entry's header lines are copied in full; the empty line that AddBody writes
            // first then ends this inner header.
            for (int h = 0; h < header.GetCount(); ++h)
                message.AddLine(header.Get(h));
        } else {
            // Plain text has no parts, so a rule and a short summary of From, Date and Subject
            // take the place of the entry's header.
            message.AddLine("");
            message.AddLine(std::string(kTextSeparatorLength, '-'));
            message.AddLine(storage::FormatText(
                "From: %s  Date: %s",
                storage::ExtractDisplayName(storage::GetHeaderField("From", &header)).c_str(),
                storage::GetHeaderField("Date", &header).c_str()));
            message.AddLine(storage::FormatText("Subject: %s",
                                                storage::GetSubject(&header).c_str()));
        }
        AddBody(message, *entry);
    }
    // The boundary with "--" at both ends closes the multipart body.
    if (mime)
        message.AddLine(b + "--");
    // All entries have been copied into the message, so the store is let go before anything is
    // queued.
    store.Reset();

    if (explodeListName.empty()) {
        storage::QueuePendingMessage(message);
        return;
    }
    for (int i = 0; i < recipients.GetCount(); ++i) {
        const std::string recipient = recipients.Get(i);
        // Each recipient gets a separate message with a check address made from the list name and
        // that recipient, where the plain form shares one message among them all.
        auto single = TMailMessage::CreateReaddressed(MakeCheckAddress(explodeListName, recipient),
                                                      recipient, message);
        storage::QueuePendingMessage(*single);
    }
}

void SendStoreCollection(const std::string& storePath, const std::string& mask, bool contents,
                         const std::string& explodeListName, const platform::TStrings& recipients,
                         const std::string& replyTo, const std::string& to,
                         const std::string& from, const std::string& sender,
                         const std::string& subject, int kind) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    // A missing database or store ends the call quietly here, while BuildCollectionMessage raises
    // for the same conditions.
    if (!database)
        return;
    platform::TStringList names;
    {
        // The block releases the store once the names are listed, because BuildCollectionMessage
        // opens it again itself.
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(storePath);
        if (!store)
            return;
        store->ListFiles(names, mask);
    }
    BuildCollectionMessage(storePath, names, contents, explodeListName, recipients, replyTo, to,
                           from, sender, subject, kind);
}

// The order matters: the names are fixed first, the collections are queued, the dates are
// recorded, and only then are the entries deleted. An exception while building skips the later
// steps, so the postings remain in the store.
void DeliverDigest(TConfigMailslot& list, bool force) {
    // Declared outside the try so that the handler can name the list; it is still empty if reading
    // the settings fails.
    std::string name;
    try {
        const TDateTime now = storage::Now();
        const TDigestSettings s = ReadSettings(list);
        name = s.name;
        // Applies to a forced call too: force overrides the date and size tests, not the digest
        // option itself.
        if (!s.Has(TConfigMailslot::kMLDigest))
            return;
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (!database)
            throw std::runtime_error("the message store is not open");
        const std::string storePath = std::string(kInboxFolder) + s.name + "\\";
        // Any one reason is enough, and both limits must be exceeded, not just reached. A digest
        // size of 100 means more than 102400 bytes; the product is taken in 64 bits so that a
        // large setting cannot overflow.
        const bool due =
            force || (s.Has(TConfigMailslot::kMLDigestTime) && now > s.nextDigest) ||
            (s.Has(TConfigMailslot::kMLDigestSize) &&
             database->GetVolumeSize(std::string(kInboxFolder) + s.name) >
                 static_cast<std::int64_t>(s.digestSize) * kBytesPerKilobyte);
        if (!due)
            return;
        // True for a count of 0 and then once in every cycle, on lists with the explode option.
        // RecordDigest moves the count on after the collections are queued.
        const bool explode = s.Has(TConfigMailslot::kMLExplode) &&
                             (s.explodeCounters >> 16) %
                                     static_cast<std::uint32_t>(s.explodeCycle) ==
                                 0;

        // The entries this digest sends, and later deletes: postings stored meanwhile stay.
        platform::TStringList names;
        {
            storage::TAFSStoreGuard store = database->HoldVolumeDirectory(storePath);
            if (!store)
                throw std::runtime_error("the store " + storePath + " could not be opened");
            store->ListFiles(names, "*");
        }

        const std::string to = storage::FormatNamedAddress(s.address, kDigestRecipients);
        const std::string from = storage::FormatNamedAddress(s.address, s.description);
        // Without a maintainer the sender stays empty, and BuildCollectionMessage then uses the
        // From address, which is the list itself.
        const std::string sender = storage::Trim(s.maintainer).empty()
                                       ? std::string()
                                       : storage::NormaliseAddress(s.maintainer);
        const std::string subject =
            storage::FormatText(kDigestSubjectFormat, storage::FormatLocalDate(s.lastDigest).c_str(),
                                storage::FormatLocalDate(now).c_str());
        const struct {
            int kind;
            std::int32_t flag;
        } kinds[] = {{kCollectionMixed, storage::kSfDigest},
                     {kCollectionDigest, storage::kSfDigestMD},
                     {kCollectionText, storage::kSfDigestText}};
        // Subscribers are grouped by the format they chose; each group gets its own message built
        // from the same names, and a format nobody chose is skipped.
        for (const auto& k : kinds) {
            platform::TStringList recipients;
            list.ListSubscribersWithFlag(recipients, k.flag);
            if (recipients.GetCount() == 0)
                continue;
            BuildCollectionMessage(storePath, names, s.Has(TConfigMailslot::kMLDigestContents),
                                   explode ? s.name : std::string(), recipients, "", to, from,
                                   sender, subject, k.kind);
        }

        RecordDigest(list, now);

        // Opened afresh, since the earlier hold ended with its block and BuildCollectionMessage
        // takes and releases its own.
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(storePath);
        if (!store)
            throw std::runtime_error("the store " + storePath + " could not be opened");
        int deleted = 0;
        // Works only from the names listed at the start; an entry that could not be deleted is not
        // counted.
        for (int i = names.GetCount() - 1; i >= 0; --i)
            if (store->DeleteFile(names.Get(i)))
                ++deleted;
        // Compacting is worth doing only when a deletion left space to recover.
        if (deleted > 0)
            store->CompactVolume();
    } catch (...) {
        // No exception leaves this function: the failure is logged with the list's name and the
        // caller carries on.
        runtime::LogCurrentException(kDigestFailurePlace + name);
    }
}

} // namespace vorlix::mail
