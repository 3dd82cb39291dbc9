// dotstuff.cpp - the dot-transparency codec.
#include "storage/dotstuff.h"

#include <cstring>

namespace vorlix::storage {

// ---- sending ---------------------------------------------------------------------------------

void TDotStuffer::Append(std::string_view bytes, std::string& out) {
    if (bytes.empty())
        return;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    out.reserve(out.size() + bytes.size() + 8);
    while (p < end) {
        if (m_atLineStart && *p == '.')
            out.push_back('.');
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* segmentEnd = found ? static_cast<const char*>(found) + 1 : end;
        out.append(p, segmentEnd);
        // Any "\n" begins a line for the sender's rule, whether a CR came before it or not.
        m_atLineStart = found != nullptr;
        m_beforeLast = segmentEnd - p >= 2 ? segmentEnd[-2] : m_last;
        m_last = segmentEnd[-1];
        p = segmentEnd;
    }
    m_any = true;
}

void TDotStuffer::Finish(std::string& out) {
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

void TDotReader::Feed(std::string_view bytes) {
    if (m_position > 0 && m_position >= m_data.size() / 2) {
        m_data.erase(0, m_position);
        m_position = 0;
    }
    m_data.append(bytes);
}

bool TDotReader::NextLine(std::string& line) {
    if (m_ended)
        return false;
    const std::size_t end = m_data.find("\r\n", m_position);
    if (end == std::string::npos)
        return false;
    const std::string_view raw(m_data.data() + m_position, end - m_position);
    m_position = end + 2;
    if (IsDotTerminator(raw)) {
        m_ended = true;
        return false;
    }
    line.assign(DotUnstuffLine(raw));
    return true;
}

std::string TDotReader::Rest() const {
    return m_ended ? m_data.substr(m_position) : std::string();
}

} // namespace vorlix::storage
