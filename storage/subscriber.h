// subscriber.h - a member of a mailing list, or a stored forwarding entry of a mailbox
// (TSubscriber): its flag bits and their letters, its stream record inside the mailslot file
// (both described once as tables), its one-line text form of 11 fields separated by "|" (used
// by the INI form of mailslots and by member lists imported from text files), the console's
// column texts and the comparison that sorts the console's member list.
//
// A record is plain data with no lock of its own: the mailslot that owns it guards it with
// its mailslot lock, and every read or change of a member goes under that lock.
//
// The text line is written without quoting, so a "|", CR or LF inside a field is written as
// "!": a name or an address that came from outside can never shift the fields. New passwords
// (confirmation codes) are whole numbers 0 to 65534 from the kernel's random source.
#pragma once

#include "storage/configproperty.h"
#include "storage/configrecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// Flag bits of TSubscriber::m_Flags.
inline constexpr std::int32_t kSfSuspended = 0x1;    // "-"  gets nothing
inline constexpr std::int32_t kSfRecipient = 0x2;    // "R"  receives messages
inline constexpr std::int32_t kSfSender = 0x4;       // "S"  posts messages
inline constexpr std::int32_t kSfAdmin = 0x8;        // "A"  administrator
inline constexpr std::int32_t kSfModerated = 0x10;   // "M"  posts go to the moderator
inline constexpr std::int32_t kSfBarred = 0x20;      // "B"  barred
inline constexpr std::int32_t kSfDigest = 0x40;      // "D"  digests as multipart/mixed
inline constexpr std::int32_t kSfRecBin = 0x80;      // "N"  receives binaries
inline constexpr std::int32_t kSfSndBin = 0x100;     // "I"  posts binaries
inline constexpr std::int32_t kSfDigestMD = 0x200;   // "G"  digests as multipart/digest
inline constexpr std::int32_t kSfDigestText = 0x400; // "T"  digests as text/plain
inline constexpr std::int32_t kSfPublic = 0x800;     // "P"  membership publicised
inline constexpr std::int32_t kSfConceal = 0x1000;   // "C"  sender's name concealed

// The flags of a new member: receives, posts, posts binaries.
inline constexpr std::int32_t kSubscriberCreationFlags = kSfRecipient | kSfSender | kSfSndBin;

// One flag bit with its system-variable path name and its letter.
struct TSubscriberFlag {
    std::int32_t m_Bit;
    const char* m_PathName; // "sfsuspended", ...
    char m_Letter;          // "-", "R", ...
};
// The 13 flags in the order of their letters (bit 0x1 first).
const std::vector<TSubscriberFlag>& SubscriberFlags();

// A new confirmation code: a whole number 0 to 65534 in decimal, from the kernel's random
// source.
std::string NewSubscriberCode();

class TSubscriber {
public:
    // A blank record: empty texts, zero numbers and dates, no flags. Readers fill it.
    TSubscriber() = default;

    // TSubscriber.Create: joined and posted now, flags 262 (RSI), a new random code.
    static TSubscriber Create();
    // Reads the stream record; Details and Password only from version 271, else empty.
    static TSubscriber CreateFromStream(TConfigReader& reader);
    void WriteToStream(TConfigWriter& writer) const;
    static const TItemTable<TSubscriber>& StreamItems();

    // The text line: at most the first 1,024 characters are read. One field (no "|"): a
    // display name and an address in angle brackets, flags 0 and no password. Two or more:
    // the fields of the table in order; a field beyond the line's end gives its default (now
    // for the dates, 0 for numbers and flags, a new random code for the password).
    static TSubscriber CreateFromText(std::string_view line);
    // The 11 fields joined by "|"; "|", CR and LF inside a field are written as "!".
    std::string AsText() const;

    bool HasFlag(std::int32_t mask) const { return (m_Flags & mask) != 0; }
    void SetFlag(std::int32_t mask, bool on);
    // The letters of the set bits in table order ("RSI" for a new member).
    std::string FlagLetters() const;
    // Every bit whose letter (upper case) occurs anywhere in the text.
    static std::int32_t FlagsFromLetters(std::string_view letters);

    // A field by its lower-case system-variable name (configproperty.cpp); empty for a name
    // that names nothing, and for the password unless the caller may read secrets.
    std::string GetProperty(std::string_view name, TPropertyCaller caller) const;
    // Sets it; a name that names nothing, or a date that cannot be read, changes nothing.
    void SetProperty(std::string_view name, std::string_view value);

    // Console columns: 0 Name, 1 Address, 2 ReplyTo, 3 flag letters, 4 and 5 the join and post
    // dates relative to today, 6 Filter, 7 Details, 8 Password; any other column leaves the
    // text unchanged.
    void ColumnText(int column, std::string& text) const;
    // The console's member list handles at most 7 columns: min(sections - 1, 6) + 1.
    static int HandledColumns(int sections);
    // Widens the handled column widths so that this member's texts fit: the text's width,
    // plus 20 for column 0 (its icon), plus 5.
    void FitColumns(const std::function<int(const std::string&)>& textWidth,
                    std::vector<int>& widths) const;
    // The image of the row's icon: 5 for an administrator; else the kind of the local mailbox
    // the address names (localObjectType, -1 when it names none); else 42.
    int RowImage(int localObjectType) const;

    std::string m_Name; // "*" for the default template, "?" for the guest
    std::string m_Address;
    std::string m_ReplyTo;     // the address mail is sent to; the member's key
    std::int32_t m_Volume = 0; // messages posted
    std::int32_t m_Limit = 0;
    TDateTime m_JoinDate = 0.0;
    TDateTime m_PostDate = 0.0;
    std::int32_t m_Flags = 0;
    std::int32_t m_Reserved1 = 0; // carried through copies and the stream record only
    std::int32_t m_Reserved2 = 0;
    std::int32_t m_Reserved3 = 0;
    std::int32_t m_Reserved4 = 0;
    std::string m_Details;
    std::string m_Password; // password or confirmation code
    std::string m_Filter;   // message filter: only matching messages reach the member
};

// The console's sort of its member list: the column (0 to 7) and the direction (+1 or -1),
// process-wide, set by the list dialog.
void SetSubscriberSortOrder(int column, int direction);
int SubscriberSortColumn();
int SubscriberSortDirection();
// Columns 0-3, 6, 7 by case-insensitive text; 4 and 5 by whole days of a's date minus b's
// (truncated toward zero); any other column 0. Times the direction.
int CompareSubscribers(const TSubscriber& a, const TSubscriber& b);

} // namespace vorlix::storage
