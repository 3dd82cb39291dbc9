// mime.cpp - the MIME helpers.
#include "mail/mime.h"

#include "platform/stringlist.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msglines.h"
#include "storage/msgs.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlix::mail {

namespace {

constexpr const char* kApplication = "application";
// The most of a part's Content-Type field that is kept to read its type and boundary.
constexpr std::size_t kContentTypeBytes = 4096;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool BlankLine(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A header line that begins a field (not folded, a name before a ":"), and that name.
bool FieldName(std::string_view line, std::string_view& name) {
    if (line.empty() || IsBlank(line.front()))
        return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back()))
        name.remove_suffix(1);
    return true;
}

// The type of a Content-Type value ("text/plain; charset=..." gives "text/plain"), lower case.
std::string ValueType(std::string_view value) {
    return storage::LowerCase(storage::Trim(value.substr(0, value.find(';'))));
}

// A parameter of a Content-Type value, its quotes removed; empty when it has none.
std::string ValueParameter(std::string_view value, std::string_view wanted) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::size_t start = at + 1;
        while (start < value.size() && IsBlank(value[start]))
            ++start;
        const std::size_t equals = value.find('=', start);
        if (equals == std::string_view::npos)
            return {};
        const std::string name = storage::Trim(value.substr(start, equals - start));
        std::size_t position = equals + 1;
        while (position < value.size() && IsBlank(value[position]))
            ++position;
        std::string text;
        if (position < value.size() && value[position] == '"') {
            ++position;
            while (position < value.size() && value[position] != '"') {
                if (value[position] == '\\' && position + 1 < value.size())
                    ++position;
                text += value[position++];
            }
            at = value.find(';', position);
        } else {
            at = value.find(';', position);
            text = storage::Trim(value.substr(
                position, at == std::string_view::npos ? std::string_view::npos : at - position));
        }
        if (platform::SameText(name, wanted))
            return text;
    }
    return {};
}

// One part found by the walk: its lines [first, end) of the body (its boundary line first).
struct TMimePart {
    int first = 0;
    int end = 0;
    std::string type;
};

// The walk over a multipart body (see mime.h): every part at every depth, in the order their
// headers end.
class TMimeWalk {
public:
    // The parts of the body of a message whose own Content-Type field has this value.
    static std::vector<TMimePart> Parts(const platform::TStrings& body, std::string_view value) {
        TMimeWalk walk;
        if (!walk.Open(value))
            return {};
        const int count = body.GetCount();
        for (int i = 0; i < count; ++i)
            walk.Line(body.Get(i), i);
        walk.CloseAll(count);
        std::vector<TMimePart> parts;
        parts.reserve(walk.m_parts.size());
        for (std::size_t index : walk.m_order)
            parts.push_back(std::move(walk.m_parts[index]));
        return parts;
    }

private:
    // An open multipart: its boundary and the part of it being read (an index of m_parts).
    struct TFrame {
        std::string boundary;
        bool digest = false;
        std::ptrdiff_t part = -1;
    };

    // A multipart with a boundary becomes the innermost frame.
    bool Open(std::string_view value) {
        const std::string type = ValueType(value);
        if (!platform::StartsText(type, "multipart/"))
            return false;
        std::string boundary = ValueParameter(value, "boundary");
        if (boundary.empty())
            return false;
        m_byBoundary[boundary].push_back(m_frames.size());
        m_frames.push_back({std::move(boundary), type == "multipart/digest", -1});
        return true;
    }

    void Pop() {
        TFrame& frame = m_frames.back();
        auto found = m_byBoundary.find(frame.boundary);
        found->second.pop_back();
        if (found->second.empty())
            m_byBoundary.erase(found);
        m_frames.pop_back();
    }

    void EndPart(TFrame& frame, int line) {
        if (frame.part >= 0)
            m_parts[static_cast<std::size_t>(frame.part)].end = line;
        frame.part = -1;
    }

    // The innermost frame whose boundary the line is, and whether it closes it; -1 for none.
    std::ptrdiff_t Delimiter(std::string_view line, bool& close) const {
        if (line.size() < 2 || line[0] != '-' || line[1] != '-' || m_byBoundary.empty())
            return -1;
        while (!line.empty() && IsBlank(line.back()))
            line.remove_suffix(1);
        const std::string_view open = line.substr(2);
        std::ptrdiff_t found = -1;
        if (auto it = m_byBoundary.find(std::string(open)); it != m_byBoundary.end()) {
            found = static_cast<std::ptrdiff_t>(it->second.back());
            close = false;
        }
        if (open.size() >= 2 && open.substr(open.size() - 2) == "--") {
            auto it = m_byBoundary.find(std::string(open.substr(0, open.size() - 2)));
            if (it != m_byBoundary.end() &&
                static_cast<std::ptrdiff_t>(it->second.back()) > found) {
                found = static_cast<std::ptrdiff_t>(it->second.back());
                close = true;
            }
        }
        return found;
    }

