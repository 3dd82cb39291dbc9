// dotstuff.h - dot transparency for every dot-terminated transfer (SMTP DATA, POP3 RETR and
// TOP, NNTP articles). The stored form holds a message's true lines; on the wire a line "."
// ends the transfer, so every sender puts one extra "." in front of a line that begins with
// "." and every receiver takes that one "." away again. One pair of helpers for all protocols.
//
// Receivers test for the terminator first (IsDotTerminator), then unstuff the other lines.
// Lines here carry no line end; the protocol adds and removes CR LF.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::storage {

// The line as it goes on the wire: with one more "." in front when it begins with ".".
std::string DotStuffLine(std::string_view line);
// Appends the line as it goes on the wire, and CR LF, to out.
void AppendDotStuffedLine(std::string& out, std::string_view line);
// The line a sender meant: without the one leading "." it added (a line beginning with ".").
std::string_view DotUnstuffLine(std::string_view line);
// The received line is the lone "." that ends the transfer.
bool IsDotTerminator(std::string_view line);

} // namespace vorlix::storage
