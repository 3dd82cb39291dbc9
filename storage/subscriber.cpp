// subscriber.cpp - list members: flags, stream record, text line, console columns and sort.
#include "storage/subscriber.h"

#include "platform/random.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace vorlix::storage {

namespace {

// Only this much of a text line is read.
constexpr std::size_t kMaxTextLine = 1024;
// Of the split fields only this many are looked at.
constexpr std::size_t kMaxTextFields = 17;
// The writer's field count.
constexpr std::size_t kTextFields = 11;

// Whole days of a difference, truncated toward zero; dates that are not numbers compare equal.
int WholeDays(double difference) {
    // NaN and infinity must be caught before the cast below, since converting them to int is
    // undefined.
    if (!std::isfinite(difference))
        return 0;
    // The clamp comes before the cast because a double outside the int range can't be converted.
    // The lower bound is -2147483647, so CompareSubscribers can multiply the result by -1 without
    // overflow. A difference of 1.9 gives 1, and -0.5 gives 0.
    return static_cast<int>(std::clamp(std::trunc(difference), -2147483647.0, 2147483647.0));
}

std::atomic<int> g_sortColumn{0};
std::atomic<int> g_sortDirection{1};

// A field of the text line with the characters that would break the line replaced.
std::string LineSafe(std::string_view field) {
    std::string text(field);
    // Each character is replaced one for one, so the length stays the same, but the change is not
    // undone on reading: "a|b" is written as "a!b" and comes back as "a!b".
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '|' || c == '\r' || c == '\n'; }, '!');
    return text;
}

// A date of the text line; now when it is empty, malformed or impossible.
TDateTime ParseLineDate(std::string_view text, TDateTime now) {
    // The conversion error ends here, so a bad date costs only that date and the rest of the line
    // is still read.
    try {
        return ParseDateTimeDMY(text, now);
    } catch (const EConvertError&) {
        return now;
    }
}

// One field of the text line: how it is written and how a present field is read.
struct TTextField {
    const char* m_Name;
    std::string (*m_Write)(const TSubscriber&);
    // Called only for fields the line really has. The caller passes one clock reading, so both
    // dates fall back to the same moment.
    void (*m_Read)(TSubscriber&, std::string_view, TDateTime now);
};

const std::vector<TTextField>& TextFields() {
    using S = TSubscriber;
    // The position in this table is the position in the text line: AsText writes and
    // CreateFromText reads by index. Moving or inserting an entry would shift the fields of lines
    // already written. The number of entries must equal kTextFields, which decides whether a line
    // read back had a password field.
    static const std::vector<TTextField> fields = {
        {"Name", [](const S& s) { return s.m_Name; },
         [](S& s, std::string_view f, TDateTime) { s.m_Name = f; }},
        {"Address", [](const S& s) { return s.m_Address; },
         [](S& s, std::string_view f, TDateTime) { s.m_Address = f; }},
        {"ReplyTo", [](const S& s) { return s.m_ReplyTo; },
         [](S& s, std::string_view f, TDateTime) { s.m_ReplyTo = f; }},
        {"JoinDate", [](const S& s) { return FormatDateTimeDMY(s.m_JoinDate); },
         [](S& s, std::string_view f, TDateTime now) { s.m_JoinDate = ParseLineDate(f, now); }},
        {"PostDate", [](const S& s) { return FormatDateTimeDMY(s.m_PostDate); },
         [](S& s, std::string_view f, TDateTime now) { s.m_PostDate = ParseLineDate(f, now); }},
        {"Volume", [](const S& s) { return std::to_string(s.m_Volume); },
         [](S& s, std::string_view f, TDateTime) { s.m_Volume = StrToIntOrZero(f); }},
        {"Limit", [](const S& s) { return std::to_string(s.m_Limit); },
         [](S& s, std::string_view f, TDateTime) { s.m_Limit = StrToIntOrZero(f); }},
        {"Flags", [](const S& s) { return s.FlagLetters(); },
         [](S& s, std::string_view f, TDateTime) { s.m_Flags = TSubscriber::FlagsFromLetters(f); }},
        {"Filter", [](const S& s) { return s.m_Filter; },
         [](S& s, std::string_view f, TDateTime) { s.m_Filter = f; }},
        {"Details", [](const S& s) { return s.m_Details; },
         [](S& s, std::string_view f, TDateTime) { s.m_Details = f; }},
        {"Password", [](const S& s) { return s.m_Password; },
         [](S& s, std::string_view f, TDateTime) { s.m_Password = f; }},
    };
    return fields;
}

} // namespace

