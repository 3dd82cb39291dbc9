// msgfuncs.cpp - built-in functions on the messages of a run: choosing the selected message,
// reading and changing its header fields, body lines and envelope, the escaped text of the
// input message and of a range of body lines, the MIME helpers, evaluating an expression on a
// stored message or text file, and posting new mail.
//
// A function that needs the selected message evaluates the arguments the language marks as
// needing it only when there is one. Text a script writes into a message passes
// UnescapeScriptText, and none of it can end the header or slip in a field or an envelope
// line: a header value's line breaks become folded continuation lines, and an envelope text
// holding a line break ends the run with a script error that names the function. A body line
// holding CR LF becomes as many lines, as it would after a save and a reload.
//
// "LOADMESSAGE" and "LOADHEADER" reach stores and files through RunStorePath and
// RunFileHostPath (scriptfiles.h), so an untrusted run loads only from its owner's store and
// its own folder. They and "POSTMESSAGE" give the earlier selection back when they end, also
// when their body argument fails.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "script/routines.h"
#include "script/scriptfiles.h"
#include "storage/commalist.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

constexpr std::int32_t kOriginalMessageLastLine = 99999;
// "MESSAGEBODY" gives nothing for a range of this many lines or more.
constexpr std::int64_t kMessageBodyMaxRange = 10000;

storage::TMailMessage* Selected(TLibraryFunction& call) {
    return call.Context().SelectedMessage();
}

std::string FunctionName(const TLibraryFunction& call) {
    return storage::UpperCase(call.Name());
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// An envelope text may not hold a line break, nor the escape "\N" that writing script text
// into a message turns into one.
void CheckEnvelopeText(const TLibraryFunction& call, std::string_view text, const char* what) {
    bool escape = false;
    for (std::size_t i = 0; i + 1 < text.size() && !escape; ++i)
        escape = text[i] == '\\' && (text[i + 1] == 'N' || text[i + 1] == 'n');
    if (HasLineBreak(text) || escape)
        throw EScriptError("The script function " + FunctionName(call) + " refuses " + what +
                           " holding a line break");
}

// The lines of unescaped script text: CR LF ends a line, a lone CR or LF stays in its line.
std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = text.find("\r\n");
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 2);
    }
}

// A header value as the lines of one field: the first piece, then each further non-empty
// piece as a continuation line (a blank put in front unless it begins with a blank or tab);
// a lone CR or LF becomes a blank.
std::vector<std::string> FoldedHeaderValue(std::string_view value) {
    std::vector<std::string> folded;
    for (std::string piece : TextLines(value)) {
        std::replace_if(
            piece.begin(), piece.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        if (folded.empty()) {
            folded.push_back(std::move(piece));
            continue;
        }
        if (piece.empty())
            continue;
        if (piece.front() != ' ' && piece.front() != '\t')
            piece.insert(0, 1, ' ');
        folded.push_back(std::move(piece));
    }
    return folded;
}

// Sets the field with the anchor, its value folded as above.
void SetFoldedHeaderField(std::string_view anchor, const std::string& name,
                          platform::TStrings& header, std::string_view value) {
    const std::vector<std::string> folded = FoldedHeaderValue(value);
    storage::SetHeaderField(anchor, name, &header, folded.front());
    if (folded.size() == 1)
        return;
    const int at = storage::FindHeaderField(name, &header);
    for (std::size_t i = 1; i < folded.size(); ++i)
        header.Insert(at + static_cast<int>(i), folded[i]);
}

void CheckFieldName(const TLibraryFunction& call, std::string_view name) {
    if (HasLineBreak(name))
        throw EScriptError("The script function " + FunctionName(call) +
                           " refuses a field name holding a line break");
}

// Appends lines to the body: at the end of a message past its header through AddLine, so a
// body that grows large moves into its file.
void AppendBodyLines(storage::TMailMessage& message, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (message.InHeaderMode())
            message.GetBodyLines().Add(line);
        else
            message.AddLine(line);
    }
}

// Puts a message in place of the selection for the guard's life.
class TSelectionGuard {
public:
    TSelectionGuard(TTemplateContext& context, storage::TMailMessage* message)
        : m_context(context), m_previous(context.SelectedMessage()) {
        context.SetSelectedMessage(message);
    }
    ~TSelectionGuard() { m_context.SetSelectedMessage(m_previous); }
    TSelectionGuard(const TSelectionGuard&) = delete;
    TSelectionGuard& operator=(const TSelectionGuard&) = delete;

private:
    TTemplateContext& m_context;
    storage::TMailMessage* m_previous;
};

