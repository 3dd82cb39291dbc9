// mailbase.cpp - address and header helpers.
#include "storage/mailbase.h"

#include "platform/files.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msglines.h"

#include <algorithm>
#include <vector>

namespace vorlix::storage {

namespace {

// A view of line i of any string list: no copy for the message's own lists.
class TLineView {
public:
    // The list's type is looked up once here, so each line costs only a pointer test. The list
    // must outlive the view.
    explicit TLineView(const platform::TStrings& list)
        : m_list(list), m_message(dynamic_cast<const TMessageStringList*>(&list)) {}
    // For an ordinary list the result points into m_text, so the next call overwrites it. Copy a
    // line that must last beyond that.
    std::string_view operator()(int index) {
        if (m_message)
            return m_message->GetView(index);
        m_text = m_list.Get(index);
        return m_text;
    }

private:
    const platform::TStrings& m_list;
    const TMessageStringList* m_message;
    std::string m_text;
};

bool IsBlankLine(std::string_view line) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // blanks. An empty line is blank.
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// The index of the first line that is empty after trimming, or the count.
int HeaderEnd(const platform::TStrings& list) {
    TLineView line(list);
    const int count = list.GetCount();
    for (int i = 0; i < count; ++i)
        if (IsBlankLine(line(i)))
            return i;
    return count;
}

// A continuation line as the deleting operations see it: 3 characters or more, the first not
// above the space, and not the blank line that ends the header.
// A folded field's further line: it begins with a blank (or a character below it) and is not
// blank. A short one (" x") continues its field too: left behind when its field goes, it would
// join the field before it.
bool IsContinuationLine(std::string_view line) {
    return !line.empty() && static_cast<unsigned char>(line[0]) <= ' ' && !IsBlankLine(line);
}

} // namespace

// A user part from outside that may become a new mailbox: letters, digits, ".", "-", "_" and
// "+", at most 64 characters, not beginning with ".".
bool IsCreatableMailboxName(std::string_view user) {
    // 64 characters still pass, 65 do not.
    if (user.empty() || user.size() > 64 || user.front() == '.')
        return false;
    for (const char c : user) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

// ---- addresses -----------------------------------------------------------------------------

bool IsAddressChar(char c) {
    // Plain ranges rather than the C library's tests, so the locale cannot let other letters in.
    // "@" and ":" are not address characters, and a scan for an address stops at them.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '+':
    case '-':
    case '.':
    case '/':
    case '[':
    case '\\':
    case ']':
    case '_':
        return true;
    default:
        return false;
    }
}

std::string ExtractAddressAt(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return {};
    const std::string lower = LowerCase(text);
    std::size_t s = at;
    std::size_t e = at;
    while (s > 0 && IsAddressChar(lower[s - 1]))
        --s;
    // A domain literal is one domain: the colons of "[IPv6:::1]" belong to it.
    bool inLiteral = false;
    while (e + 1 < lower.size()) {
        const char c = lower[e + 1];
        if (c == '[')
            inLiteral = true;
        else if (c == ']')
            inLiteral = false;
        else if (!IsAddressChar(c) && !(inLiteral && c == ':'))
            break;
        ++e;
    }
    // Both ends are inclusive, hence the + 1.
    return lower.substr(s, e - s + 1);
}

std::string ExtractAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos)
        return {};
    return ExtractAddressAt(text, at);
}

void ExtractAddresses(std::string_view text, platform::TStrings& list) {
    std::string work(text);
    while (true) {
        const std::size_t at = work.find('@');
        if (at == std::string::npos)
            break;
        const std::string address = ExtractAddressAt(work, at);
        // The addresses come lower-cased, so spellings that differ only in case are added once.
        if (list.IndexOf(address) < 0)
            list.Add(address);
        // Blanking the "@" moves the next search on; without it the loop would find the same one
        // for ever. It also divides "a@b@c" into "a@b" and then "b@c".
        work[at] = ' ';
    }
}

// The closing character is counted before the copy and the opening one after it, so the outermost
// pair is dropped and inner pairs stay: "<a<b>>" gives "a<b>". Several pairs run together,
// "<a><b>" giving "ab", and an opening character never closed takes the rest of the text.
std::string ExtractBracketed(std::string_view text, char open, char close) {
    std::string result;
    int depth = 0;
    for (const char c : text) {
        if (c == close)
            --depth;
        if (depth > 0)
            result += c;
        if (c == open)
            ++depth;
    }
    return result;
}

