// html.h - the web administrator's page toolkit: every page of the web administrator, and
// the directory listings of the local web server, are built as one text from the small
// fragments here. Text encodings (the "X." name form, URL decoding and encoding, HTML
// escapes), query parameters and the link checksum that ties each generated link to its
// session, the page frame and its blue title bar, headings, tables and fonts, form controls
// bound to system-variable paths, the page footer and the directory listing.
//
// What every fragment promises about text from outside:
//   - Arguments called "text", "cells", "rows", "items", "body" and "attrs" are markup and are
//     put in as given: escape outside text with HTMLEscape before handing it in.
//   - Values the fragments write into attributes (VALUE, OPTION values and captions, HREF,
//     ACTION) are escaped, quote included, and stand in double quotes; TEXTAREA content, the
//     user's name in the title bar, and the listing's path and names are escaped too.
//   - Query values set by SetParam are percent-encoded (everything but letters, digits, ".",
//     "-" and "_", with upper-case hexadecimal digits), so after the one URL decoding the
//     server gives each query value, every value arrives as written. Build links with
//     SetParam (or encode values with URLEncode) rather than by hand.
//   - The status-bar script of a link (StatusText) never holds a quote, an apostrophe or a
//     backslash, written or as a character reference.
//   - Link adds the session key and the checksum only to the administrator's own addresses,
//     so the key never leaves for another site or a mail client.
// The checksum guards against typed or edited links; it is no secret (it hashes only what the
// link carries). Access is decided by the session key and the user's rights.
//
// The fragments read two things from the rest of the server, through seams that start-up
// (and the tests) fill: a system-variable path's current value (the form controls) and the
// user of a session key (the title bar, the preferences). Every routine may run on any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/configuser.h"

