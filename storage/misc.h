// misc.h - text, wildcard and number utilities shared by the whole server: tokens and
// splitting by character sets, quoted splitting and joining, number ranges ("1-3, 8, 10-"),
// the three wildcard matchers and the mask lists built on them, wildcard substitution with
// "$1".."$9", ordinal suffixes, days in a month, size texts, Base64 decoding, file-safe names
// and paths, and the hashes that name cache files and make confirmation codes. Also the few
// class-library text helpers these build on (Trim, UpperCase, StrToIntDef, FormatText).
//
// Texts are byte strings. "Ignoring case" folds the ASCII letters a-z onto A-Z; every other
// byte compares exactly. Nothing here keeps state or raises on any text, so every function
// may run on any thread. The wildcard matchers run in time proportional to text length times
// pattern length, whatever the number of "*".
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stringlist.h"

namespace vorlix::storage {

using platform::TStringList;
using platform::TStrings;

// A set of byte values.
class TCharSet {
public:
    TCharSet() = default;
    // The set of the given characters (a string literal reads naturally: TCharSet(" ,;")).
    TCharSet(std::string_view members); // NOLINT(google-explicit-constructor)
    TCharSet(const char* members) : TCharSet(std::string_view(members)) {} // NOLINT
    TCharSet& Include(char c);
    TCharSet& IncludeRange(unsigned char first, unsigned char last);
    bool Contains(char c) const { return m_bits.test(static_cast<unsigned char>(c)); }

private:
    std::bitset<256> m_bits;
};

// ---- class-library text helpers ----------------------------------------------------------

// Removes the characters at or below the space from both ends (from one end).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII letters only.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// The class library's whole-number reader over the whole text: leading spaces, an optional
// sign, decimal digits or "$" and hexadecimal digits, nothing after them, within 32 bits.
bool TryStrToInt(std::string_view s, int& value);
int StrToIntDef(std::string_view s, int defaultValue);
// The class library's Format: printf's conversions, the whole text however long.
__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...);

// ---- tokens and splitting ----------------------------------------------------------------

std::string FirstToken(std::string_view text, const TCharSet& set);
std::string LastToken(std::string_view text, const TCharSet& set);
// n > 0: the n-th run from the start; n < 0: the -n-th from the end; empty when there is none.
std::string NthToken(std::string_view text, const TCharSet& set, int n);
// The first character not in the set, or '\0'.
char FirstCharNotIn(std::string_view text, const TCharSet& set);
int CountCharsIn(std::string_view text, const TCharSet& set);
// Adds every non-empty run of characters outside the set.
void SplitAtChars(TStrings& list, std::string_view text, const TCharSet& set);
// Adds the non-empty pieces between set characters outside double quotes; quotes are dropped.
void SplitQuoted(std::string_view text, TStrings& list, const TCharSet& set);
// The same pieces with where each stands in the text: from its first character (a quote
// included) to the separator after it.
struct TQuotedPiece {
    std::string m_Text;
    std::size_t m_Start;
    std::size_t m_End;
};
std::vector<TQuotedPiece> SplitQuotedPieces(std::string_view text, const TCharSet& set);
// The same into a list made sorted, adding no piece the list already holds.
void SplitQuotedSorted(std::string_view text, TStringList& list, const TCharSet& set);
// Cuts a zero-terminated buffer at every c (replaced by a zero byte). starts[0] is the buffer;
// starts[k] the piece after the k-th c, stored for k <= max only (starts has max + 1 entries).
// The result is the number of c found plus one, which can exceed max + 1.
int SplitPCharAt(char* buffer, char c, char** starts, int max);
// Lines joined by c and a space, or by one space when c is '\0'.
std::string JoinStrings(const TStrings& list, char c);
std::string JoinStringsBy(const TStrings& list, std::string_view separator);
std::string ReplaceChar(std::string_view text, char from, char to);
// The characters of the text that are in the allowed set. `dropped`, when given, tells whether
// any character was removed (a dialog warns the user then).
std::string FilterAllowedChars(std::string_view text, const TCharSet& allowed,
                               bool* dropped = nullptr);
