// smtpinput.cpp - cutting received SMTP bytes into command lines and data pieces.
#include "mail/smtpinput.h"
#include "runtime/sockthr.h"

namespace vorlix::mail {

namespace {

// Whether the piece ends after its newest character.
bool IsCut(TSMTPReadMode mode, const std::string& text) {
    if (mode == TSMTPReadMode::Command)
        return text.size() >= kSMTPCommandPiece;
    return text.size() >= kSMTPDataPiece ||
           (text.back() == ' ' && text.size() >= kSMTPDataBlankCut);
}

} // namespace

void TSMTPLineReader::Feed(std::string_view bytes) {
    // Drop what was taken before the buffer grows again.
    if (m_position > 0 && m_position >= m_data.size() / 2) {
        m_data.erase(0, m_position);
        m_position = 0;
    }
    m_data.append(bytes);
}

void TSMTPLineReader::Clear() {
    m_data.clear();
    m_position = 0;
}

bool TSMTPLineReader::Next(TSMTPReadMode mode, TSMTPPiece& piece) {
    return Scan(mode, piece, false);
}

bool TSMTPLineReader::TakeRest(TSMTPReadMode mode, TSMTPPiece& piece) {
    if (Pending() == 0)
        return false;
    if (Scan(mode, piece, false))
        return true;
    return Scan(mode, piece, true);
}

bool TSMTPLineReader::Scan(TSMTPReadMode mode, TSMTPPiece& piece, bool atEnd) {
    piece.text.clear();
    piece.consumed = 0;
    piece.endsLine = false;
    piece.startsLine = m_atLineStart;
    bool swallowLineEnd = m_afterCut;
    const bool data = mode == TSMTPReadMode::Data;
    std::size_t i = m_position;
    const std::size_t size = m_data.size();
    // A line end was just passed (i is after it): it ends the piece, unless it is the line end
    // of the piece cut just before, in which case the next line begins and scanning goes on.
    const auto endOfLine = [&] {
        if (swallowLineEnd && piece.text.empty()) {
            swallowLineEnd = false;
            piece.startsLine = true;
            return false;
        }
        piece.endsLine = true;
        piece.consumed = i - m_position;
        m_position = i;
        m_afterCut = false;
        m_atLineStart = true;
        return true;
    };

    while (i < size) {
        const char c = m_data[i];
        if (c == '\r') {
            if (i + 1 >= size) {
                if (!atEnd)
                    return false; // a CR LF may still come
            } else if (m_data[i + 1] == '\n') {
                i += 2;
                if (endOfLine())
                    return true;
                continue;
            }
            ++i;
            if (!data)
                continue; // a lone CR never belongs to a command line
        } else if (c == '\n' && !data) {
            // A bare LF ends a command line, as a line ends for every other service: a client
            // that sends one is answered, not left to its time-out.
            ++i;
            if (endOfLine())
                return true;
            continue;
        } else if (c == '\0' && !data) {
            ++i;
            continue;
        } else {
            ++i;
        }
        swallowLineEnd = false;
        piece.text.push_back(c);
        if (IsCut(mode, piece.text)) {
            piece.consumed = i - m_position;
            m_position = i;
            m_afterCut = true;
            m_atLineStart = false;
            return true;
        }
    }
    if (!atEnd)
        return false;
    piece.consumed = i - m_position;
    m_position = i;
    m_afterCut = false;
    m_atLineStart = true;
    return piece.consumed > 0;
}

bool FeedFromSocket(runtime::TSocketThread& session, TSMTPLineReader& reader) {
    char chunk[8192];
    const std::size_t got = session.ReadData(chunk, sizeof chunk);
    if (got == 0)
        return false;
    reader.Feed(std::string_view(chunk, got));
    return true;
}

} // namespace vorlix::mail
