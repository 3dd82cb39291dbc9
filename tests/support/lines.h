// lines.h - a string list's lines as a vector, so that a test compares a whole list with one
// EXPECT_EQ and sees every line of both sides when they differ.
#pragma once

#include "platform/stringlist.h"

#include <string>
#include <vector>

namespace vorlix::testsupport {

inline std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.GetCount(); ++i)
        lines.push_back(list.Get(i));
    return lines;
}

} // namespace vorlix::testsupport