namespace vorlix::newsweb {

// ---- what the toolkit reads from the rest of the server ---------------------------------

// The value of a system-variable path as the web administrator's pages may read it.
class TPropertyReader {
public:
    virtual ~TPropertyReader() = default;
    virtual std::string GetProperty(const std::string& path) = 0;
};

// The login sessions of the web administrator.
class TAdminSessionLookup {
public:
    virtual ~TAdminSessionLookup() = default;
    // The user of a session key; the guest user for an unknown or expired key.
    virtual std::shared_ptr<const storage::TConfigUser> UserByKey(const std::string& key) = 0;
};

// Install an implementation (null restores the default: every path reads empty, every key
// gives the guest). An installed object must outlive its use.
void SetPropertyReader(TPropertyReader* reader);
void SetAdminSessionLookup(TAdminSessionLookup* lookup);

// ---- encodings ---------------------------------------------------------------------------

// "X." followed by the text with every character other than a letter or digit (the "."
// included) written as "." and two upper-case hexadecimal digits, when the text holds any
// character other than ".", "0"-"9", "A"-"Z", "a"-"z"; otherwise the text unchanged.
std::string EncodeXName(std::string_view text);
// The inverse for a text beginning with "X." (upper-case hexadecimal digits only); any other
// text unchanged.
std::string DecodeXName(std::string_view text);
// "+" to a blank, "%" and two upper-case hexadecimal digits to that character.
std::string URLDecode(std::string_view text);
// Every character other than a letter, digit, ".", "-" and "_" as "%" and two upper-case
// hexadecimal digits; URLEncodePath keeps "/" too.
std::string URLEncode(std::string_view text);
std::string URLEncodePath(std::string_view text);
// Letters and digits as they are, every other character as "&#" + its code + ";".
std::string HTMLEncodeAll(std::string_view text);
// "&", "<" and ">" escaped; nothing else.
std::string HTMLEscape(std::string_view text);
// HTMLEscape and the double quote: for a value written between double quotes.
std::string HTMLAttribute(std::string_view text);
// Drops every tag (from "<" up to and including the next ">").
std::string StripTags(std::string_view text);

// ---- query parameters and the link checksum ----------------------------------------------

// The value of a parameter (name without regard to case) that follows "?", "&" or ";" (the
// end of "&amp;"), up to the next "&"; empty when absent. The value is as the URL has it.
std::string GetParam(std::string_view url, std::string_view name);
// The URL with the parameter set to the value (URLEncode of it): an existing one (following
// "?", "&" or ";") is removed first, then "?" or "&amp;" and the parameter are appended. A URL
// in the "X." form is decoded first.
std::string SetParam(std::string_view url, std::string_view name, std::string_view value);
// The last path segment before the first "?".
std::string LinkPathName(std::string_view url);
// 8 upper-case hexadecimal digits of the checksum of the four texts joined and upper-cased.
std::string LinkChecksum(std::string_view pathName, std::string_view slot, std::string_view user,
                         std::string_view key);
// The URL with a fresh checksum "cs" and a random "cx".
std::string MakeLink(std::string_view url);
// The checksum of a link (upper-cased as a whole first) matches its "cs".
bool VerifyLink(std::string_view url);
// The session user's preference (names without regard to case), and its number (the default
// when it is not one).
std::string GetUserPref(const std::string& key, std::string_view name);
int GetUserPrefInt(const std::string& key, std::string_view name, int defaultValue);

// ---- text, table and page fragments ------------------------------------------------------

std::string WhiteFont(std::string_view text);
std::string BigFont(std::string_view text);
std::string SmallFont(std::string_view text);
std::string HeadTitle(std::string_view title);
std::string BodyWrap(std::string_view text);
// Leaves its FONT tag open, as pages have always had it.
std::string Cell(std::string_view attrs, std::string_view text);
std::string Row(std::string_view attrs, std::string_view cells);
std::string Table(std::string_view attrs, std::string_view rows);
std::string InfoRow(std::string_view label, std::string_view text);
std::string CenterTable(int percent, std::string_view text);
std::string DefList(std::string_view items);
std::string DefItem(std::string_view term, std::string_view text);
std::string Image(std::string_view source, int space);
// The status-bar hint of a link: " OnMouseOver=..." and " OnMouseOut=..." attributes.
std::string StatusText(std::string_view caption);
std::string PageHeading(std::string_view title, std::string_view subtitle = {},
                        std::string_view rightText = {});
// An anchor around text. An empty caption becomes StripTags(text) for an administrator's
// address and "Write an e-mail to " + the address for a mailto address.
std::string Link(std::string_view url, const std::string& key, std::string_view attrs,
                 std::string_view caption, std::string_view text);
// navigation: a comma text of pairs URL, caption.
std::string TitleBar(const std::string& key, std::string_view navigation, std::string_view body);
std::string PageFrame(const std::string& key, std::string_view title, std::string_view navigation,
                      std::string_view body);
std::string PageFooter();

// ---- form controls -----------------------------------------------------------------------
// path: a system-variable path; its current value is read through the property reader and
// the control's name is EncodeXName(path).

std::string CheckBoxField(const std::string& path);
std::string RadioField(const std::string& path, std::string_view value);
std::string PasswordField(const std::string& path, int size);
std::string TextField(const std::string& path, int size);
std::string TextFieldWithValue(const std::string& name, int size, std::string_view value);
std::string HiddenField(const std::string& name, std::string_view value);
// captions and values: comma texts; empty values: the captions serve as values.
std::string SelectField(const std::string& name, std::string_view captions, std::string_view values,
                        std::string_view selected);
std::string TextAreaField(const std::string& path, int columns, int rows);
std::string SubmitButton(std::string_view name, std::string_view caption);
std::string ResetButton();
std::string FormBlock(std::string_view method, std::string_view url, const std::string& key,
                      std::string_view contents, std::string_view target);

// ---- directory listing -------------------------------------------------------------------

// The listing page of a host folder shown under the URL path (ending in "/"): "." and ".."
// first, then every entry by name, each with its size and date. A missing folder lists no
// entries; one that cannot be read throws std::system_error.
std::string DirectoryListing(std::string_view path, const std::string& folder);

} // namespace vorlix::newsweb