// Line and "\n"; backslashes doubled when asked.
void AppendEscapedLine(std::string& text, std::string_view line, bool doubleBackslashes,
                       std::size_t limit) {
    if (doubleBackslashes) {
        std::string doubled;
        doubled.reserve(line.size());
        for (char c : line) {
            if (c == '\\')
                doubled += '\\';
            doubled += c;
        }
        AppendScriptText(text, doubled, limit);
    } else {
        AppendScriptText(text, line, limit);
    }
    AppendScriptText(text, "\\n", limit);
}

// The message a path names, or null: an entry of a store when the folder part is a store
// path, else a text file.
std::unique_ptr<storage::TMailMessage> LoadMessageAt(TLibraryFunction& call,
                                                     const std::string& path, bool wholeBody) {
    TTemplateContext& context = call.Context();
    const std::string function = FunctionName(call);
    const std::size_t cut = path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    if (!ScriptStorePath(folder).empty()) {
        const std::string storePath = RunStorePath(context, folder, function);
        storage::TAFSDatabase* stores = context.Host().Stores();
        if (storePath.empty() || stores == nullptr)
            return nullptr;
        storage::TAFSStoreGuard store = HoldScriptStore(*stores, storePath);
        if (!store)
            return nullptr;
        return storage::LoadMessageFromDirectory(*store, path.substr(cut + 1), wholeBody);
    }
    const std::string host = RunFileHostPath(context, path, function);
    if (host.empty() || !platform::FileExists(host))
        return nullptr;
    auto message = std::make_unique<storage::TMailMessage>();
    message->LoadFromTextFile(host);
    if (!wholeBody)
        message->GetBodyLines().Clear();
    return message;
}

TEvaluationPtr EvaluateOnLoaded(TLibraryFunction& call, bool wholeBody) {
    const std::string path = call.ArgString(0);
    const std::unique_ptr<storage::TMailMessage> loaded = LoadMessageAt(call, path, wholeBody);
    if (!loaded)
        return MakeNoValue();
    TSelectionGuard selection(call.Context(), loaded.get());
    return call.Arg(1).Evaluate();
}

} // namespace

TEvaluationPtr FnSelectInMessage(TLibraryFunction& call) {
    call.Context().SetSelectedMessage(call.Context().InMessage());
    return MakeNoValue();
}

TEvaluationPtr FnSelectOutMessage(TLibraryFunction& call) {
    call.Context().SetSelectedMessage(call.Context().OutMessage());
    return MakeNoValue();
}

TEvaluationPtr FnHeader(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    return MakeString(storage::GetHeaderField(call.ArgString(0), &message->GetHeaderLines()));
}

TEvaluationPtr FnSetHeader(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    const std::string name = call.ArgString(0);
    const std::string value = UnescapeScriptText(call.ArgString(1));
    CheckFieldName(call, name);
    SetFoldedHeaderField("X", name, message->GetHeaderLines(), value);
    return MakeNoValue();
}

TEvaluationPtr FnDeleteHeader(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    storage::DeleteHeaderField(call.ArgString(0), &message->GetHeaderLines());
    return MakeNoValue();
}

TEvaluationPtr FnMsgGetLine(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    const std::int32_t n = call.ArgInteger(0);
    const platform::TStrings& body = message->GetBodyLines();
    if (n < 0 || n >= body.Count())
        return MakeNoValue();
    return MakeString(body.Get(n));
}

TEvaluationPtr FnMsgInsertLine(TLibraryFunction& call) {
    const std::int32_t n = call.ArgInteger(0);
    const std::string text = UnescapeScriptText(call.ArgString(1));
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    platform::TStrings& body = message->GetBodyLines();
    if (n < 0 || n > body.Count())
        return MakeNoValue();
    if (n == body.Count()) {
        AppendBodyLines(*message, TextLines(text));
        return MakeNoValue();
    }
    int at = n;
    for (const std::string& line : TextLines(text))
        body.Insert(at++, line);
    return MakeNoValue();
}

TEvaluationPtr FnMsgAddLine(TLibraryFunction& call) {
    const std::string text = UnescapeScriptText(call.ArgString(0));
    if (storage::TMailMessage* message = Selected(call))
        AppendBodyLines(*message, TextLines(text));
    return MakeNoValue();
}

TEvaluationPtr FnMsgDeleteLine(TLibraryFunction& call) {
    const std::int32_t n = call.ArgInteger(0);
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    platform::TStrings& body = message->GetBodyLines();
    if (n >= 0 && n < body.Count())
        body.Delete(n);
    return MakeNoValue();
}

TEvaluationPtr FnMsgGetLineCount(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    return MakeInteger(message->GetBodyLines().Count());
}

TEvaluationPtr FnMsgGetSender(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    return MakeString(message->GetSender());
}

TEvaluationPtr FnMsgSetSender(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    std::string sender = call.ArgString(0);
    CheckEnvelopeText(call, sender, "a sender");
    message->SetSender(std::move(sender));
    return MakeNoValue();
}

TEvaluationPtr FnMsgGetRcpts(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    return MakeString(storage::CommaListText(message->GetRecipients()));
}