std::string ExtractEnclosed(std::string_view text, char open, char close) {
    // Text without the opening character comes back unchanged, not empty. ExtractDisplayName
    // relies on this to see whether a form was found.
    if (text.find(open) == std::string_view::npos)
        return std::string(text);
    // Depth counting cannot work when both ends are the same character, so the text is cut at it
    // instead. The blank in front gives a first token even when the text begins with the quote,
    // which makes the quoted part the second.
    if (open == close)
        return Trim(NthToken(" " + std::string(text), TCharSet(std::string_view(&open, 1)), 2));
    std::string result(text);
    // Each pass drops at least the first opening character, so the loop ends. "<a<b>>" becomes
    // "a<b>" and then "b".
    do {
        result = ExtractBracketed(result, open, close);
    } while (result.find(open) != std::string::npos);
    return result;
}

// Gives the first such colon, or the last one with last, and npos when there is none. In
// "[IPv6:::1]:25" it is the one at index 10. A "[" never closed hides the colons after it.
std::size_t FindColonOutsideLiterals(std::string_view text, bool last) {
    std::size_t found = std::string_view::npos;
    bool inLiteral = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') {
            inLiteral = true;
        } else if (text[i] == ']') {
            inLiteral = false;
        } else if (text[i] == ':' && !inLiteral) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

namespace {

// The lower-cased address without brackets and without a prefix up to a ":" (a source route;
// the colons of a domain literal such as "[IPv6:::1]" are no prefix).
std::string AddressCore(std::string_view address) {
    std::string s = ExtractEnclosed(address, '<', '>');
    // The first colon ends the route: "<@relay.example:Bob@Host>" leaves "bob@host".
    const std::size_t colon = FindColonOutsideLiterals(s, false);
    if (colon != std::string::npos)
        s.erase(0, colon + 1);
    return LowerCase(s);
}

} // namespace

std::string GetAddressUser(std::string_view address) {
    const std::string s = AddressCore(address);
    // Without an "@" the find gives npos, and the whole text is the user.
    return s.substr(0, s.find('@'));
}

std::string GetAddressHost(std::string_view address) {
    const std::string s = AddressCore(address);
    const std::size_t at = s.find('@');
    // A bare user name belongs to this server, so it gets the configured local host.
    // IsLocalMailbox therefore accepts "bob" as well as the full address.
    if (at == std::string::npos)
        return MessageConfig().LocalHost();
    return s.substr(at + 1);
}

std::string NormaliseAddress(std::string_view address) {
    std::string s = ExtractEnclosed(address, '<', '>');
    // Only text with an "@" can be cut to an address. A bare "Bob" skips this and becomes "bob@"
    // with the local host.
    if (s.find('@') != std::string::npos)
        s = ExtractAddress(s);
    return LowerCase(GetAddressUser(s) + "@" + GetAddressHost(s));
}

bool SameAddress(std::string_view a, std::string_view b) {
    if (!platform::SameText(GetAddressUser(a), GetAddressUser(b)))
        return false;
    const std::string hostA = GetAddressHost(a);
    const std::string hostB = GetAddressHost(b);
    // Two different hosts still match when both are local, since the local host and its aliases
    // share the mailboxes.
    return platform::SameText(hostA, hostB) || (IsLocalDomain(hostA) && IsLocalDomain(hostB));
}

std::string FormatNamedAddress(std::string_view address, std::string_view name) {
    return "\"" + std::string(name) + "\" <" + NormaliseAddress(address) + ">";
}

// Tries one form after another: double quotes, apostrophes, parentheses, the text before "<", the
// text inside "<>". A candidate that differs from the trimmed text means the form was there. "Ann
// <a@b>" and "a@b (Ann)" both give "Ann", while "<a@b>" gives "a@b".
std::string ExtractDisplayName(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty())
        return {};
    std::string candidate = Trim(ExtractEnclosed(t, '"', '"'));
    if (candidate != t)
        return candidate;
    // Exactly two, so that the single apostrophe of a name such as O'Brien is not taken for a
    // quote.
    if (std::count(t.begin(), t.end(), '\'') == 2) {
        candidate = Trim(ExtractEnclosed(t, '\'', '\''));
        if (candidate != t)
            return candidate;
    }
    candidate = Trim(ExtractEnclosed(t, '(', ')'));
    if (candidate != t)
        return candidate;
    if (t.front() != '<') {
        candidate = Trim(FirstToken(t, TCharSet("<")));
        if (candidate != t)
            return candidate;
    }
    candidate = Trim(ExtractEnclosed(t, '<', '>'));
    if (candidate != t)
        return candidate;
    return t;
}