char LastChar(std::string_view text);
std::string IfThenStr(bool flag, std::string_view whenTrue, std::string_view whenFalse);
// Cuts the name to 79 characters, then turns "/" and "%" into ".".
void SanitiseName(std::string& name);
// Folder and name joined with one "\" (a trailing "/" or "\" of the folder dropped; none
// added when the name begins with one); plain concatenation when either is empty.
std::string JoinPath(std::string_view folder, std::string_view name);
std::string JoinWithSeparator(std::string_view a, std::string_view b, char separator);

// ---- numbers -----------------------------------------------------------------------------

// The whole-number reader, stopping at the first character that does not fit: the digits read
// so far, without their sign, when it stops early; 0 when there are none. Never raises.
int StrToIntOrZero(std::string_view text);
// Upper-case hexadecimal digits; every other character counts 0. No overflow check.
int HexToInt(std::string_view text);
inline int IntMin(int a, int b) {
    return a < b ? a : b;
}
inline int IntMax(int a, int b) {
    return a > b ? a : b;
}
// Whether n lies in a list such as "1-3, 8, 10-" ("-5" is 0..5, "10-" is 10..16777215).
bool InNumberRanges(std::string_view list, int n);
std::string OrdinalSuffix(int n);
int DaysInMonth(int year, int month);
// "1023", "1kb", "1023kb", "1mb".
std::string SizeToText(std::int64_t n);

// ---- wildcards ---------------------------------------------------------------------------

// "*" any run (an empty one included), "?" one character, the rest equal ignoring case. An
// empty text matches only an empty pattern.
bool MatchWildcard(std::string_view text, std::string_view pattern);
// Adds "\c" (c exactly) and sets "[a-z]", "[^0-9]" (members exact); a pattern character is
// first compared as an ordinary character.
bool MatchWildcardEx(std::string_view text, std::string_view pattern);
// Adds "$" (one ASCII letter) and "%" (one digit), used when the plain comparison fails.
bool MatchWildcardClass(std::string_view text, std::string_view pattern);
// Each non-empty line in order: "~pattern" sets false when the name matches, any other line
// sets true when it matches; so the last matching line decides.
bool MatchMaskList(std::string_view name, const TStrings& masks);
// The same with MatchWildcardClass; a positive match stores its line's index.
bool MatchMaskListClass(std::string_view name, const TStrings& masks, int& index);
// When the text (its first 256 characters) matches the pattern (its first 256), the template
// with "$1".."$9" replaced by what the numbered wildcards covered and "$$" by "$"; otherwise
// the text itself. The substitution stops once the result is longer than maxLength (a caller
// that bounds what it builds sees a result longer than its bound).
std::string WildcardSubstitute(std::string_view text, std::string_view pattern,
                               std::string_view templ, std::size_t maxLength = std::string::npos);

// ---- reporting swallowed errors ---------------------------------------------------------

// Functions here that must never raise (display helpers, best-effort file forms) report a
// caught error through this handler, which the program's log installs at start-up
// (LogException: "EXCEPTION (%s) @ %s"). Until one is installed the report is dropped.
using TLogExceptionHandler = void (*)(const std::string& message, const std::string& place);
void SetLogExceptionHandler(TLogExceptionHandler handler);
void LogStorageException(const std::string& message, const std::string& place);

// ---- encodings and hashes ----------------------------------------------------------------

// Standard alphabet; other characters skipped; at most 2,048 input positions; the result ends
// at the first zero byte (it decodes texts).
std::string DecodeBase64(std::string_view text);
// Four 8-digit upper-case hexadecimal groups joined by "-".
std::string HashText128(std::string_view text);
// Two different non-negative 31-bit hashes of every byte of the text.
int StringHash(std::string_view text);
int StringChecksum(std::string_view text);
// A hash or checksum as it is shown: 8 upper-case hexadecimal digits.
std::string HashToText(int hash);

} // namespace vorlix::storage
