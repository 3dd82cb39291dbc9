// objtypes.cpp - the caption table, the icon of a message row and an object's caption.
#include "storage/objtypes.h"

#include "storage/config.h"
#include "storage/misc.h"

#include <mutex>

namespace vorlix::storage {
namespace {

// Indexed by type; the types without a caption stay empty.
constexpr std::array<std::string_view, kLastObjectType + 1> kCaptions = [] {
    std::array<std::string_view, kLastObjectType + 1> captions{};
    // Evaluated at compile time into 76 slots, slot 0 staying empty; a type above kLastObjectType
    // in this table would index past the array and stop the build.
    const std::pair<int, std::string_view> table[] = {
        {1, "Server Manager"},
        {2, "EMail Services"},
        {3, "Local Mailstores"},
        {4, "Local User Mailbox"},
        {5, "Postmaster's Mailbox"},
        {6, "Mailing List"},
        {8, "Mail awaiting Delivery"},
        {9, "EMail Message"},
        {10, "USENET Services"},
        {11, "Currently News Subscriptions"},
        {12, "News Group"},
        {13, "News Articles awaiting delivery"},
        {15, "User Information Services"},
        {16, "Recorded User Information"},
        {17, "User Information Service"},
        {18, "Finger Record"},
        {19, "User Information Response"},
        {20, "Currently Active Services"},
        {40, "Archive of Stored Messages"},
        {50, "News Server"},
        {53, "Remote POP3 Collection"},
        {54, "Remote POP3 Accounts"},
        {71, "Automatic Web Downloading Agents"},
        {72, "Web Downloading Agents"},
        {74, "Registered Users"},
        {75, "Registered User"},
    };
    for (const auto& [type, caption] : table)
        captions[static_cast<std::size_t>(type)] = caption;
    return captions;
}();

// Entry flags that pick a row's picture: a host assigned, the delay report sent, delayed.
constexpr std::uint32_t kEntryReady = 0x10000000;
constexpr std::uint32_t kEntryNotified = 0x20000000;
constexpr std::uint32_t kEntryDelayed = 0x40000000;

} // namespace

std::string_view ObjectTypeCaption(int type) {
    if (type < 1 || type > kLastObjectType)
        return {};
    return kCaptions[static_cast<std::size_t>(type)];
}

// The tests run from strongest to weakest: report, then place, then priority and entry state. Text
// that is no number counts as class 0, which is no report.
int MessageImageIndex(bool inUserMailbox, std::uint32_t attribute, std::string_view classText) {
    const int messageClass = StrToIntDef(classText, 0);
    const bool high = classText.find('+') != std::string_view::npos;
    // The low byte alone tells the kind, so class 260 (0x104) gives 4 and shows the report icon,
    // whatever the priority.
    const int kind = messageClass & 0xFF;
    if (kind == 1 || kind == 4)
        return kReportMessageImage;
    if (!inUserMailbox)
        return high ? kHighPriorityMessageImage : kMessageImage;
    // High priority shifts the whole row of five pictures: 55 + 5 = 60, so a notified
    // high-priority message gets 60 + 4 = 64.
    const int first = kFirstMailboxMessageImage + (high ? 5 : 0);
    if (attribute == 0)
        return first;
    // An entry may carry several flags; the first match wins, so 0x30000000 gives first + 4, not
    // first + 2.
    if (attribute & kEntryNotified)
        return first + 4;
    if (attribute & kEntryDelayed)
        return first + 3;
    if (attribute & kEntryReady)
        return first + 2;
    return first + 1;
}

std::string ObjectCaption(TConfig& config, int type, std::string_view name) {
    std::string description;
    if (type == 4 || type == 6 || type == 40) {
        const auto mailslot = config.FindMailslot(name);
        if (mailslot) {
            // Copied before the mailslot is handed back, so nothing refers to it afterwards.
            description = mailslot->Description();
            config.ReleaseMailslot(mailslot);
        }
    } else if (type == 49) {
        // The lock covers the walk from the root to the group and the copy of its text.
        std::lock_guard lock(config.Lock());
        if (const auto root = config.MailGroupRoot()) {
            if (const auto group = root->FindByName(name))
                description = group->m_Description;
        }
    }
    // An object not found and one with an empty description end alike; type 49 has no caption in
    // the table, so such a group gives an empty text.
    if (!description.empty())
        return description;
    return std::string(ObjectTypeCaption(type));
}

} // namespace vorlix::storage
