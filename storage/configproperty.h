// configproperty.h - the system-variable paths: configuration values read and written as text
// under slash-separated paths ("sys/localhost", "sys/mailslots/sales/description",
// "sys/mailslots/sales/subscribers/ann@example.com/sfdigest"), by scripts, the web
// administrator and the default templates.
//
// Paths are compared in lower case (the written value keeps its case). "/sys/", "sys/" and "/"
// read; only "sys/" writes. A path that names nothing reads empty and writes nothing; no error
// is ever reported, not even for a value that a field cannot take. TConfig::GetProperty and
// TConfig::SetProperty parse the path (configproperty.cpp); the mailslot, member, schedule and
// user records answer the names below them.
//
// Every call names its caller. Only the console and trusted scripts read a member's password;
// only they and a web administrator with the system-administration privilege set a mailslot's
// gateway directory, or a tag file outside the database directory.
//
// Threads. Server-level values are read from the settings snapshot and written through
// TConfig::ChangeSettings (which marks the configuration changed, so the next cycle pass saves
// it); a mailslot's fields and members are read and changed under its lock, and a write takes
// the configuration lock first. Any thread.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::storage {

// Who reads or writes a path.
enum class TPropertyCaller {
    Trusted,       // the console, or a script the administrator trusts
    WebPrivileged, // a web administrator's page, for a user with the system-administration bit
    WebUser,       // a web administrator's page, for any other user
    Untrusted,     // a script that is not trusted (a user's page or mail script)
};

// Secrets (a member's password) are shown to trusted callers only.
bool MayReadSecrets(TPropertyCaller caller);
// Paths of the host (a gateway directory, a tag file anywhere) are set by trusted callers and
// privileged web administrators only.
bool MaySetHostPaths(TPropertyCaller caller);

// The text forms of values.
std::string PropertyFromString(const std::string& field);
std::string PropertyFromInteger(std::int32_t field);
std::string PropertyFromBoolean(bool field);
// Every line followed by CR LF.
std::string PropertyFromStrings(const TConfigLines& field);
void PropertyToString(std::string& field, std::string_view text);
// 0 when the text is not a number.
void PropertyToInteger(std::int32_t& field, std::string_view text);
// True only for exactly "1".
void PropertyToBoolean(bool& field, std::string_view text);
// The text split into lines at CR LF, CR or LF; a final line break adds no empty line.
void PropertyToStrings(TConfigLines& field, std::string_view text);
// "1" or "0".
std::string BoolToDigit(bool value);
// True only for exactly "1".
bool DigitToBool(std::string_view text);

} // namespace vorlix::storage