TEvaluationPtr FnMsgSetRcpts(TLibraryFunction& call) {
    const std::string list = call.ArgString(0);
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    const std::vector<std::string> items = storage::ReadCommaList(list);
    for (const std::string& item : items)
        CheckEnvelopeText(call, item, "a recipient");
    platform::TStringList& recipients = message->GetRecipients();
    recipients.Clear();
    for (const std::string& item : items)
        if (!item.empty())
            recipients.Add(item);
    return MakeNoValue();
}

TEvaluationPtr FnMimeGetBoundary(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    return MakeString(storage::MailServices().GetMimeBoundary(*message));
}

TEvaluationPtr FnMimeDeleteParts(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    const std::string contentType = call.ArgString(0);
    try {
        storage::MailServices().DeleteMimeParts(contentType, *message);
    } catch (const EScriptError&) {
        throw;
    } catch (const std::exception& e) {
        throw EScriptError("The script function " + FunctionName(call) + " failed: " + e.what());
    }
    return MakeNoValue();
}

TEvaluationPtr FnOriginalMessage(TLibraryFunction& call) {
    const std::int32_t last = call.ArgCount() >= 1 ? call.ArgInteger(0) : kOriginalMessageLastLine;
    const storage::TMailMessage* message = call.Context().InMessage();
    std::string text;
    if (message == nullptr)
        return MakeString(std::move(text));
    const std::size_t limit = call.Context().Limits().MaxText;
    const int end = std::min(last, message->GetLineCount() - 1);
    const platform::TStrings& header = message->GetHeaderLines();
    const platform::TStrings& body = message->GetBodyLines();
    for (int i = 0; i <= end; ++i) {
        const int inBody = i - header.Count();
        AppendEscapedLine(text, inBody < 0 ? header.Get(i) : body.Get(inBody), true, limit);
    }
    return MakeString(std::move(text));
}

TEvaluationPtr FnMessageBody(TLibraryFunction& call) {
    storage::TMailMessage* message = Selected(call);
    if (message == nullptr)
        return MakeNoValue();
    const platform::TStrings& body = message->GetBodyLines();
    const std::int64_t lastLine = body.Count() - 1;
    std::int64_t first = 0;
    std::int64_t last = lastLine;
    if (call.ArgCount() == 1) {
        first = last = call.ArgInteger(0);
    } else if (call.ArgCount() >= 2) {
        first = call.ArgInteger(0);
        last = call.ArgInteger(1);
    }
    // The range asked for decides, before the last line is limited to the body: (0, 20000)
    // gives nothing, (0, 1000) a short body's every line.
    std::string text;
    if (last < first || last - first >= kMessageBodyMaxRange)
        return MakeString(std::move(text));
    last = std::min(last, call.ArgCount() >= 2 ? lastLine : last);
    const std::size_t limit = call.Context().Limits().MaxText;
    for (std::int64_t n = first; n <= last; ++n) {
        const bool inside = n >= 0 && n <= lastLine;
        AppendEscapedLine(text, inside ? body.Get(static_cast<int>(n)) : std::string(), false,
                          limit);
    }
    return MakeString(std::move(text));
}

TEvaluationPtr FnLoadMessage(TLibraryFunction& call) {
    return EvaluateOnLoaded(call, true);
}

TEvaluationPtr FnLoadHeader(TLibraryFunction& call) {
    return EvaluateOnLoaded(call, false);
}

TEvaluationPtr FnPostMessage(TLibraryFunction& call) {
    const std::string sender = call.ArgString(0);
    const std::string recipients = call.ArgString(1);
    CheckEnvelopeText(call, sender, "a sender");
    CheckEnvelopeText(call, recipients, "recipients");

    auto message = std::make_unique<storage::TMailMessage>();
    message->SetSender(sender);
    for (const std::string& item : storage::ReadCommaList(recipients))
        if (!item.empty())
            message->AddRecipient(item);
    platform::TStrings& header = message->GetHeaderLines();
    storage::SetHeaderField("To", "Date", &header, storage::InternetDateNow());
    storage::SetHeaderField("To", "From", &header, sender);
    storage::SetHeaderField("From", "To", &header, recipients);
    {
        TSelectionGuard selection(call.Context(), message.get());
        message->AddLine(std::string());
        const std::string body = UnescapeScriptText(call.ArgString(2));
        AppendBodyLines(*message, TextLines(body));
    }
    if (message->GetRecipients().Count() == 0) {
        storage::StorageLogEvent(storage::kStorageLogErrors, 0,
                                 "Script " + call.Context().RunName() + ": " + FunctionName(call) +
                                     " has no recipient; nothing is posted");
        return MakeNoValue();
    }
    storage::QueuePendingMessage(*message);
    return MakeNoValue();
}

} // namespace vorlix::script