bool IsLocalDomain(std::string_view hostOrAddress) {
    std::string host(hostOrAddress);
    // A whole address is accepted too and cut to its host first.
    if (host.find('@') != std::string::npos)
        host = GetAddressHost(host);
    const TMessageConfig& config = MessageConfig();
    if (platform::SameText(host, config.LocalHost()))
        return true;
    for (const std::string& alias : config.Aliases())
        if (platform::SameText(alias, host) || MatchWildcard(host, alias))
            return true;
    return false;
}

bool IsLocalMailbox(std::string_view address) {
    // The mailbox is looked up only when the domain is local, so the same user name at a foreign
    // host does not count.
    return IsLocalDomain(GetAddressHost(address)) &&
           MessageConfig().MailslotExists(GetAddressUser(address));
}

// Wider than IsLocalMailbox: an alias, a mailslot's own alias or a mail-to-news address will do
// without a mailbox of that name.
bool IsLocalRecipient(std::string_view address) {
    const std::string text(address);
    return IsLocalMailbox(text) || MailServices().IsAlias(text) ||
           MessageConfig().AnyMailslotMatchesAlias(text) ||
           MessageConfig().IsMailToNewsAddress(text);
}

bool IsArchiveAccessDenied(std::string_view /*requester*/, std::string_view /*archive*/,
                           std::string_view item) {
    return !platform::IsSafeNameComponent(item);
}

std::string AbbreviateText(std::string_view text) {
    // 99 characters stay whole; 100 or more become the first 50 and three dots.
    if (text.size() >= 100)
        return std::string(text.substr(0, 50)) + "...";
    return std::string(text);
}

// ---- header fields -------------------------------------------------------------------------

bool IsHeaderFieldLine(std::string_view line, std::string_view name) {
    std::size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= ' ')
        ++start;
    line.remove_prefix(start);
    // The size test comes first and keeps the index inside the line. It lets "Subject:" with no
    // value through, and the colon must follow the name directly.
    return line.size() > name.size() && line[name.size()] == ':' &&
           platform::SameText(line.substr(0, name.size()), name);
}

int FindHeaderField(std::string_view name, const platform::TStrings* list) {
    if (!list)
        return -1;
    TLineView line(*list);
    const int count = list->GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string_view text = line(i);
        // The header ends here, so a body line that looks like the field is not found.
        if (IsBlankLine(text))
            return -1;
        if (IsHeaderFieldLine(text, name))
            return i;
    }
    return -1;
}

// Repeated fields are joined with ", " in their order, and folded lines are added to their field.
// A field that is missing and one without a value both give an empty string.
std::string GetHeaderField(std::string_view name, const platform::TStrings* list) {
    if (!list)
        return {};
    const int end = HeaderEnd(*list);
    TLineView line(*list);
    std::string result;
    bool any = false;
    for (int i = 0; i < end; ++i) {
        const std::string_view text = line(i);
        if (!IsHeaderFieldLine(text, name))
            continue;
        // Trimming puts the name at offset 0, so the erase below removes just the name and its
        // colon. It is also a copy, which the inner loop needs: reading the next line may
        // overwrite text.
        std::string value = Trim(text);
        value.erase(0, name.size() + 1);
        // The blank after the colon is optional; only that one is dropped.
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.erase(0, 1);
        for (int j = i + 1; j < end; ++j) {
            const std::string_view next = line(j);
            // An indented line continues the field even with a colon in it, such as a time or a
            // link; an unindented one with a colon starts the next field.
            const bool folded = !next.empty() && (next.front() == ' ' || next.front() == '\t');
            if (next.find(':') != std::string_view::npos && !folded)
                break;
            value += ' ';
            value.append(next);
        }
        // A flag rather than a test for an empty result: an empty first field followed by "x"
        // still gives ", x".
        if (any)
            result += ", ";
        result += value;
        any = true;
    }
    return result;
}

std::string GetSubject(const platform::TStrings* list) {
    return GetHeaderField("SUBJECT", list);
}

