// dotstuff.cpp - the dot-transparency codec.
#include "storage/dotstuff.h"

#include <algorithm>
#include <cstring>

namespace vorlix::storage {

// ---- sending ---------------------------------------------------------------------------------

void TDotStuffer::Append(std::string_view bytes, std::string& out) {
    // An empty piece must not count as sent text: Finish would then put an empty line before the
    // terminator.
    if (bytes.empty())
        return;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    out.reserve(out.size() + bytes.size() + 8);
    while (p < end) {
        // The flag outlives the call, so a "." that opens a new piece is doubled too: "a\r\n" and
        // then ".b" gives "a\r\n..b".
        if (m_atLineStart && *p == '.')
            out.push_back('.');
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* segmentEnd = found ? static_cast<const char*>(found) + 1 : end;
        out.append(p, segmentEnd);
        // Any "\n" begins a line for the sender's rule, whether a CR came before it or not.
        m_atLineStart = found != nullptr;
        // A segment of one byte takes the previous last byte, so a CR and LF that arrive in
        // separate pieces still count as a pair. This has to run before m_last is overwritten.
        m_beforeLast = segmentEnd - p >= 2 ? segmentEnd[-2] : m_last;
        m_last = segmentEnd[-1];
        p = segmentEnd;
    }
    m_any = true;
}

void TDotStuffer::Finish(std::string& out) {
    // Only CR LF counts as a line end: "a\n" goes out as "a\n\r\n.\r\n", while an empty transfer
    // is just ".\r\n".
    if (m_any && !(m_beforeLast == '\r' && m_last == '\n'))
        out.append("\r\n");
    out.append(".\r\n");
    *this = TDotStuffer();
}

std::string DotStuffLine(std::string_view line) {
    std::string out;
    TDotStuffer stuffer;
    stuffer.Append(line, out);
    return out;
}

void AppendDotStuffedLine(std::string& out, std::string_view line) {
    TDotStuffer stuffer;
    stuffer.Append(line, out);
    out.append("\r\n");
}

// ---- receiving -------------------------------------------------------------------------------

std::string_view DotUnstuffLine(std::string_view line) {
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return line;
}

bool IsDotTerminator(std::string_view line) {
    return line == ".";
}

TDotReader::TDotReader(std::size_t lineLimit) : m_lineLimit(lineLimit) {}

void TDotReader::Feed(std::string_view bytes) {
    // Waiting until half the buffer is used up keeps the bytes moved in proportion to the bytes
    // dropped, even with many small feeds.
    if (m_position > 0 && m_position >= m_data.size() / 2) {
        m_data.erase(0, m_position);
        m_position = 0;
    }
    m_data.append(bytes);
}

bool TDotReader::NextLine(std::string& line) {
    if (m_ended)
        return false;
    // The limit counts the line the sender meant: on the wire one "." more may come in front,
    // and one character more is kept for the CR of the line end.
    const auto keep = [this](char first) {
        // The unlimited value is returned as it is because adding one would wrap it to zero. With
        // a limit of 10, a line that begins with "." may hold 12 characters.
        return m_lineLimit == kNoLineLimit ? kNoLineLimit
                                           : m_lineLimit + 1 + (first == '.' ? 1 : 0);
    };
    while (m_position < m_data.size()) {
        const char* const begin = m_data.data() + m_position;
        const std::size_t available = m_data.size() - m_position;
        const void* found = std::memchr(begin, '\n', available);
        const std::size_t before =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : available;
        if (before > 0) {
            const std::size_t room = keep(m_line.empty() ? begin[0] : m_line.front());
            if (m_line.size() < room)
                m_line.append(begin, std::min(before, room - m_line.size()));
            // Counts the dropped bytes too, so the true length is known when the line ends.
            m_lineLength += before;
            // Kept between feeds, so a CR at the end of one piece pairs with an LF at the start of
            // the next.
            m_afterCR = begin[before - 1] == '\r';
        }
        m_position += before;
        if (!found)
            break;
        ++m_position;
        if (!m_afterCR) {
            // A lone LF belongs to the line.
            if (m_line.size() < keep(m_line.empty() ? '\n' : m_line.front()))
                m_line.push_back('\n');
            ++m_lineLength;
            continue;
        }
        const std::size_t wireLength = m_lineLength - 1; // without the CR
        m_lineLength = 0;
        m_afterCR = false;
        const std::string_view wire(m_line.data(), std::min(wireLength, m_line.size()));
        // The lengths must match so that only a line held whole can pass for the terminator.
        if (wire.size() == wireLength && IsDotTerminator(wire)) {
            m_ended = true;
            m_line.clear();
            return false;
        }
        const std::size_t stuffing = m_line.size() - DotUnstuffLine(m_line).size();
        m_line.erase(0, stuffing);
        const std::size_t length = wireLength - stuffing;
        m_lineCut = length > m_lineLimit;
        // Also takes off the CR: "..hi\r" has lost one "." above, its length is 3, and ".hi"
        // remains.
        m_line.resize(std::min(length, m_lineLimit));
        line.swap(m_line);
        m_line.clear();
        return true;
    }
    // All fed bytes have been looked at by now; an unfinished line lives on in m_line.
    m_data.clear();
    m_position = 0;
    return false;
}

std::string TDotReader::Rest() const {
    return m_ended ? m_data.substr(m_position) : std::string();
}

} // namespace vorlix::storage
