// html.cpp - the web administrator's page toolkit.
#include "newsweb/html.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/stringlist.h"
#include "runtime/program.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <system_error>
#include <vector>

namespace vorlix::newsweb {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr const char* kCRLF = "\r\n";
constexpr const char* kVerdana = "\"Verdana, Arial, Helvetica\"";

// ---- the seams ----

class TNoProperties final : public TPropertyReader {
public:
    std::string GetProperty(const std::string&) override { return {}; }
};

class TGuestSessions final : public TAdminSessionLookup {
public:
    std::shared_ptr<const storage::TConfigUser> UserByKey(const std::string&) override {
        static const auto guest =
            std::make_shared<const storage::TConfigUser>(storage::TConfigUser::CreateGuest());
        return guest;
    }
};

TNoProperties g_noProperties;
TGuestSessions g_guestSessions;
std::atomic<TPropertyReader*> g_propertyReader{nullptr};
std::atomic<TAdminSessionLookup*> g_sessionLookup{nullptr};

TPropertyReader& Properties() {
    TPropertyReader* reader = g_propertyReader.load();
    return reader ? *reader : g_noProperties;
}

TAdminSessionLookup& Sessions() {
    TAdminSessionLookup* lookup = g_sessionLookup.load();
    return lookup ? *lookup : g_guestSessions;
}

// ---- characters ----

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void AppendHex2(std::string& out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
}

std::string PercentEncode(std::string_view text, bool keepSlash) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (IsAlnum(c) || c == '.' || c == '-' || c == '_' || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            AppendHex2(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

// An attribute value written without quotes where it is a plain word (as the pages have
// always written them), else escaped in double quotes.
std::string AttrWord(std::string_view value) {
    bool plain = !value.empty();
    for (char c : value) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '=' || c == '<' ||
            c == '>' || c == '`' || c == '&') {
            plain = false;
            break;
        }
    }
    return plain ? std::string(value) : "\"" + HTMLAttribute(value) + "\"";
}

// A URL for an HREF or ACTION in double quotes: escaped as an attribute, except that the
// "&amp;" separators SetParam writes stay as they are.
std::string URLAttribute(std::string_view url) {
    std::string out;
    out.reserve(url.size() + 8);
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        switch (c) {
        case '&':
            out += "&amp;";
            if (url.substr(i, 5) == "&amp;")
                i += 4;
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The length of a character reference at text[i] ("&") that stands for a double quote, an
// apostrophe or a backslash ("&quot;", "&#39;", "&#x5C", "&apos;", ...); 0 for anything else.
std::size_t QuoteReferenceLength(std::string_view text, std::size_t i) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
        ++j;
        const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
        if (hex)
            ++j;
        const std::size_t digitsFrom = j;
        unsigned long value = 0;
        while (j < text.size() &&
               (hex ? IsHexDigit(text[j]) : (text[j] >= '0' && text[j] <= '9'))) {
            const char d = text[j];
            const unsigned digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
            value = std::min(value * (hex ? 16 : 10) + digit, 0x110000UL);
            ++j;
        }
        if (j == digitsFrom || (value != '"' && value != '\'' && value != '\\'))
            return 0;
    } else {
        std::string name;
        while (j < text.size() && IsAlnum(text[j]))
            name += static_cast<char>(text[j++] | 0x20);
        if (name.rfind("quot", 0) != 0 && name.rfind("apos", 0) != 0 && name.rfind("bsol", 0) != 0)
            return 0;
    }
    if (j < text.size() && text[j] == ';')
        ++j;
    return j - i;
}

// The caption of the status-bar script: quotes and apostrophes become blanks; backslashes and
// references standing for any of the three go, repeated so that what a removal joins cannot
// form a new one. A caption built to need more passes than any real one loses every "&".
std::string ScriptSafeCaption(std::string_view caption) {
    constexpr int kMaxPasses = 8;
    std::string text(caption);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"' || c == '\'') {
                out += ' ';
            } else if (c == '\\') {
                continue;
            } else if (c == '&') {
                const std::size_t length = QuoteReferenceLength(text, i);
                if (length > 0)
                    i += length - 1;
                else
                    out += c;
            } else {
                out += c;
            }
        }
        if (out == text)
            return out;
        text = std::move(out);
    }
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

