// configini.h - the INI password form of the configuration's INI export and import: a
// password is written as "~" and one character per character of the trimmed password plus a
// three-character check suffix made from the server's LocalHost, each shifted within the
// printable range by a running five-bit value. Reading it back under another LocalHost gives
// an empty password, so a file exported from one server does not hand its passwords to
// another. A text without "~" is taken as a plain password. This hides passwords from a
// casual look; it is not encryption, and the file stays readable by the server's user only.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::storage {

// Empty for an empty text; else "~" followed by 1 + n + 3 characters for a trimmed text of n.
std::string ScrambleINIPassword(std::string_view text, std::string_view localHost);
// Empty for an empty text; a text that (trimmed) does not begin with "~" unchanged; else the
// password, or empty when its check suffix is not the one of localHost.
std::string UnscrambleINIPassword(std::string_view text, std::string_view localHost);

} // namespace vorlix::storage
