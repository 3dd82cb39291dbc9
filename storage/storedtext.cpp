// storedtext.cpp - stored message text on a dot-terminated transfer.
#include "storage/storedtext.h"

#include "storage/dotstuff.h"

namespace vorlix::storage {
namespace {

// Bytes read from a store entry at a time, and the size at which output goes to the socket.
constexpr std::size_t kReadBlock = 65536;
constexpr std::size_t kSendBlock = 65536;

// Walks CR LF lines across blocks and tells where the header ends and body lines end.
class TLineScanner {
public:
    // Takes one byte at the absolute offset; true when it ended a line.
    bool Take(char c, std::int64_t offset) {
        if (m_atLineStart) {
            m_lineStart = offset;
            m_blank = true;
            m_atLineStart = false;
        }
        const bool ended = c == '\n' && m_lastCR;
        m_lastCR = c == '\r';
        if (static_cast<unsigned char>(c) > ' ')
            m_blank = false;
        if (ended)
            m_atLineStart = true;
        return ended;
    }
    // Of the line just ended: whether it ended the header, and where it began.
    bool EndedHeader() {
        if (m_inHeader && m_blank) {
            m_inHeader = false;
            return true;
        }
        return false;
    }
    bool InHeader() const { return m_inHeader; }
    std::int64_t LineStart() const { return m_lineStart; }

private:
    bool m_atLineStart = true;
    bool m_lastCR = false;
    bool m_blank = true;
    bool m_inHeader = true;
    std::int64_t m_lineStart = 0;
};

} // namespace

std::int64_t FindHeaderEnd(platform::TStream& file, std::int64_t start) {
    file.Seek(start, platform::soBeginning);
    std::string block(8192, '\0');
    TLineScanner scanner;
    std::int64_t offset = start;
    for (;;) {
        const std::int64_t got = file.Read(block.data(), static_cast<std::int64_t>(block.size()));
        if (got <= 0)
            return offset;
        for (std::int64_t i = 0; i < got; ++i, ++offset)
            if (scanner.Take(block[static_cast<std::size_t>(i)], offset) && scanner.EndedHeader())
                return scanner.LineStart();
    }
}

bool StreamMessageText(platform::TStream& file, std::int64_t start, TMessageTextPart part,
                       int maxBodyLines, std::string& in, std::string& out,
                       const std::function<bool(std::string_view)>& send) {
    std::int64_t end = -1; // none: to the end of the file
    if (part == TMessageTextPart::Header)
        end = FindHeaderEnd(file, start);
    else if (part == TMessageTextPart::Body)
        start = FindHeaderEnd(file, start);
    if (part != TMessageTextPart::Whole)
        maxBodyLines = -1;

    file.Seek(start, platform::soBeginning);
    in.resize(kReadBlock);
    out.reserve(out.size() + kSendBlock + 2 * kReadBlock + 8);
    TDotStuffer stuffer;
    TLineScanner scanner;
    std::int64_t offset = start;
    int bodyLines = 0;
    bool done = false;
    while (!done) {
        std::int64_t want = static_cast<std::int64_t>(in.size());
        if (end >= 0 && end - offset < want)
            want = end - offset;
        if (want <= 0)
            break;
        const std::int64_t got = file.Read(in.data(), want);
        if (got <= 0)
            break;
        const std::string_view block(in.data(), static_cast<std::size_t>(got));
        std::size_t take = block.size();
        if (maxBodyLines >= 0) {
            // Counts CR LF lines to find where TOP's text ends.
            for (std::size_t i = 0; i < block.size() && !done; ++i) {
                if (!scanner.Take(block[i], offset + static_cast<std::int64_t>(i)))
                    continue;
                if (scanner.EndedHeader())
                    done = maxBodyLines == 0;
                else if (!scanner.InHeader())
                    done = ++bodyLines >= maxBodyLines;
                if (done)
                    take = i + 1;
            }
        }
        offset += got;
        stuffer.Append(block.substr(0, take), out);
        if (out.size() >= kSendBlock) {
            if (!send(out))
                return false;
            out.clear();
        }
    }
    stuffer.Finish(out);
    return send(out);
}

} // namespace vorlix::storage
