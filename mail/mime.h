// mime.h - the MIME helpers: a look into the multipart structure of a message (RFC 2046)
// without decoding anything. They find the boundary of a multipart message, list the content
// types of its parts and delete the parts of a content type from the body. The mailing lists
// use them to find and strip attachments of an "application" type; the scripting library's
// "MIMEGETBOUNDARY" and "MIMEDELETEPARTS" reach them through the mail services.
//
// Everything is line based: a line that holds the boundary text opens a part (the closing
// boundary line, with "--" on both sides, holds it too and so closes the last part); the part's
// header runs to the first blank line, and a Content-Type line in it decides whether the part
// goes. A part without a Content-Type line keeps the decision of the part before it; the
// preamble before the first boundary line is never deleted; the envelope is never touched.
//
// A body kept in a file (a large message) is read forward once and, when parts go, written
// once into a fresh file: memory stays flat whatever the attachment's size.
//
// The message belongs to the caller's thread; nothing here takes a lock.
#pragma once

#include <string>

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// The boundary parameter of the message's Content-Type field, without quotes; empty when there
// is none. The one boundary reader of the server (storage's mail services).
std::string GetMimeBoundary(storage::TMailMessage& message);
// The content types of the message's parts in body order, joined by ", "; empty for a message
// without a boundary.
std::string GetMimePartTypes(storage::TMailMessage& message);
// Removes every part whose Content-Type line contains the text (any case), each with its own
// boundary line, header and content. Nothing for a message without a boundary.
void DeleteMimeParts(const std::string& contentType, storage::TMailMessage& message);

// Some part's content type (in lower case) contains "application".
bool HasApplicationPart(storage::TMailMessage& message);
// Removes every part whose content type contains "application".
void StripApplicationParts(storage::TMailMessage& message);

} // namespace vorlix::mail
