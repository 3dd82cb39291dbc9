// mime.h - the MIME helpers: a look into the multipart structure of a message (RFC 2046)
// without decoding anything. They find the boundary of a multipart message, list the content
// types of its parts and delete the parts of a content type from the body. The mailing lists
// use them to find and strip attachments of an "application" type; the scripting library's
// "MIMEGETBOUNDARY" and "MIMEDELETEPARTS" reach them through the mail services.
//
// The walk is line based and follows nested multiparts to any depth: a line is a boundary line
// only when it is exactly "--" and the boundary of an enclosing multipart, optionally followed
// by "--" (the close), then only blanks. A part's header runs to its first blank line; its
// Content-Type field (folded or not) gives its type, and a part without one is text/plain
// (message/rfc822 inside multipart/digest). A part that is itself a multipart with a boundary
// is walked in turn; a boundary line of an outer multipart also ends every part nested inside
// it. The preamble and epilogue of a multipart are never parts; the envelope is never touched.
//
// A body kept in a file (a large message) is read forward once and, when parts go, written
// once into a fresh file: memory stays flat whatever the attachment's size, and the nesting
// costs one entry per open multipart.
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
// The content types (lower case) of the message's parts at every depth, in body order, joined
// by ", "; empty for a message that is not a multipart with a boundary.
std::string GetMimePartTypes(storage::TMailMessage& message);
// Removes every part, at any depth, whose content type contains the text (any case), each with
// its own boundary line, header and content; the boundary lines of the parts that stay are
// left as they are. Nothing for a message that is not a multipart with a boundary.
void DeleteMimeParts(const std::string& contentType, storage::TMailMessage& message);

// The message's own content type, or the type of a part at any depth, contains "application".
bool HasApplicationPart(storage::TMailMessage& message);
// Removes every part whose content type contains "application", at any depth. A message whose
// own content type does so keeps its header without the content fields and an empty body.
void StripApplicationParts(storage::TMailMessage& message);

} // namespace vorlix::mail
