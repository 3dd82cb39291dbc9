// mailbase.h - address and header helpers: taking mail addresses apart, reading and changing
// the header fields of a header list, deciding whether an address is served locally.
//
// The functions keep no state and may run on any thread; the settings they read come from the
// configuration seam (mailenv.h) and the alias table from the mail-services seam. Header
// operations change the list they are given; the caller owns it. A header list is any string list
// of header lines; the header ends at its first line that is empty after trimming, or at its end. A
// null list makes them do nothing (false, 0 or an empty text). Texts are byte strings; "ignoring
// case" folds ASCII letters.
#pragma once

#include "platform/stringlist.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::storage {

// A user part from outside that may become a new mailbox: letters, digits, ".", "-", "_" and
// "+", at most 64 characters, not beginning with ".".
bool IsCreatableMailboxName(std::string_view user);

// ---- addresses -----------------------------------------------------------------------------

// The address characters: letters, digits and ! # % & ' + - . / [ \ ] _ (not "@" or a space).
bool IsAddressChar(char c);
// The lower-cased run of address characters around the "@" at index at (0-based); empty when
// the text is shorter.
std::string ExtractAddressAt(std::string_view text, std::size_t at);
// The address around the first "@"; empty when there is none.
std::string ExtractAddress(std::string_view text);
// Adds every address of the text to the list (once: the list's own look-up).
void ExtractAddresses(std::string_view text, platform::TStrings& list);
// The characters inside every top-level open/close pair, concatenated.
std::string ExtractBracketed(std::string_view text, char open, char close);
// The text inside the outermost pair (innermost contents for nested pairs); the text itself
// when it has no open character. For quotes: the text between the first two.
std::string ExtractEnclosed(std::string_view text, char open, char close);
// The first (or last) ":" of the text that is not inside a domain literal ("[IPv6:::1]" is one
// domain, its colons separate nothing); npos when there is none.
std::size_t FindColonOutsideLiterals(std::string_view text, bool last);
// The user part / host part (lower-cased) of an address in any written form; a prefix up to a
// ":" inside the brackets (outside a domain literal) is dropped. A bare name has the local host as
// its host.
std::string GetAddressUser(std::string_view address);
std::string GetAddressHost(std::string_view address);
// Canonical lower-case "user@host".
std::string NormaliseAddress(std::string_view address);
// Equal user parts and equal hosts (ignoring case), or hosts that are both local.
bool SameAddress(std::string_view a, std::string_view b);
// "\"name\" <user@host>".
std::string FormatNamedAddress(std::string_view address, std::string_view name);
// The display name of an address text (a quoted or bare name before "<...>", a name in
// parentheses, or the address itself).
std::string ExtractDisplayName(std::string_view text);
// The host (or the host of an address) is the local host or one of its aliases.
bool IsLocalDomain(std::string_view hostOrAddress);
// A local host and a mailslot of the user part's name.
bool IsLocalMailbox(std::string_view address);
// A local mailbox, an alias, a mailslot's alternative name or a mail-to-news address.
bool IsLocalRecipient(std::string_view address);
// Whether the archive refuses to send the item to the requester: items whose names could
// name another file (not one safe file-name component) are refused; nothing else is.
bool IsArchiveAccessDenied(std::string_view requester, std::string_view archive,
                           std::string_view item);
// A text of 100 characters or more becomes its first 50 and "...".
std::string AbbreviateText(std::string_view text);

// ---- header fields -------------------------------------------------------------------------

// The line, with leading white space ignored, begins with name and ":" (ignoring case).
bool IsHeaderFieldLine(std::string_view line, std::string_view name);
// Index of the first field line of the name before the header's end; -1 when none.
int FindHeaderField(std::string_view name, const platform::TStrings* list);
// Every occurrence's value (after "Name:" and one optional blank, trimmed) with its
// continuation lines (each joined by one space), the occurrences joined with ", ".
std::string GetHeaderField(std::string_view name, const platform::TStrings* list);
std::string GetSubject(const platform::TStrings* list);
// Sets "name: value": replaces the first field of the name in place; otherwise inserts it
// after the last line beginning with the anchor (ignoring case; none for an empty anchor),
// else before the header's end.
void SetHeaderField(std::string_view anchor, std::string_view name, platform::TStrings* list,
                    std::string_view value);
// Deletes the first field of the name with its continuation lines; true when found.
bool DeleteHeaderField(std::string_view name, platform::TStrings* list);
// Deletes every header line that is not a field of the names (split at spaces and commas
// outside double quotes) with its continuation lines; true when anything was deleted.
bool KeepHeaderFields(std::string_view names, platform::TStrings* list);
// Raises X-Hops by one ("X-Hops: 1" inserted when absent) and returns the previous count; a
// value that is not a number, or a negative one, counts as 0.
int IncrementHopCount(platform::TStrings* list);
// Replaces the first Return-Path field with "<sender>", or inserts it as the first line.
void SetReturnPath(platform::TStrings* list, std::string_view sender);

} // namespace vorlix::storage
