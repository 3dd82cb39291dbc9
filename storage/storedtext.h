// storedtext.h - the one writer of a stored message's text to a dot-terminated transfer (POP3
// RETR and TOP, NNTP ARTICLE, HEAD and BODY). It streams the stored bytes (a store entry, or a
// copy of one in memory) through the dot codec (dotstuff.h) in large blocks, so what a client
// gets is the stored text byte for byte apart from the dots the codec adds: a line is never
// cut or split, however long, and nothing of it is parsed into lines first.
//
// A line ends at CR LF. The header ends at its first line that holds nothing but blanks and
// control characters (the rule by which TMailMessage reads a header); that line is the first
// line of the body.
#pragma once

#include "platform/stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlix::storage {

// What of the message goes out.
enum class TMessageTextPart {
    Whole,  // header and body
    Header, // the header lines without the line that ends the header
    Body,   // the line that ends the header and every line after it
};

// The offset of the line that ends the header of the message that starts at start; the end of
// the file when the message has none. Leaves the file's position anywhere.
std::int64_t FindHeaderEnd(platform::TStream& file, std::int64_t start);

// Sends out (which may already hold a reply line) followed by the part of the message that
// starts at start, dot-stuffed, and the terminating "."; out is handed to send in blocks of
// about 64 KB. With maxBodyLines >= 0 (Whole only), the text ends after that many lines that
// follow the line ending the header (POP3 TOP). False when a send failed. in and out are the
// caller's buffers, kept between calls.
bool StreamMessageText(platform::TStream& file, std::int64_t start, TMessageTextPart part,
                       int maxBodyLines, std::string& in, std::string& out,
                       const std::function<bool(std::string_view)>& send);

} // namespace vorlix::storage
