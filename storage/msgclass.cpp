// msgclass.cpp - the message-class and filter-word tables and the filter evaluator.
#include "storage/msgclass.h"

#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace vorlix::storage {

namespace {

// Maps message-class names and filter words to numbers and decides whether a message passes a
// filter text. MatchesFilter reads an optional mode, cuts the rest at semicolons and hands each
// name and value to EvaluateCriterion. There the name is looked up: a known word tests size,
// recipients, priority or body, and another name is taken as a header field. Evaluation stops at
// the first criterion that settles the answer. Both vocabularies are built at first use and are
// read-only afterwards.
struct TWord {
    const char* word;
    int number;
};

// MessageClassName turns numbers back into these words; if two words shared a number, only the one
// sorting first would be returned.
constexpr TWord kMessageClasses[] = {
    {"Delivery Report", mcDeliveryReport},
    {"Archive Response", mcArchiveResponse},
    {"Mailing List Response", mcMailingListResponse},
    {"POP3 Summary", mcPOP3Summary},
    {"Accounting Report", mcAccountingReport},
    {"Delivery Ticket", mcDeliveryTicket},
    {"Mailbox Notification", mcMailboxNotification},
    {"Autoresponder", mcAutoresponder},
    {"Mailing List Message", mcMailingListMessage},
    {"Mailing List Verification", mcMailingListVerification},
    {"Mail Server Response", mcMailServerResponse},
};

// Synonyms share a number. No number here may be 0, since that is Lookup's answer for an absent
// word and selects the header test.
constexpr TWord kFilterWords[] = {
    {"#size", fcMaxSize},           {"#maxsize", fcMaxSize},
    {"#minsize", fcMinSize},        {"#rcpts", fcMaxRecipients},
    {"#maxrcpts", fcMaxRecipients}, {"#minrcpts", fcMinRecipients},
    {"#priority", fcPriority},      {"#body", fcBody},
};

template <std::size_t N>
std::unique_ptr<const TVocabulary> MakeVocabulary(const TWord (&words)[N]) {
    auto vocabulary = std::make_unique<TVocabulary>();
    for (const TWord& w : words)
        vocabulary->AddWord(w.word, w.number);
    return vocabulary;
}

// One criterion, name and value already lower-cased and trimmed.
bool EvaluateCriterion(const TMailMessage& message, std::string name, const std::string& value) {
    // Only one "~" is removed, and it reverses this criterion alone.
    bool negate = false;
    if (!name.empty() && name.front() == '~') {
        negate = true;
        name.erase(0, 1);
    }
    bool outcome = false;
    switch (FilterWordVocabulary().Lookup(name)) {
    case fcMaxSize:
        // The limits are strict: "#size=1000" accepts 999 but not 1000, and "#minsize=1000" needs
        // 1001. A value that is not a number falls back to the default.
        outcome = message.GetStoredSize() < StrToIntDef(value, kFilterDefaultSize);
        break;
    case fcMinSize:
        outcome = message.GetStoredSize() > StrToIntDef(value, kFilterDefaultSize);
        break;
    case fcMaxRecipients:
        outcome = message.GetRecipients().GetCount() < StrToIntDef(value, kFilterDefaultRecipients);
        break;
    case fcMinRecipients:
        outcome = message.GetRecipients().GetCount() > StrToIntDef(value, kFilterDefaultRecipients);
        break;
    case fcPriority:
        // The value plays no part, so "#priority" can stand alone.
        outcome = message.IsHighPriority();
        break;
    case fcBody: {
        const TMessageStringList& body = message.GetMemoryBodyLines();
        // Bounds the work on long messages; text below these lines is not seen. Each line is
        // searched separately, so a phrase broken across two lines is not found.
        const int lines = std::min(body.GetCount(), kFilterBodyLines);
        for (int i = 0; i < lines && !outcome; ++i)
            outcome = body.GetView(i).find(value) != std::string_view::npos;
        break;
    }
    default: {
        // Lower-cased to suit the value, which already is: "subject=offer" finds "Special Offer".
        // The wildcard match is tried only when the plain search fails.
        const std::string field = LowerCase(GetHeaderField(name, &message.GetHeaderLines()));
        outcome = field.find(value) != std::string::npos || MatchWildcard(field, value);
        break;
    }
    }
    return negate ? !outcome : outcome;
}

} // namespace

const TVocabulary& MessageClassVocabulary() {
    // The static is initialised once even if threads race to the first call, and the returned
    // reference stays valid until the process exits.
    static const std::unique_ptr<const TVocabulary> vocabulary = MakeVocabulary(kMessageClasses);
    return *vocabulary;
}

const TVocabulary& FilterWordVocabulary() {
    static const std::unique_ptr<const TVocabulary> vocabulary = MakeVocabulary(kFilterWords);
    return *vocabulary;
}

std::string MessageClassName(int messageClass) {
    return messageClass == 0 ? std::string() : MessageClassVocabulary().NameOf(messageClass);
}

bool TMailMessage::MatchesFilter(const std::string& filter) const {
    if (Trim(filter).empty())
        return true;
    std::string rest = filter;
    bool any = true;
    bool negated = false;
    // Whatever precedes the first blank is taken as the mode, so a filter with blanks in its
    // criteria has to begin with a mode word. Without a blank the whole text is criteria, and one
    // match is enough.
    const std::size_t blank = filter.find(' ');
    if (blank != std::string::npos) {
        std::string mode = filter.substr(0, blank);
        rest = filter.substr(blank + 1);
        // Only the text inside the parentheses counts, up to the end of the mode if none closes
        // them: "if(~any)" gives "~ANY", which sets both any and negated.
        const std::size_t open = mode.find('(');
        if (open != std::string::npos) {
            const std::size_t close = mode.find(')', open + 1);
            mode = mode.substr(open + 1,
                               close == std::string::npos ? std::string::npos : close - open - 1);
        }
        mode = UpperCase(mode);
        // A mode without "ANY" requires all the criteria to hold.
        any = mode.find("ANY") != std::string::npos;
        negated = mode.find('~') != std::string::npos;
    }
    rest = LowerCase(rest);
    // The limit applies after the mode is removed; a criterion crossing it is cut short and later
    // ones are dropped.
    if (rest.size() > kFilterMaxLength)
        rest.resize(kFilterMaxLength);

    bool result = !any;
    std::size_t start = 0;
    for (int criteria = 0; criteria < kFilterMaxCriteria; ++criteria) {
        const std::size_t semicolon = rest.find(';', start);
        const std::string piece = rest.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        // The name ends at the first "=" and the value starts after the last, so "x=a=b" gives "x"
        // and "b". Without "=" the whole piece serves as both.
        const std::size_t firstEquals = piece.find('=');
        const std::size_t lastEquals = piece.rfind('=');
        const std::string name =
            Trim(firstEquals == std::string::npos ? piece : piece.substr(0, firstEquals));
        const std::string value =
            Trim(lastEquals == std::string::npos ? piece : piece.substr(lastEquals + 1));
        result = EvaluateCriterion(*this, name, value);
        // True settles an any-filter and false settles an all-filter. If nothing settles it, the
        // last outcome is already the answer: false, false under any is false.
        if (result == any)
            break;
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
    // Reverses the combined answer, unlike the "~" before a name: "~ANY a=1;b=2" passes only when
    // neither criterion holds.
    return negated ? !result : result;
}

} // namespace vorlix::storage
