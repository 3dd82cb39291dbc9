// columncaptions.cpp - the column caption table.
#include "console/columncaptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace vorlix::console {
namespace {

// Translates between column captions and ids in both directions from one table, whose order fixes
// the ids: an entry's id is its index plus one. The reverse map is built from it on first use,
// with folded keys, so inserting a caption in the middle would shift the ids after it.
constexpr std::array<const char*, kColumnCaptionCount> kCaptions = {
    "Name",
    "Mailbox",
    "Filename",
    "Mailhost",
    "Description",
    "From",
    "To",
    "Subject",
    "Date",
    "Time",
    "Date/Time",
    "Size",
    "Connected To",
    "Vol. Rcvd",
    "Vol. Sent",
    "Msgs Rcvd",
    "Msgs Sent",
    "Last Login",
    "Last Send",
    "Created",
    "Serial",
    "Host",
    "Status",
    "Last Collection",
    "Last Connection",
    "Priority",
    "Storage Time",
    "Account",
    "Delay",
    "Owner",
    "URL",
    "Mail Group",
    "Last Access",
    "Hit Count",
};

// The character goes through unsigned char because tolower is undefined for negative values.
std::string Folded(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

const std::map<std::string, int, std::less<>>& CaptionIds() {
    static const std::map<std::string, int, std::less<>> ids = [] {
        std::map<std::string, int, std::less<>> table;
        for (std::size_t i = 0; i < kCaptions.size(); ++i)
            table.emplace(Folded(kCaptions[i]), static_cast<int>(i) + 1);
        return table;
    }();
    return ids;
}

} // namespace

int ColumnIdOfCaption(std::string_view caption) {
    const auto& ids = CaptionIds();
    // The map's keys are folded, so the caption must be folded too: "SIZE" finds 12.
    const auto found = ids.find(Folded(caption));
    return found != ids.end() ? found->second : -1;
}

std::string ColumnCaptionOfId(int id) {
    // Id 1 gives "Name" and 34 "Hit Count"; 0 and 35 give an empty string.
    if (id < 1 || id > kColumnCaptionCount)
        return {};
    return kCaptions[static_cast<std::size_t>(id) - 1];
}

} // namespace vorlix::console