// The administrator's own addresses are the ones the session key and checksum belong on.
bool IsAdminAddress(std::string_view url) {
    return url.rfind("/$", 0) == 0 || url.rfind('$', 0) == 0;
}

std::string RandomHexByte() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::string out;
    AppendHex2(out,
               static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(generator)));
    return out;
}

// The position of "name=" (name lower-cased) in the URL, searched as given, where it follows
// "?", "&" or ";"; npos when there is none.
std::size_t FindParam(std::string_view url, const std::string& lowerName) {
    const std::string needle = lowerName + "=";
    for (std::size_t p = url.find(needle); p != npos; p = url.find(needle, p + 1)) {
        if (p > 0 && (url[p - 1] == '&' || url[p - 1] == ';' || url[p - 1] == '?'))
            return p;
    }
    return npos;
}

} // namespace

void SetPropertyReader(TPropertyReader* reader) {
    g_propertyReader.store(reader);
}

void SetAdminSessionLookup(TAdminSessionLookup* lookup) {
    g_sessionLookup.store(lookup);
}

// ---- encodings ---------------------------------------------------------------------------

std::string EncodeXName(std::string_view text) {
    bool plain = true;
    for (char c : text) {
        if (!IsAlnum(c) && c != '.') {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::string(text);
    std::string out = "X.";
    for (char c : text) {
        if (IsAlnum(c)) {
            out += c;
        } else {
            out += '.';
            AppendHex2(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string DecodeXName(std::string_view text) {
    if (text.size() < 2 || text.substr(0, 2) != "X.")
        return std::string(text);
    std::string out;
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] == '.' && i + 2 < text.size()) {
            out += static_cast<char>(storage::HexToInt(text.substr(i + 1, 2)));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string URLDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(storage::HexToInt(text.substr(i + 1, 2)));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string URLEncode(std::string_view text) {
    return PercentEncode(text, false);
}

std::string URLEncodePath(std::string_view text) {
    return PercentEncode(text, true);
}

std::string HTMLEncodeAll(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (IsAlnum(c)) {
            out += c;
        } else {
            out += "&#";
            out += std::to_string(static_cast<unsigned char>(c));
            out += ';';
        }
    }
    return out;
}

std::string HTMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string HTMLAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '&' || c == '<' || c == '>')
            out += HTMLEscape(std::string_view(&c, 1));
        else
            out += c;
    }
    return out;
}

std::string StripTags(std::string_view text) {
    std::string out;
    bool inTag = false;
    for (char c : text) {
        if (inTag) {
            if (c == '>')
                inTag = false;
        } else if (c == '<') {
            inTag = true;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- query parameters and the link checksum ----------------------------------------------

std::string GetParam(std::string_view url, std::string_view name) {
    const std::string lowerUrl = storage::LowerCase(url);
    const std::string needle = storage::LowerCase(name) + "=";
    const std::size_t p = lowerUrl.find(needle);
    if (p == npos || p == 0)
        return {};
    const char before = lowerUrl[p - 1];
    if (before != '&' && before != ';' && before != '?')
        return {};
    const std::size_t from = p + needle.size();
    const std::size_t to = url.find('&', from);
    return std::string(url.substr(from, to == npos ? npos : to - from));
}

std::string SetParam(std::string_view url, std::string_view name, std::string_view value) {
    const bool xForm = url.size() >= 2 && url.substr(0, 2) == "X.";
    std::string result = xForm ? DecodeXName(url) : std::string(url);
    const std::size_t p = FindParam(result, storage::LowerCase(name));
    if (p != npos) {
        std::size_t end = result.find('&', p);
        if (end == npos)
            end = result.size();
        else if (result.compare(end, 5, "&amp;") == 0)
            end += 5;
        else
            end += 1;
        result.erase(p, end - p);
    }
    if (result.find('?') == npos)
        result += '?';
    const char last = result.back();
    if (last != '&' && last != ';' && last != '?')
        result += "&amp;";
    result += name;
    result += '=';
    result += URLEncode(value);
    return xForm ? DecodeXName(result) : result;
}

std::string LinkPathName(std::string_view url) {
    std::string_view path = url.substr(0, url.find('?'));
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == npos ? path : path.substr(slash + 1));
}

std::string LinkChecksum(std::string_view pathName, std::string_view slot, std::string_view user,
                         std::string_view key) {
    std::string joined(pathName);
    joined += slot;
    joined += user;
    joined += key;
    return storage::HashToText(storage::StringChecksum(storage::UpperCase(joined)));
}

std::string MakeLink(std::string_view url) {
    const std::string cx = RandomHexByte();
    const std::string cs = LinkChecksum(LinkPathName(url), GetParam(url, "slot"),
                                        GetParam(url, "user"), GetParam(url, "auth"));
    return SetParam(SetParam(url, "cs", cs), "cx", cx);
}

bool VerifyLink(std::string_view url) {
    const std::string upper = storage::UpperCase(url);
    const std::string cs = LinkChecksum(LinkPathName(upper), GetParam(upper, "slot"),
                                        GetParam(upper, "user"), GetParam(upper, "auth"));
    return cs == GetParam(upper, "cs");
}

std::string GetUserPref(const std::string& key, std::string_view name) {
    const auto user = Sessions().UserByKey(key);
    if (!user)
        return {};
    for (const std::string& line : user->m_Prefs) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(line.substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

int GetUserPrefInt(const std::string& key, std::string_view name, int defaultValue) {
    return storage::StrToIntDef(GetUserPref(key, name), defaultValue);
}

// ---- text, table and page fragments ------------------------------------------------------

std::string WhiteFont(std::string_view text) {
    return "<FONT COLOR=white SIZE=-2 FACE=\"Tahoma, Verdana, Ariel, Helvetica\">" +
           std::string(text) + "</FONT>";
}

std::string BigFont(std::string_view text) {
    return std::string("<FONT FACE=") + kVerdana + " SIZE=+1>" + std::string(text) + "</FONT>";
}

std::string SmallFont(std::string_view text) {
    return std::string("<FONT FACE=") + kVerdana + " SIZE=-1>" + std::string(text) + "</FONT>";
}

std::string HeadTitle(std::string_view title) {
    return "<HEAD><TITLE>" + std::string(title) + "</TITLE></HEAD>" + kCRLF;
}

std::string BodyWrap(std::string_view text) {
    return "<BODY BGCOLOR=white LINK=\"#707070\" VLINK=\"#707070\" ALINK=\"#707070\">" +
           SmallFont(text) + "</BODY>";
}

std::string Cell(std::string_view attrs, std::string_view text) {
    return "<TD VALIGN=top " + std::string(attrs) + "><FONT SIZE=-1 FACE=" + kVerdana + ">" +
           std::string(text) + "</TD>" + kCRLF;
}

std::string Row(std::string_view attrs, std::string_view cells) {
    return "<TR " + std::string(attrs) + ">" + kCRLF + std::string(cells) + "</TR>" + kCRLF;
}

std::string Table(std::string_view attrs, std::string_view rows) {
    return "<TABLE " + std::string(attrs) + ">" + kCRLF + std::string(rows) + "</TABLE>" + kCRLF;
}

std::string InfoRow(std::string_view label, std::string_view text) {
    return Table("WIDTH=\"100%\"",
                 Row("", Cell("BGCOLOR=\"#FFF8D9\"", "<B>" + std::string(label) + "</B>")) +
                     Row("", Cell("", text)));
}

std::string CenterTable(int percent, std::string_view text) {
    return std::string("<CENTER>") + kCRLF +
           Table("WIDTH=\"" + std::to_string(percent) + "%\"", Row("", Cell("", text))) +
           "</CENTER>" + kCRLF;
}

std::string DefList(std::string_view items) {
    return std::string("<DL>") + kCRLF + std::string(items) + "</DL>" + kCRLF;
}

std::string DefItem(std::string_view term, std::string_view text) {
    return "<DT>" + std::string(term) + "</DT>" + kCRLF + "<DD>" + std::string(text) + "</DD>" +
           kCRLF;
}

std::string Image(std::string_view source, int space) {
    return "<IMG BORDER=0 HSPACE=" + std::to_string(space) + " SRC=" + AttrWord(source) + ">";
}

std::string StatusText(std::string_view caption) {
    return " OnMouseOver=\"status='" + ScriptSafeCaption(caption) +
           "'; return true;\" OnMouseOut=\"status=''; return true;\"";
}

std::string PageHeading(std::string_view title, std::string_view subtitle,
                        std::string_view rightText) {
    std::string heading = std::string("<FONT FACE=") + kVerdana + ">" + kCRLF +
                          "<FONT SIZE=+2><B>" + std::string(title) + "</B></FONT>" + kCRLF;
    if (!subtitle.empty())
        heading += "<BR><FONT SIZE=+1>" + std::string(subtitle) + "</FONT>";
    heading += "</FONT>";
    if (!rightText.empty())
        heading = Table("WIDTH=\"100%\"", Row("", Cell("WIDTH=\"100%\"", heading) +
                                                      Cell("VALIGN=bottom", rightText)));
    return heading + "<HR SIZE=1 COLOR=black>" + kCRLF;
}

std::string Link(std::string_view url, const std::string& key, std::string_view attrs,
                 std::string_view caption, std::string_view text) {
    std::string hint(caption);
    if (hint.empty()) {
        if (url.find('$') != npos)
            hint = StripTags(text);
        else if (url.find("mailto:") != npos)
            hint = "Write an e-mail to " + std::string(url.substr(url.rfind(':') + 1));
    }
    const std::string href =
        IsAdminAddress(url) ? MakeLink(SetParam(url, "auth", key)) : std::string(url);
    std::string out = "<A " + std::string(attrs) + " HREF=\"" + URLAttribute(href) + "\"";
    if (!hint.empty())
        out += StatusText(hint);
    return out + ">" + std::string(text) + "</A>";
}

std::string TitleBar(const std::string& key, std::string_view navigation, std::string_view body) {
    const auto user = Sessions().UserByKey(key);
    const std::string label =
        WhiteFont(std::string("<EM>") + runtime::kProductName + " Web Administrator (" +
                  HTMLEscape(user ? user->m_Description : std::string()) + ")</EM>");
    std::string out = std::string("<TABLE WIDTH=\"100%\">") + kCRLF + "  <TR>" + kCRLF +
                      "    <TD BGCOLOR=\"#0090C0\">" + kCRLF +
                      "      <TABLE WIDTH=\"100%\" BGCOLOR=\"#0090C0\">" + kCRLF + "        <TR>" +
                      kCRLF + "          <TD WIDTH=\"100%\">" + kCRLF + label + kCRLF +
                      "          </TD>" + kCRLF;
    platform::TStringList items;
    items.SetCommaText(navigation);
    for (int i = 0; i + 1 < items.Count(); i += 2) {
        const std::string caption = items.Get(i + 1);
        out += "<TD><A TARGET=_top HREF=\"" +
               URLAttribute(MakeLink(SetParam(items.Get(i), "auth", key))) + "\" " +
               StatusText(caption) + ">" + WhiteFont(caption) + "</A></TD>" + kCRLF;
    }
    out += std::string("        </TR>") + kCRLF + "      </TABLE>" + kCRLF + "    </TD>" + kCRLF +
           "  </TR>" + kCRLF + "</TABLE>" + kCRLF + "<P>" + kCRLF + kCRLF;
    return out + std::string(body);
}

std::string PageFrame(const std::string& key, std::string_view title, std::string_view navigation,
                      std::string_view body) {
    platform::TStringList items;
    items.SetCommaText(navigation);
    const std::string inner =
        items.Count() == 0 ? std::string(body) : TitleBar(key, navigation, body);
    return std::string("<HTML>") + kCRLF + HeadTitle(title) + BodyWrap(inner) + "</HTML>";
}

std::string PageFooter() {
    return std::string("<P><HR SIZE=1 COLOR=black><ADDRESS><FONT SIZE=-2>Generated by ") +
           runtime::kProductName + " (" + platform::VersionText() + ") on " +
           storage::InternetDateNow() + "</FONT></ADDRESS></BODY></HTML>";
}

// ---- form controls -----------------------------------------------------------------------

std::string CheckBoxField(const std::string& path) {
    const std::string name = AttrWord(EncodeXName(path));
    const bool ticked = Properties().GetProperty(path) == "1";
    return "<INPUT TYPE=hidden NAME=" + name + " VALUE=\"0\">" + kCRLF +
           "<INPUT TYPE=checkbox NAME=" + name + " VALUE=\"1\" " + (ticked ? "checked" : "") + ">" +
           kCRLF;
}

std::string RadioField(const std::string& path, std::string_view value) {
    const bool checked = Properties().GetProperty(path) == value;
    return "<INPUT TYPE=radio NAME=" + AttrWord(EncodeXName(path)) + " VALUE=\"" +
           HTMLAttribute(value) + "\" " + (checked ? "checked" : "") + ">" + kCRLF;
}

std::string PasswordField(const std::string& path, int size) {
    // The stored password never goes into a page.
    return "<INPUT TYPE=password NAME=" + AttrWord(EncodeXName(path)) +
           " SIZE=" + std::to_string(size) + " MAXLENGTH=256 VALUE=\"\">" + kCRLF;
}

std::string TextField(const std::string& path, int size) {
    return "<INPUT TYPE=text NAME=" + AttrWord(EncodeXName(path)) +
           " SIZE=" + std::to_string(size) + " MAXLENGTH=256 VALUE=\"" +
           HTMLAttribute(Properties().GetProperty(path)) + "\">" + kCRLF;
}

std::string TextFieldWithValue(const std::string& name, int size, std::string_view value) {
    // The first VALUE is the one browsers use.
    return "<INPUT TYPE=text NAME=" + AttrWord(EncodeXName(name)) + " VALUE=\"" +
           HTMLAttribute(value) + "\" SIZE=" + std::to_string(size) + " MAXLENGTH=256 VALUE=\"" +
           HTMLAttribute(Properties().GetProperty(name)) + "\">" + kCRLF;
}

std::string HiddenField(const std::string& name, std::string_view value) {
    return "<INPUT TYPE=hidden NAME=" + AttrWord(EncodeXName(name)) + " VALUE=\"" +
           HTMLAttribute(value) + "\">" + kCRLF;
}

std::string SelectField(const std::string& name, std::string_view captions, std::string_view values,
                        std::string_view selected) {
    platform::TStringList captionList;
    platform::TStringList valueList;
    captionList.SetCommaText(captions);
    valueList.SetCommaText(values.empty() ? captions : values);
    std::string out =
        "<SELECT TYPE=select NAME=" + AttrWord(EncodeXName(name)) + " SIZE=1>" + kCRLF;
    const int count = std::min(captionList.Count(), valueList.Count());
    for (int i = 0; i < count; ++i) {
        const std::string value = valueList.Get(i);
        out += "<OPTION VALUE=\"" + HTMLAttribute(value) + "\" " +
               (value == selected ? "selected" : "") + ">" + HTMLAttribute(captionList.Get(i)) +
               kCRLF;
    }
    return out + "</SELECT>";
}

std::string TextAreaField(const std::string& path, int columns, int rows) {
    const std::string value = Properties().GetProperty(path);
    // Browsers drop one line break right after the opening tag; a value that begins with
    // one gets another so that it survives the round trip.
    const bool leadingBreak = !value.empty() && (value[0] == '\r' || value[0] == '\n');
    return "<TEXTAREA NAME=" + AttrWord(EncodeXName(path)) + " COLS=" + std::to_string(columns) +
           " ROWS=" + std::to_string(rows) + ">" + (leadingBreak ? kCRLF : "") + HTMLEscape(value) +
           "</TEXTAREA>" + kCRLF;
}

std::string SubmitButton(std::string_view name, std::string_view caption) {
    return "<INPUT TYPE=submit NAME=" + AttrWord(name) + " VALUE=\"" + HTMLAttribute(caption) +
           "\">";
}

std::string ResetButton() {
    return "<INPUT TYPE=reset>";
}

std::string FormBlock(std::string_view method, std::string_view url, const std::string& key,
                      std::string_view contents, std::string_view target) {
    return "<FORM METHOD=" + AttrWord(method) + " ACTION=\"" +
           URLAttribute(MakeLink(SetParam(url, "auth", key))) + "\" TARGET=" + AttrWord(target) +
           ">" + kCRLF + std::string(contents) + kCRLF + "</FORM>" + kCRLF;
}

// ---- directory listing -------------------------------------------------------------------

std::string DirectoryListing(std::string_view path, const std::string& folder) {
    const std::string shownPath = HTMLEscape(path);
    std::string out = std::string("<HTML><HEAD>") + kCRLF + "<TITLE>Directory listing of \"" +
                      shownPath + "\"</TITLE>" + kCRLF + "</HEAD>" + kCRLF + "<BODY>" + kCRLF +
                      "<H1>Directory listing of \"" + shownPath + "\"</H1><P>" + kCRLF +
                      "<TABLE WIDTH=100%><TR><TD><TT><B>Filename</B></TD><TD><TT><B>Size</B>"
                      "</TD><TD><TT><B>Date</B></TD></TR>" +
                      kCRLF + "<TR><TD COLSPAN=\"3\"><HR SIZE=1 COLOR=\"#000000\"></TD></TR>" +
                      kCRLF;

    std::vector<platform::TSearchRec> entries;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const char* dots : {".", ".."}) {
        try {
            platform::TSearchRec entry;
            entry.Name = dots;
            entry.Attr = platform::faDirectory;
            entry.Time = platform::FileTime(base + dots);
            entries.push_back(entry);
        } catch (const std::system_error&) {
            // no such folder: no row
        }
    }
    for (platform::TSearchRec& entry : platform::FindFiles(folder, "*", platform::faAnyFile))
        entries.push_back(std::move(entry));

    const std::string hrefPath = URLEncodePath(path);
    for (const platform::TSearchRec& entry : entries) {
        const bool isFolder = (entry.Attr & platform::faDirectory) != 0;
        const std::string date = storage::FormatValidDateTime(
            "ddd d mmm, yyyy hh:nn:ss",
            storage::UTCToLocal(storage::TimePointToDateTime(entry.Time)));
        out += "<TR><TD><TT><A HREF=\"" + hrefPath + URLEncode(entry.Name) + (isFolder ? "/" : "") +
               "\"><IMG HSPACE=\"9\" ALIGN=absbottom BORDER=0 SRC=\"" +
               (isFolder ? "/sys/img/mg.gif" : "/sys/img/file.gif") + "\">" +
               HTMLEscape(entry.Name) + (isFolder ? "/" : "") + "</A></TD><TD><TT>" +
               storage::SizeToText(entry.Size) + "</TD><TD><TT>" + date + "</TD></TR>" + kCRLF;
    }
    return out + "</TABLE>" + kCRLF + PageFooter();
}

} // namespace vorlix::newsweb
