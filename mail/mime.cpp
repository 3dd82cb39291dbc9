// mime.cpp - the MIME helpers.
#include "mail/mime.h"

#include "platform/stringlist.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msglines.h"
#include "storage/msgs.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::mail {

namespace {

constexpr const char* kApplication = "application";

bool BlankLine(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool HasContentType(const std::string& line) {
    return storage::UpperCase(line).find("CONTENT-TYPE") != std::string::npos;
}

// The type a Content-Type line names: the line up to its first ";", then its last word after
// ":" or blanks ("Content-Type: text/plain; charset=..." gives "text/plain").
std::string LineContentType(const std::string& line) {
    const std::string head = line.substr(0, line.find(';'));
    return storage::LastToken(head, storage::TCharSet(": \t"));
}

// Half-open ranges of body line indexes.
using TLineRanges = std::vector<std::pair<int, int>>;

// The ranges of the parts to delete, in body order, found by one forward read.
TLineRanges PartsToDelete(const platform::TStrings& body, const std::string& boundary,
                          const std::string& upperType) {
    TLineRanges ranges;
    bool inHeader = false;
    bool deletePart = false;
    int lastBoundary = 0;
    const int count = body.GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string line = body.Get(i);
        if (line.find(boundary) != std::string::npos) {
            if (deletePart && lastBoundary < i)
                ranges.emplace_back(lastBoundary, i);
            lastBoundary = i;
            inHeader = true;
            continue;
        }
        if (!inHeader)
            continue;
        if (BlankLine(line)) {
            inHeader = false;
            continue;
        }
        const std::string upper = storage::UpperCase(line);
        if (upper.find("CONTENT-TYPE") != std::string::npos)
            deletePart = upper.find(upperType) != std::string::npos;
    }
    return ranges;
}

void RemoveRanges(storage::TMailMessage& message, const TLineRanges& ranges) {
    platform::TStrings& body = message.GetBodyLines();
    if (message.IsBodyInFile()) {
        // One pass over a copy into the emptied file: no rewrite per deleted line.
        const auto copy = storage::TMessageStringListFile::CreateCopy(body);
        body.Clear();
        std::size_t next = 0;
        const int count = copy->GetCount();
        for (int i = 0; i < count; ++i) {
            while (next < ranges.size() && ranges[next].second <= i)
                ++next;
            if (next < ranges.size() && ranges[next].first <= i)
                continue;
            body.Add(std::string(copy->GetView(i)));
        }
        return;
    }
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
        for (int i = range->second - 1; i >= range->first; --i)
            body.Delete(i);
}

} // namespace

std::string GetMimeBoundary(storage::TMailMessage& message) {
    // The storage default reads the boundary; the installed services do not replace it.
    return storage::MailServices().GetMimeBoundary(message);
}

std::string GetMimePartTypes(storage::TMailMessage& message) {
    const std::string boundary = GetMimeBoundary(message);
    platform::TStringList types;
    if (boundary.empty())
        return {};
    const platform::TStrings& body = message.GetBodyLines();
    bool inHeader = false;
    const int count = body.GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string line = body.Get(i);
        if (line.find(boundary) != std::string::npos) {
            inHeader = true;
            continue;
        }
        if (!inHeader)
            continue;
        if (BlankLine(line))
            inHeader = false;
        else if (HasContentType(line))
            types.Add(LineContentType(line));
    }
    return storage::JoinStrings(types, ',');
}

void DeleteMimeParts(const std::string& contentType, storage::TMailMessage& message) {
    const std::string boundary = GetMimeBoundary(message);
    if (boundary.empty())
        return;
    const TLineRanges ranges =
        PartsToDelete(message.GetBodyLines(), boundary, storage::UpperCase(contentType));
    if (!ranges.empty())
        RemoveRanges(message, ranges);
}

bool HasApplicationPart(storage::TMailMessage& message) {
    return storage::LowerCase(GetMimePartTypes(message)).find(kApplication) != std::string::npos;
}

void StripApplicationParts(storage::TMailMessage& message) {
    DeleteMimeParts(kApplication, message);
}

} // namespace vorlix::mail