    void Line(const std::string& line, int index) {
        bool close = false;
        const std::ptrdiff_t depth = Delimiter(line, close);
        if (depth >= 0) {
            // A boundary of an outer multipart ends everything opened inside it.
            while (static_cast<std::ptrdiff_t>(m_frames.size()) > depth + 1) {
                EndPart(m_frames.back(), index);
                Pop();
            }
            EndPart(m_frames.back(), index);
            m_inHeader = false;
            if (close) {
                Pop(); // what follows is the epilogue: content of the enclosing part
                return;
            }
            m_frames.back().part = static_cast<std::ptrdiff_t>(m_parts.size());
            m_parts.push_back({index, index, {}});
            m_inHeader = true;
            m_inContentType = false;
            m_contentType.clear();
            return;
        }
        if (!m_inHeader)
            return;
        if (BlankLine(line)) {
            m_inHeader = false;
            TFrame& frame = m_frames.back();
            const std::ptrdiff_t part = frame.part;
            std::string type = ValueType(m_contentType);
            if (type.empty())
                type = frame.digest ? "message/rfc822" : "text/plain";
            m_parts[static_cast<std::size_t>(part)].type = std::move(type);
            m_order.push_back(static_cast<std::size_t>(part));
            Open(m_contentType);
            return;
        }
        std::string_view name;
        if (FieldName(line, name)) {
            m_inContentType = platform::SameText(name, "Content-Type") && m_contentType.empty();
            if (m_inContentType)
                m_contentType = line.substr(line.find(':') + 1, kContentTypeBytes);
        } else if (m_inContentType && m_contentType.size() < kContentTypeBytes) {
            m_contentType += ' ';
            m_contentType.append(line, 0, kContentTypeBytes - m_contentType.size());
        }
    }

    void CloseAll(int end) {
        while (!m_frames.empty()) {
            EndPart(m_frames.back(), end);
            Pop();
        }
        // A part whose header never ended has no type yet; it still counts, as text.
        for (std::size_t i = 0; i < m_parts.size(); ++i)
            if (m_parts[i].type.empty()) {
                m_parts[i].type = "text/plain";
                m_order.push_back(i);
            }
    }

    std::vector<TFrame> m_frames;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byBoundary;
    std::vector<TMimePart> m_parts;
    std::vector<std::size_t> m_order;
    bool m_inHeader = false;
    bool m_inContentType = false;
    std::string m_contentType;
};

std::string ContentTypeValue(storage::TMailMessage& message) {
    return storage::GetHeaderField("Content-Type", &message.GetHeaderLines());
}

std::vector<TMimePart> MessageParts(storage::TMailMessage& message) {
    return TMimeWalk::Parts(message.GetBodyLines(), ContentTypeValue(message));
}

// Half-open ranges of body line indexes.
using TLineRanges = std::vector<std::pair<int, int>>;

// The parts whose type contains the lower-case text; a part inside one that goes is not
// listed on its own.
TLineRanges PartsToDelete(const std::vector<TMimePart>& parts, const std::string& lowerType) {
    TLineRanges ranges;
    for (const TMimePart& part : parts)
        if (part.type.find(lowerType) != std::string::npos)
            ranges.emplace_back(part.first, part.end);
    std::sort(ranges.begin(), ranges.end());
    TLineRanges outer;
    for (const auto& range : ranges)
        if (outer.empty() || range.first >= outer.back().second)
            outer.push_back(range);
    return outer;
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

// The message's own type contains "application": its content fields go and its body empties.
void StripWholeBody(storage::TMailMessage& message) {
    auto& header = message.GetHeaderLines();
    bool dropping = false;
    for (int i = 0; i < header.GetCount();) {
        const std::string line = header.Get(i);
        std::string_view name;
        if (FieldName(line, name))
            dropping = platform::StartsText(name, "Content-");
        if (dropping) {
            header.Delete(i);
            continue;
        }
        ++i;
    }
    platform::TStrings& body = message.GetBodyLines();
    body.Clear();
    body.Add("");
}

} // namespace

std::string GetMimeBoundary(storage::TMailMessage& message) {
    // The storage default reads the boundary; the installed services do not replace it.
    return storage::MailServices().GetMimeBoundary(message);
}

std::string GetMimePartTypes(storage::TMailMessage& message) {
    platform::TStringList types;
    for (const TMimePart& part : MessageParts(message))
        types.Add(part.type);
    return storage::JoinStrings(types, ',');
}

void DeleteMimeParts(const std::string& contentType, storage::TMailMessage& message) {
    const TLineRanges ranges =
        PartsToDelete(MessageParts(message), storage::LowerCase(contentType));
    if (!ranges.empty())
        RemoveRanges(message, ranges);
}

bool HasApplicationPart(storage::TMailMessage& message) {
    if (ValueType(ContentTypeValue(message)).find(kApplication) != std::string::npos)
        return true;
    for (const TMimePart& part : MessageParts(message))
        if (part.type.find(kApplication) != std::string::npos)
            return true;
    return false;
}

void StripApplicationParts(storage::TMailMessage& message) {
    if (ValueType(ContentTypeValue(message)).find(kApplication) != std::string::npos) {
        StripWholeBody(message);
        return;
    }
    DeleteMimeParts(kApplication, message);
}

} // namespace vorlix::mail