const std::vector<TSubscriberFlag>& SubscriberFlags() {
    // The order here is the order of the letters in FlagLetters, and so also affects the sort by
    // the flags column. Each letter must stay unique, or FlagsFromLetters would set two bits for
    // one letter.
    static const std::vector<TSubscriberFlag> flags = {
        {kSfSuspended, "sfsuspended", '-'},   {kSfRecipient, "sfrecipient", 'R'},
        {kSfSender, "sfsender", 'S'},         {kSfAdmin, "sfadmin", 'A'},
        {kSfModerated, "sfmoderated", 'M'},   {kSfBarred, "sfbarred", 'B'},
        {kSfDigest, "sfdigest", 'D'},         {kSfRecBin, "sfrecbin", 'N'},
        {kSfSndBin, "sfsndbin", 'I'},         {kSfDigestMD, "sfdigestmd", 'G'},
        {kSfDigestText, "sfdigesttext", 'T'}, {kSfPublic, "sfpublic", 'P'},
        {kSfConceal, "sfconceal", 'C'},
    };
    return flags;
}

std::string NewSubscriberCode() {
    // 0 to 65534: the kernel's source, every code equally likely.
    return std::to_string(platform::RandomBelow(65535));
}

// ---- Records -----------------------------------------------------------------------------------

TSubscriber TSubscriber::Create() {
    TSubscriber s;
    // One clock reading serves both dates, so a new member's join and post dates are exactly
    // equal.
    const TDateTime now = Now();
    s.m_JoinDate = now;
    s.m_PostDate = now;
    s.m_Flags = kSubscriberCreationFlags;
    s.m_Password = NewSubscriberCode();
    return s;
}

const TItemTable<TSubscriber>& TSubscriber::StreamItems() {
    using S = TSubscriber;
    // Reading and writing both go through this one table, so the two directions can't drift apart.
    // Its order differs from that of the text line, where the flags follow the limit and then the
    // filter, with no reserved numbers.
    static const TItemTable<S> table = {
        item::String("Name", &S::m_Name),
        item::String("Address", &S::m_Address),
        item::String("ReplyTo", &S::m_ReplyTo),
        item::Date("JoinDate", &S::m_JoinDate),
        item::Date("PostDate", &S::m_PostDate),
        item::Int32("Volume", &S::m_Volume),
        item::Int32("Limit", &S::m_Limit),
        item::Int32("Flags", &S::m_Flags),
        item::Int32("Reserved1", &S::m_Reserved1),
        item::Int32("Reserved2", &S::m_Reserved2),
        item::Int32("Reserved3", &S::m_Reserved3),
        item::Int32("Reserved4", &S::m_Reserved4),
        item::String("Filter", &S::m_Filter),
        item::String("Details", &S::m_Details).From(271, std::string()),
        item::Scrambled("Password", &S::m_Password).From(271, std::string()),
    };
    return table;
}

TSubscriber TSubscriber::CreateFromStream(TConfigReader& reader) {
    TSubscriber s;
    ReadItems(s, StreamItems(), reader);
    return s;
}

void TSubscriber::WriteToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

TSubscriber TSubscriber::CreateFromText(std::string_view line) {
    TSubscriber s;
    const TDateTime now = Now();
    // Both dates are set before the fields are read, so a line that ends early keeps them. With
    // three fields, reading stops after the reply address and both dates stay at now.
    s.m_JoinDate = now;
    s.m_PostDate = now;
    // The cut comes before the split, so an overlong line is not rejected: its tail is dropped,
    // which can shorten a field or remove later ones.
    line = line.substr(0, kMaxTextLine);

    std::vector<std::string_view> fields;
    // Empty fields are kept, so "a||b" gives three fields and a closing "|" gives an empty last
    // one. The pieces are views into the caller's text, not copies. After 17 fields the rest is
    // ignored.
    for (std::size_t start = 0;;) {
        const std::size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos
                                                                          : bar - start));
        if (bar == std::string_view::npos || fields.size() == kMaxTextFields)
            break;
        start = bar + 1;
    }

    // An empty line also lands here, because the split always yields at least one field. The
    // address is copied to the reply address, which is the member's key.
    if (fields.size() == 1) {
        s.m_Name = ExtractDisplayName(line);
        s.m_Address = ExtractEnclosed(line, '<', '>');
        s.m_ReplyTo = s.m_Address;
        return s;
    }
    const auto& table = TextFields();
    // The loop stops at the shorter of the two lists: fields past the eleventh are split off but
    // not used, and members without a field keep the values set above.
    for (std::size_t i = 0; i < table.size() && i < fields.size(); ++i)
        table[i].m_Read(s, fields[i], now);
    // The number of fields decides, not their content. A line of ten fields gets a new code, while
    // one of eleven with an empty last field keeps an empty password.
    if (fields.size() < kTextFields)
        s.m_Password = NewSubscriberCode();
    return s;
}

std::string TSubscriber::AsText() const {
    std::string line;
    const auto& table = TextFields();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The separator goes only between fields, so a line has exactly ten bars however many
        // fields are empty, and CreateFromText finds all eleven again.
        if (i > 0)
            line += '|';
        line += LineSafe(table[i].m_Write(*this));
    }
    return line;
}

