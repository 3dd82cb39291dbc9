// smtpinput.cpp - cutting received SMTP bytes into command lines and data pieces.
#include "mail/smtpinput.h"
#include "runtime/sockthr.h"

#include <utility>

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
    m_command.clear();
    m_commandTooLong = false;
    m_commandStarted = false;
}

bool TSMTPLineReader::NextCommand(TSMTPCommandLine& line) {
    return ScanCommand(line, false);
}

bool TSMTPLineReader::TakeRestCommand(TSMTPCommandLine& line) {
    if (ScanCommand(line, false))
        return true;
    return ScanCommand(line, true);
}

bool TSMTPLineReader::ScanCommand(TSMTPCommandLine& line, bool atEnd) {
    const auto finish = [&](bool endsLine) {
        line.tooLong = std::exchange(m_commandTooLong, false);
        line.text = line.tooLong ? std::string() : std::move(m_command);
        line.endsLine = endsLine;
        m_command.clear();
        m_commandStarted = false;
        m_afterCut = false;
        m_atLineStart = true;
        return true;
    };
    const std::size_t size = m_data.size();
    while (m_position < size) {
        const char c = m_data[m_position];
        if (c == '\r') {
            if (m_position + 1 >= size) {
                if (!atEnd)
                    return false; // a CR LF may still come
                ++m_position;
                m_commandStarted = true;
                continue;
            }
            if (m_data[m_position + 1] == '\n') {
                m_position += 2;
                return finish(true);
            }
        } else if (c == '\n') {
            ++m_position;
            return finish(true);
        }
        ++m_position;
        m_commandStarted = true;
        if (c == '\r' || c == '\0')
            continue; // a lone CR and NUL never belong to a command line
        if (m_command.size() < kSMTPCommandPiece)
            m_command.push_back(c);
        else
            m_commandTooLong = true;
    }
    if (!atEnd || !m_commandStarted)
        return false;
    return finish(false);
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
