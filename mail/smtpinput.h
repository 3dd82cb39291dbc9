// smtpinput.h - the SMTP session's reader of received bytes: it cuts the byte stream into
// command lines and data pieces, as the session asks for one or the other.
//
// In data only the pair CR LF ends a line: a bare LF, a lone CR and a NUL byte stay part of
// their line (the session drops the NULs as it stores the line), so that no "LF . LF",
// "CR . CR" or "NUL ." can pass for the "." line that ends the data. A command line ends at
// CR LF or at a bare LF, as a line ends for every other service; a lone CR and NUL bytes are
// dropped from it, so a command argument (a HELO name, an address) never carries a line
// break.
//
// A command line is taken whole (NextCommand): one longer than 2,541 characters is thrown away
// up to its line end and only said to be too long, so that no part of it ever runs as a
// command of its own. Pieces (Next) cut a command line after 2,541 characters; a data piece
// holds at most 1,279 characters and ends after a blank from its 1,267th character on. When a line
// end follows a cut at once it ends the cut line and makes no empty piece. Each piece says whether
// it begins a line on the wire and whether CR LF ended it, which is what dot transparency and the
// end of data need.
//
// One reader belongs to one session thread. The result does not depend on how the bytes
// were split when they came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlix::runtime {
class TSocketThread;
} // namespace vorlix::runtime

namespace vorlix::mail {

// What the session reads next.
enum class TSMTPReadMode { Command, Data };

// Characters of one command-line piece, and of one data piece at most.
inline constexpr std::size_t kSMTPCommandPiece = 2541;
inline constexpr std::size_t kSMTPDataPiece = 1279;
// A data piece may end after a blank once it holds this many characters.
inline constexpr std::size_t kSMTPDataBlankCut = 1267;

struct TSMTPPiece {
    std::string text;
    std::size_t consumed = 0; // bytes taken from the input, line ends and dropped bytes included
    bool startsLine = true;   // the first piece of a line on the wire
    bool endsLine = false;    // CR LF ended it (not a cut, not the end of the input)
};

// One whole command line.
struct TSMTPCommandLine {
    std::string text;      // empty when too long
    bool tooLong = false;  // longer than kSMTPCommandPiece: refused whole
    bool endsLine = false; // a line end ended it (not the end of the input)
};

class TSMTPLineReader {
public:
    // Takes the next whole command line; false when the bytes fed so far do not complete one.
    // The characters of an overlong line are dropped as they come, so the reader holds no
    // more than one piece of it.
    bool NextCommand(TSMTPCommandLine& line);
    // Once no more bytes will come: the unended rest as one last command line; false when
    // nothing is left.
    bool TakeRestCommand(TSMTPCommandLine& line);
    // Appends received bytes.
    void Feed(std::string_view bytes);
    // Takes the next complete piece; false when the bytes fed so far do not complete one.
    bool Next(TSMTPReadMode mode, TSMTPPiece& piece);
    // Once no more bytes will come: the rest as one last (unended) piece; false when nothing
    // is left.
    bool TakeRest(TSMTPReadMode mode, TSMTPPiece& piece);
    // Forgets every byte not yet taken.
    void Clear();
    // Bytes fed and not yet taken.
    std::size_t Pending() const { return m_data.size() - m_position; }

private:
    bool Scan(TSMTPReadMode mode, TSMTPPiece& piece, bool atEnd);
    bool ScanCommand(TSMTPCommandLine& line, bool atEnd);

    std::string m_data;
    std::size_t m_position = 0;
    bool m_afterCut = false;   // the last piece was cut by its length
    bool m_atLineStart = true; // the next piece begins a line
    // The command line being taken: its characters so far, and whether it ran over.
    std::string m_command;
    bool m_commandTooLong = false;
    bool m_commandStarted = false;
};

// Reads one block from the session's connection into the reader; false when nothing came (the
// connection ended or failed).
bool FeedFromSocket(runtime::TSocketThread& session, TSMTPLineReader& reader);

} // namespace vorlix::mail
