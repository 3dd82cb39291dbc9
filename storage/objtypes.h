// objtypes.h - the console's object types (1 to 75: the server, services, mailboxes, lists,
// queues, messages, news objects, connections, users, crawler jobs), as far as code outside
// the console needs them: where each type's icon sits in the icon strips. Image t of the
// console's object image lists is the icon of type t, image 0 the server. Plain constant
// tables, read from any thread.
#pragma once

#include <array>
#include <utility>

namespace vorlix::storage {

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

} // namespace vorlix::storage
