// objtypes.h - the console's object types (1 to 75: the server, services, mailboxes, lists,
// queues, messages, news objects, connections, users, crawler jobs), as far as code outside
// the console needs them: each type's caption, where its icon sits in the icon strips, the
// groups of types that code tests for, and the icon of a message row. Image t of the
// console's object image lists is the icon of type t, image 0 the server. Plain constant
// tables and functions without state, for any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix::storage {

class TConfig;

inline constexpr int kLastObjectType = 75;

// The type-to-column table: the icon of object type t is column c of both icon strips, for
// each pair {t, c}, in type order.
inline constexpr std::array<std::pair<int, int>, kLastObjectType> kObjectTypeColumns{{
    {1, 0},   {2, 2},   {3, 20},  {4, 8},   {5, 10},  {6, 13},  {7, 13},  {8, 31},  {9, 5},
    {10, 16}, {11, 53}, {12, 9},  {13, 55}, {14, 17}, {15, 6},  {16, 6},  {17, 15}, {18, 14},
    {19, 6},  {20, 54}, {21, 1},  {22, 1},  {23, 1},  {24, 1},  {25, 1},  {26, 1},  {27, 11},
    {28, 11}, {29, 11}, {30, 11}, {31, 11}, {32, 11}, {33, 23}, {34, 24}, {35, 24}, {36, 23},
    {37, 23}, {38, 24}, {39, 6},  {40, 19}, {41, 1},  {42, 12}, {43, 1},  {44, 1},  {45, 1},
    {46, 9},  {47, 2},  {48, 16}, {49, 15}, {50, 18}, {51, 4},  {52, 5},  {53, 26}, {54, 3},
    {55, 37}, {56, 38}, {57, 39}, {58, 40}, {59, 41}, {60, 42}, {61, 43}, {62, 44}, {63, 45},
    {64, 46}, {65, 47}, {66, 48}, {67, 1},  {68, 49}, {69, 1},  {70, 49}, {71, 28}, {72, 50},
    {73, 51}, {74, 52}, {75, 12},
}};

// The strip column of a type's icon; -1 outside 1 to 75.
constexpr int ObjectTypeImageColumn(int type) {
    return type >= 1 && type <= kLastObjectType ? kObjectTypeColumns[type - 1].second : -1;
}

// The highest column the table names (the 32-pixel strip must reach it).
constexpr int LastObjectImageColumn() {
    int last = 0;
    for (const auto& [type, column] : kObjectTypeColumns) {
        last = column > last ? column : last;
    }
    return last;
}

// The message icons: 9 a message outside a user mailbox, 55 to 64 a message in a user
// mailbox by priority and state, 65 a high-priority message outside one, 66 a report.
inline constexpr int kMessageImage = 9;
inline constexpr int kFirstMailboxMessageImage = 55;
inline constexpr int kHighPriorityMessageImage = 65;
inline constexpr int kReportMessageImage = 66;

// The caption of a type; empty for a type without one (and outside 1 to 75).
std::string_view ObjectTypeCaption(int type);

// The mail recipient kinds that hold mail: user mailbox 4, postmaster 5, mailing list 6,
// archive 40 (not the mail and news servers, 47 and 48).
constexpr bool IsMailboxType(int type) {
    return type == 4 || type == 5 || type == 6 || type == 40;
}

// The image is one of the message icons (9, 55 to 66).
constexpr bool IsMessageImage(int image) {
    return image == kMessageImage || (image >= kFirstMailboxMessageImage && image <= 66);
}

// The icon of a stored message's row. classText is the last field of its index description:
// the message class number, with "+" in front for high priority. A report (class low byte 1
// or 4) is 66 anywhere; outside a user mailbox 65 (high priority) or 9; in a user mailbox the
// entry's attribute bits choose the state: 0x20000000 before 0x40000000 before 0x10000000,
// none of them a fourth picture, and an attribute of 0 the first (55 to 59, high priority 60
// to 64).
int MessageImageIndex(bool inUserMailbox, std::uint32_t attribute, std::string_view classText);

// The caption of an object: for a mailbox, list or archive (4, 6, 40) the description of the
// mail recipient object of that name, for a mail group (49) that of the group, when it has
// one (a mailbox is handed back after use); else the type's caption.
std::string ObjectCaption(TConfig& config, int type, std::string_view name);

} // namespace vorlix::storage
