// dotstuff.h - dot transparency for every dot-terminated transfer (SMTP DATA in and out, POP3
// RETR and TOP, NNTP articles, the POP3 collector). The stored form holds a message's true
// lines; on the wire a line "." ends the transfer, so every sender puts one extra "." in front
// of a line that begins with "." and every receiver takes that one "." away again. This unit is
// the one codec for all of them.
//
// The sender's rule: a "." that begins a line gets a second one, where a line begins after
// CR LF and also after a lone LF inside a stored line. The stored form ends lines only at
// CR LF, but clients that split at LF alone would take such a "." for a line start (and a
// lone ".") for the end of the transfer; doubling it costs nothing to a client that splits at
// CR LF, which sees one more "." inside a line.
//
// The receiver's rule: the end of the transfer is a line that is exactly "." between two
// CR LF pairs; every other line loses one leading "." when it has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::storage {

// ---- sending ---------------------------------------------------------------------------------

// A streaming stuffer: feed it the stored text in pieces of any size; it appends the wire
// form. Finish ends the transfer.
class TDotStuffer {
public:
    // Appends the bytes as they go on the wire.
    void Append(std::string_view bytes, std::string& out);
    // Appends CR LF when the last line lacks its line end (and anything was sent), then the
    // terminating ".\r\n". The stuffer starts over afterwards.
    void Finish(std::string& out);
    // The next byte begins a line.
    bool AtLineStart() const { return m_atLineStart; }

private:
    bool m_atLineStart = true;
    bool m_any = false;
    char m_last = '\0';
    char m_beforeLast = '\0';
};

// The line (without its line end) as it goes on the wire.
std::string DotStuffLine(std::string_view line);
// Appends the line as it goes on the wire, and CR LF, to out.
void AppendDotStuffedLine(std::string& out, std::string_view line);

// ---- receiving -------------------------------------------------------------------------------

// The line a sender meant: without the one leading "." it added (a line beginning with ".").
std::string_view DotUnstuffLine(std::string_view line);
// The received line (without its CR LF) is the lone "." that ends the transfer.
bool IsDotTerminator(std::string_view line);

// A streaming receiver for clients (the collector, the news exchange): feed it the wire bytes
// in pieces of any size and take complete lines, unstuffed and without their CR LF, until the
// terminator. Only CR LF ends a line; a lone CR or LF stays in its line. Every byte is looked at
// once, so a line is found in time linear in its length. A reader made with a line limit keeps
// no more than that many characters of a line: the rest is dropped as it comes and the line is
// given cut (LineCut), so it holds at most the limit and the bytes fed since the last NextLine.
class TDotReader {
public:
    static constexpr std::size_t kNoLineLimit = static_cast<std::size_t>(-1);

    explicit TDotReader(std::size_t lineLimit = kNoLineLimit);
    // Appends received bytes; bytes after the terminator are kept for the caller (Rest).
    void Feed(std::string_view bytes);
    // The next complete line; false when none is complete yet or the transfer has ended.
    bool NextLine(std::string& line);
    // The last line NextLine gave was longer than the limit: it holds the limit's characters.
    bool LineCut() const { return m_lineCut; }
    // The terminator has been read.
    bool Ended() const { return m_ended; }
    // The bytes that followed the terminator.
    std::string Rest() const;

private:
    std::size_t m_lineLimit;
    std::string m_data; // fed bytes not looked at yet, from m_position
    std::size_t m_position = 0;
    std::string m_line;           // the line being read: its first characters, CR included
    std::size_t m_lineLength = 0; // its length on the wire so far
    bool m_afterCR = false;       // its last byte on the wire was a CR
    bool m_lineCut = false;
    bool m_ended = false;
};

} // namespace vorlix::storage