// An existing field is replaced where it stands. A new one goes behind the last line that begins
// with the anchor, or to the end of the header when there is no anchor or it does not occur.
void SetHeaderField(std::string_view anchor, std::string_view name, platform::TStrings* list,
                    std::string_view value) {
    if (!list)
        return;
    const int end = HeaderEnd(*list);
    TLineView line(*list);
    int insertAt = -1;
    int found = -1;
    int i = 0;
    for (; i < end; ++i) {
        const std::string_view text = line(i);
        if (IsHeaderFieldLine(text, name)) {
            found = i;
            break;
        }
        if (!anchor.empty() && platform::StartsText(text, anchor)) {
            // After the anchor field's continuation lines, never between them and their field.
            insertAt = i + 1;
            while (insertAt < end && IsContinuationLine(line(insertAt)))
                ++insertAt;
        }
    }
    const std::string newLine = std::string(name) + ": " + std::string(value);
    if (found >= 0) {
        // DeleteHeaderField finds the same first line as the scan above and takes its continuation
        // lines along, so found is still the right place. Replacing that line alone would leave
        // old continuations attached to the new value.
        DeleteHeaderField(name, list);
        list->Insert(found, newLine);
    } else if (insertAt >= 0) {
        list->Insert(insertAt, newLine);
    } else {
        list->Insert(i, newLine);
    }
}

bool DeleteHeaderField(std::string_view name, platform::TStrings* list) {
    if (!list)
        return false;
    const int index = FindHeaderField(name, list);
    if (index < 0)
        return false;
    // The following line moves up to the same index, so the index stays and the count is read
    // afresh. The blank line after the header is no continuation and stops the loop.
    list->Delete(index);
    TLineView line(*list);
    while (index < list->GetCount() && IsContinuationLine(line(index)))
        list->Delete(index);
    return true;
}

// The names may be separated by blanks or commas, and an empty list of names removes the whole
// header. True when at least one line was deleted.
bool KeepHeaderFields(std::string_view names, platform::TStrings* list) {
    if (!list)
        return false;
    platform::TStringList keep;
    SplitQuoted(names, keep, TCharSet(" ,"));
    bool deleted = false;
    TLineView line(*list);
    int i = 0;
    // One pass does what rescanning from the top after every deletion would: a deletion
    // removes a line with its continuations, so the lines before it keep their status.
    while (i < HeaderEnd(*list)) {
        const std::string text(line(i));
        const std::size_t colon = text.find(':');
        // The colon must not be the first character, and no blank may stand before it. A header
        // line of another shape is deleted whatever the names say.
        const bool fieldShaped = colon != std::string::npos && colon >= 1 &&
                                 text.substr(0, colon).find(' ') == std::string::npos;
        bool kept = false;
        if (fieldShaped)
            for (int k = 0; k < keep.GetCount() && !kept; ++k)
                kept = IsHeaderFieldLine(text, keep.Get(k));
        if (kept) {
            ++i;
            while (i < list->GetCount() && IsContinuationLine(line(i)))
                ++i;
            continue;
        }
        // i is not moved on, because the next line has taken this place.
        list->Delete(i);
        while (i < list->GetCount() && IsContinuationLine(line(i)))
            list->Delete(i);
        deleted = true;
    }
    return deleted;
}

// Returns the count before this hop, so "X-Hops: 3" becomes "X-Hops: 4" and the result is 3.
// Without the field it is added as 1 and the result is 0.
int IncrementHopCount(platform::TStrings* list) {
    if (!list)
        return 0;
    const int end = HeaderEnd(*list);
    TLineView line(*list);
    for (int i = 0; i < end; ++i) {
        const std::string_view text = line(i);
        if (!IsHeaderFieldLine(text, "X-Hops"))
            continue;
        std::string value = Trim(text);
        // "X-Hops:" is 7 characters long, and the trim has put it at the front.
        value.erase(0, 7);
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.erase(0, 1);
        // A value that is not a number, or a negative one, must not reset the loop guard.
        int hops = StrToIntDef(Trim(value), 0);
        if (hops < 0)
            hops = 0;
        // Widened before adding, so 2147483647 is written as 2147483648 and does not overflow an
        // int.
        list->Put(i, "X-Hops: " + std::to_string(static_cast<long long>(hops) + 1));
        return hops;
    }
    // end is the place of the blank line, or the count when there is none, so the field becomes
    // the last one of the header.
    list->Insert(end, "X-Hops: 1");
    return 0;
}

void SetReturnPath(platform::TStrings* list, std::string_view sender) {
    if (!list)
        return;
    // An empty sender gives "<>", the form for mail that must not be bounced.
    const std::string value = "<" + std::string(sender) + ">";
    if (!GetHeaderField("Return-Path", list).empty())
        SetHeaderField("", "Return-Path", list, value);
    else
        list->Insert(0, "Return-Path: " + value);
}

} // namespace vorlix::storage