// The mask may hold several bits, which are then set or cleared together; the other flags stay as
// they are.
void TSubscriber::SetFlag(std::int32_t mask, bool on) {
    if (on)
        m_Flags |= mask;
    else
        m_Flags &= ~mask;
}

std::string TSubscriber::FlagLetters() const {
    std::string letters;
    for (const TSubscriberFlag& flag : SubscriberFlags())
        if (m_Flags & flag.m_Bit)
            letters += flag.m_Letter;
    return letters;
}

std::int32_t TSubscriber::FlagsFromLetters(std::string_view letters) {
    std::int32_t flags = 0;
    // Order and repeats in the text don't matter and unknown characters are skipped: "SRX" gives
    // 0x4 | 0x2 = 6. The search is case-sensitive, so "r" sets nothing.
    for (const TSubscriberFlag& flag : SubscriberFlags())
        if (letters.find(flag.m_Letter) != std::string_view::npos)
            flags |= flag.m_Bit;
    return flags;
}

// ---- Console -----------------------------------------------------------------------------------

void TSubscriber::ColumnText(int column, std::string& text) const {
    switch (column) {
    case 0:
        text = m_Name;
        break;
    case 1:
        text = m_Address;
        break;
    case 2:
        text = m_ReplyTo;
        break;
    case 3:
        text = FlagLetters();
        break;
    case 4:
        text = ShortDateRelative(m_JoinDate);
        break;
    case 5:
        text = ShortDateRelative(m_PostDate);
        break;
    case 6:
        text = m_Filter;
        break;
    case 7:
        text = m_Details;
        break;
    case 8:
        text = m_Password;
        break;
    default:
        break;
    }
}

int TSubscriber::HandledColumns(int sections) {
    // Three sections give 3 and twelve give 7. Zero or fewer give 0, so callers can use the result
    // directly as a loop bound.
    return sections <= 0 ? 0 : std::min(sections - 1, 6) + 1;
}

void TSubscriber::FitColumns(const std::function<int(const std::string&)>& textWidth,
                             std::vector<int>& widths) const {
    // The count is never above the number of widths, so the indexing below stays in range.
    const int handled = HandledColumns(static_cast<int>(widths.size()));
    for (int i = 0; i < handled; ++i) {
        std::string text;
        ColumnText(i, text);
        // A text 60 wide asks for 85 in column 0 and 65 in the others.
        const int wanted = textWidth(text) + (i == 0 ? 20 : 0) + 5;
        auto& width = widths[static_cast<std::size_t>(i)];
        // A width can only grow, so calling this for one member after another leaves each column
        // wide enough for the longest text.
        width = std::max(width, wanted);
    }
}

int TSubscriber::RowImage(int localObjectType) const {
    // Tested first, so an administrator's icon hides the kind of the local mailbox.
    if (HasFlag(kSfAdmin))
        return 5;
    // Zero is a valid kind, hence the test for >= 0.
    return localObjectType >= 0 ? localObjectType : 42;
}

void SetSubscriberSortOrder(int column, int direction) {
    g_sortColumn.store(column);
    // Zero counts as ascending, so the stored direction is always +1 or -1 and can't turn a
    // comparison into a tie. The column is stored unchecked; CompareSubscribers deals with values
    // it doesn't know.
    g_sortDirection.store(direction < 0 ? -1 : 1);
}

int SubscriberSortColumn() {
    return g_sortColumn.load();
}
int SubscriberSortDirection() {
    return g_sortDirection.load();
}

int CompareSubscribers(const TSubscriber& a, const TSubscriber& b) {
    // Read once, so a single comparison works on one column even if another thread changes the
    // order meanwhile.
    const int column = g_sortColumn.load();
    int result = 0;
    switch (column) {
    case 0:
        result = platform::CompareText(a.m_Name, b.m_Name);
        break;
    case 1:
        result = platform::CompareText(a.m_Address, b.m_Address);
        break;
    case 2:
        result = platform::CompareText(a.m_ReplyTo, b.m_ReplyTo);
        break;
    case 3:
        result = platform::CompareText(a.FlagLetters(), b.FlagLetters());
        break;
    case 4:
        result = WholeDays(a.m_JoinDate - b.m_JoinDate);
        break;
    case 5:
        result = WholeDays(a.m_PostDate - b.m_PostDate);
        break;
    case 6:
        result = platform::CompareText(a.m_Filter, b.m_Filter);
        break;
    case 7:
        result = platform::CompareText(a.m_Details, b.m_Details);
        break;
    default:
        // This includes column 8: the password can be displayed but is not sorted by, so members
        // compare as equal.
        return 0;
    }
    // A direction of -1 reverses the order and leaves ties as ties.
    return result * g_sortDirection.load();
}

} // namespace vorlix::storage
