// msgs.cpp - the mail message: construction, the stored-form reader and writer, header
// queries, derived texts and the spool-gateway formats.
#include "storage/msgs.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/queuefile.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace vorlix::storage {

namespace {

// WriteStoredForm gathers lines in a buffer of at most this size and empties it once it holds more
// than kWriteFlushAt bytes. The flush mark must stay below the buffer size, or the early flush
// would not come into play.
constexpr std::size_t kWriteBufferSize = 65536;
constexpr std::size_t kWriteFlushAt = 64000;
// Bounds the search for a free name, both for host files in CreateDrawnFile and for store entries
// in CreateStoreEntry, so that a run of clashes ends in failure instead of an endless loop.
constexpr int kNameAttempts = 100;

// Reads up to count bytes, however the stream hands them out; the bytes read.
std::int64_t ReadUpTo(platform::TStream& stream, char* buffer, std::int64_t count) {
    // A stream may hand out fewer bytes than asked for, so the loop asks again for the rest. A
    // result below count means that the stream ended or a read gave zero or less.
    std::int64_t total = 0;
    while (total < count) {
        const std::int64_t n = stream.Read(buffer + total, count - total);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// Guards the envelope writers: an address stands on a line of its own there, so a CR or LF inside
// it would split that line in two and change how the envelope reads back.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::mt19937& Random() {
    // One generator per thread, seeded on first use, so drawing file names needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

// "From " at the start of a line, any case: quoted with ">" in spool files.
bool NeedsFromQuote(std::string_view line) {
    return platform::StartsText(line, "From ");
}

// Header values with every character below 32 turned into a blank.
std::string Blanked(std::string text) {
    // The cast matters where char is signed: without it, bytes from 128 up would be negative,
    // count as below 32 and be blanked too.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return text;
}

// A mailbox's address shown by its user part.
std::string DisplayText(const std::string& text) {
    std::string display = ExtractDisplayName(text);
    // Only an address that belongs to a local mailbox is shortened; any other display text is
    // returned as it was extracted.
    if (!display.empty() && IsLocalMailbox(display))
        display = GetAddressUser(display);
    return display;
}

// Opens a text file for appending, creating it when missing; empty handle when it cannot be
// opened within the retry budget.
platform::TFileHandle OpenForAppend(const std::string& hostPath) {
    try {
        if (!platform::FileExists(hostPath)) {
            try {
                return platform::CreateFileExclusive(hostPath);
            } catch (const std::system_error& e) {
                // Another process may create the file between the existence test and the exclusive
                // creation. That clash is not a failure: control leaves the inner handler and goes
                // on to open the file that now exists.
                if (e.code() != std::errc::file_exists)
                    throw;
            }
        }
        return platform::OpenFileRetrying(hostPath,
                                          platform::fmOpenWrite | platform::fmShareDenyWrite);
    } catch (const std::system_error&) {
        return {};
    }
}

// Creates a new file exclusively under a name drawn by makeName; empty handle when every
// attempt failed for another reason than a clash.
platform::TFileHandle CreateDrawnFile(const std::function<std::string()>& makeName,
                                      std::string& hostPath) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // hostPath is an output: after success it holds the path of the file created, which
        // callers need to delete the file again if writing it fails.
        hostPath = makeName();
        try {
            // Exclusive creation tests and reserves the name in one step, so two writers drawing
            // the same name cannot both get the file. Only the clash error leads to another draw.
            return platform::CreateFileExclusive(hostPath);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists)
                return {};
        }
    }
    return {};
}

} // namespace

// With a message database, the database maps the path. Without one the path is taken as a host
// path and only its backslashes change, so "mail\in" becomes "mail/in".
std::string MessageHostPath(const std::string& path) {
    if (TAFSDatabase* database = MessageDatabase())
        return database->HostPath(path);
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

// ---- construction ------------------------------------------------------------------------

TMailMessage::TMailMessage()
    : m_header(std::make_unique<TMessageStringList>()),
      m_body(std::make_unique<TMessageStringList>()), m_name(MakeMessageName()) {
    // Recipients that differ only in case count as different entries. PushEnvelope sets the same
    // mode on the lists it saves.
    m_recipients.SetCaseSensitive(true);
}

TMailMessage::~TMailMessage() = default;

std::string TMailMessage::MakeMessageName() {
    return MessageConfig().MakeUniqueId();
}

// Copies the envelope and header but not the body, the name or the saved envelopes: the new
// message keeps the fresh name its constructor drew. Header mode is switched off, so a following
// AddLine goes straight to the body, and the empty line that separates header from body has to be
// added like any other line.
std::unique_ptr<TMailMessage> TMailMessage::CreateHeaderCopy(const TMailMessage& source) {
    auto message = std::make_unique<TMailMessage>();
    message->m_sender = source.m_sender;
    message->m_recipients.Assign(source.m_recipients);
    message->m_header = TMessageStringList::CreateFromStrings(source.m_header.get());
    message->m_headerMode = false;
    return message;
}

std::unique_ptr<TMailMessage> TMailMessage::CreateCopy(const TMailMessage& source) {
    auto message = CreateHeaderCopy(source);
    message->m_body = TMessageStringList::CreateFromStrings(source.m_body.get());
    // The byte count goes along with the lines, so that AddLine on the copy applies the memory
    // limit to the whole body and not just to what is added later.
    message->m_memoryBodyBytes = source.m_memoryBodyBytes;
    // m_largeBody is used only when m_bodyInFile is set; the flag is what tells the other methods
    // which of the two bodies counts.
    if (source.m_bodyInFile) {
        message->m_largeBody = TMessageStringListFile::CreateCopy(*source.m_largeBody);
        message->m_bodyInFile = true;
    }
    return message;
}

// An empty sender or recipient leaves the source's value in place. A given recipient replaces the
// whole list, not one entry. The header fields are copied unchanged, so only the envelope differs
// from the source.
std::unique_ptr<TMailMessage> TMailMessage::CreateReaddressed(const std::string& sender,
                                                              const std::string& recipient,
                                                              const TMailMessage& source) {
    auto message = CreateCopy(source);
    if (!sender.empty())
        message->m_sender = sender;
    if (!recipient.empty()) {
        message->m_recipients.Clear();
        message->m_recipients.Add(recipient);
    }
    return message;
}

std::unique_ptr<TMailMessage> TMailMessage::CreateFromFile(TAFSFile& file, bool wholeBody) {
    auto message = std::make_unique<TMailMessage>();
    // The full name is passed along so that a message that cannot be parsed can name its file in
    // the text built for it.
    message->ParseStoredForm(file, wholeBody, file.GetFullName());
    return message;
}

std::unique_ptr<TMailMessage> TMailMessage::CreateFromFileStream(platform::TStream& stream,
                                                                 bool wholeBody) {
    auto message = std::make_unique<TMailMessage>();
    message->ParseStoredForm(stream, wholeBody, std::string());
    return message;
}

std::unique_ptr<TMailMessage>
TMailMessage::CreateFromDirectory(TAFSDirectory& store, bool wholeBody, const std::string& name) {
    // Unlike LoadMessageFromDirectory, which returns null when the entry cannot be opened, this
    // gives an empty message in that case, so callers need no null test but cannot tell the two
    // apart by the pointer.
    if (auto message = LoadMessageFromDirectory(store, name, wholeBody))
        return message;
    return std::make_unique<TMailMessage>();
}

std::unique_ptr<TMailMessage> LoadMessageFromDirectory(TAFSDirectory& store,
                                                       const std::string& name, bool wholeBody) {
    TAFSFile* file = store.OpenFile(name);
    if (!file)
        return nullptr;
    TAFSFileGuard guard(&store, file);
    return TMailMessage::CreateFromFile(*file, wholeBody);
}

// The name is both input and output: after a clash it is replaced by a new draw, so the caller
// must use the value it holds on return. The result is null when the store refuses for another
// reason than a clash or when the attempts run out.
TAFSFile* CreateStoreEntry(TAFSDirectory& store, std::string& name, const std::string& description,
                           std::int32_t attribute, const std::function<std::string()>& nextName) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (TAFSFile* file = store.CreateNewFile(name, description, attribute))
            return file;
        // Refused: a clash draws a new name; anything else is a failure the store has logged.
        TAFSDirectoryEntry existing;
        // A refusal counts as a clash if the store has either a directory entry or a file under
        // the name. If it has neither, another name would not help, so the loop gives up.
        if (!store.CopyEntry(name, existing) && !store.FileExists(name))
            return nullptr;
        name = nextName ? nextName() : TMailMessage::MakeMessageName();
    }
    return nullptr;
}

void DropStoreEntry(TAFSDirectory& store, TAFSFile* file) {
    if (!file)
        return;
    // The discard has to come before the close, because the file is handed back to the store by
    // CloseFile and must not be touched afterwards.
    file->Discard();
    store.CloseFile(file);
}

// ---- the stored-form reader --------------------------------------------------------------

void TMailMessage::ParseStoredForm(platform::TStream& stream, bool wholeBody,
                                   const std::string& fileName) {
    // A negative size is taken as zero, since the value goes on to size the load buffer.
    const std::int64_t fileSize = std::max<std::int64_t>(stream.Size(), 0);
    std::int64_t toRead = wholeBody ? fileSize : std::min(fileSize, kHeaderReadSize);
    bool bodyInFile = false;
    // For a large file the first read is limited to kLargeReadSize whichever mode was asked for; a
    // whole body is then served from a file-backed list, set up at the end, and not from the load
    // buffer.
    if (fileSize > kLargeFileSize) {
        bodyInFile = true;
        toRead = kLargeReadSize;
    }
    stream.SetPosition(0);
    m_loadBuffer.assign(static_cast<std::size_t>(toRead), '\0');
    std::int64_t got = ReadUpTo(stream, m_loadBuffer.data(), toRead);
    // Shrinks the buffer to what really arrived, so that a short read does not leave zero bytes
    // that would be parsed as text.
    m_loadBuffer.resize(static_cast<std::size_t>(got));

    // A large message read whole keeps its whole envelope and header: read on until the empty
    // line that ends them, so that no header line is cut at the 65,535-byte mark.
    if (bodyInFile && wholeBody && IsEnvelopeSenderLine(m_loadBuffer)) {
        std::size_t searchFrom = 0;
        while (m_loadBuffer.find("\r\n\r\n", searchFrom) == std::string::npos &&
               got == static_cast<std::int64_t>(m_loadBuffer.size()) && got > 0) {
            // The search restarts three bytes before the old end because the four-byte terminator
            // may straddle two reads. If the buffer ends in CR LF CR and the next read starts with
            // LF, a search from the old end would miss it. Earlier bytes were already searched.
            searchFrom = m_loadBuffer.size() >= 3 ? m_loadBuffer.size() - 3 : 0;
            const std::size_t old = m_loadBuffer.size();
            m_loadBuffer.resize(old + static_cast<std::size_t>(kLargeReadSize));
            const std::int64_t more = ReadUpTo(stream, m_loadBuffer.data() + old, kLargeReadSize);
            m_loadBuffer.resize(old + static_cast<std::size_t>(more));
            if (more <= 0)
                break;
            got += more;
        }
    }
    m_loadSize = static_cast<std::int64_t>(m_loadBuffer.size());
    // Tells whether the stream has more than was loaded, in which case the last line may be
    // incomplete.
    const bool cut = m_loadSize < fileSize;

    // Cut into lines at CR LF; the texts stay in the load buffer.
    std::vector<std::string_view> lines;
    {
        // The lines are views into m_loadBuffer, so the buffer must not be resized or reassigned
        // from here on; it is a member so that it lives as long as the lists that point into it.
        const std::string_view data(m_loadBuffer);
        std::size_t start = 0;
        // A closing CR LF does not produce an extra empty line: "a", CR LF, "b", CR LF is six
        // bytes and gives the two lines "a" and "b", because start reaches 6 and the loop ends.
        while (start < data.size()) {
            const std::size_t end = data.find("\r\n", start);
            if (end == std::string_view::npos) {
                std::string_view last = data.substr(start);
                // A CR LF split by the end of what was read does not belong to the text.
                if (cut && !last.empty() && last.back() == '\r')
                    last.remove_suffix(1);
                lines.push_back(last);
                break;
            }
            lines.push_back(data.substr(start, end - start));
            start = end + 2;
        }
    }

    // The states only move forward: sender line, recipient lines, header lines, body. A line that
    // ends one state falls through to the tests of the next, so it is not lost. A stream without
    // lines enters no state and leaves the message empty, without the invalid-message text.
    enum class TState { First, Recipients, Header, Body };
    TState state = TState::First;
    bool invalid = false;
    int synthesised = 0;
    for (const std::string_view line : lines) {
        if (state == TState::First) {
            if (IsEnvelopeSenderLine(line)) {
                m_sender = EnvelopeAddress(line);
                state = TState::Recipients;
                continue;
            }
            // The first line is no envelope sender, so the content is wrapped in a made-up message
            // to the postmaster. The state jumps to Body, and this same line then falls through
            // and becomes the first included line after "--".
            invalid = true;
            m_sender = NormaliseAddress("postmaster");
            m_recipients.Add("postmaster");
            m_header->Add("From: " + MessageConfig().GetPostmasterAddress());
            m_header->Add("Subject: Attempt to load Invalid Message");
            m_header->Add("Date: " + InternetDateNow());
            // The body begins with the empty line that separates it from the header, just as it
            // does in a message that parses normally, because the writer adds no separator of its
            // own.
            m_body->Add("");
            if (!fileName.empty())
                m_body->Add("Filename: " + fileName);
            m_body->Add("Message Included Below");
            m_body->Add("--");
            // Remembers how many body lines were made up here, four with a file name and three
            // without, so that they can be put in front of a file-backed body later.
            synthesised = m_body->GetCount();
            state = TState::Body;
        }
        if (state == TState::Recipients) {
            if (IsEnvelopeRecipientLine(line)) {
                m_recipients.Add(EnvelopeAddress(line));
                continue;
            }
            state = TState::Header;
        }
        if (state == TState::Header) {
            if (!line.empty()) {
                m_header->AddPointer(line);
                continue;
            }
            // The empty line itself goes on to be stored as the first body line. Header and body
            // written one after the other thus give back the separator.
            state = TState::Body;
        }
        // A header-only load stops at the first body line, before the separator is stored, so the
        // body of a valid message stays empty.
        if (!wholeBody)
            break;
        m_body->AddPointer(line);
        m_memoryBodyBytes += static_cast<std::int64_t>(line.size());
    }
    // The header is complete after loading, so later AddLine calls extend the body.
    m_headerMode = false;

    if (bodyInFile && wholeBody) {
        if (invalid) {
            // Once m_bodyInFile is set, m_body is no longer read. The made-up lines are therefore
            // copied into a prefix for the file-backed list, or they would vanish from the
            // message.
            TMessageStringList prefix;
            for (int i = 0; i < synthesised; ++i)
                prefix.Add(m_body->Get(i));
            m_largeBody = TMessageStringListFile::CreateFromStreamWithPrefix(stream, prefix);
        } else {
            m_largeBody = TMessageStringListFile::CreateFromStream(stream);
        }
        m_bodyInFile = true;
    }
}

// ---- envelope and lines ------------------------------------------------------------------

void TMailMessage::AddRecipient(const std::string& address) {
    m_recipients.Add(address);
}

platform::TStrings& TMailMessage::GetBodyLines() {
    // The flag and not the pointer decides which list is the body. Code that wants the body as a
    // list should come through here, since m_body may still hold lines after the body has moved to
    // a file.
    if (m_bodyInFile)
        return *m_largeBody;
    return *m_body;
}

const platform::TStrings& TMailMessage::GetBodyLines() const {
    if (m_bodyInFile)
        return *m_largeBody;
    return *m_body;
}

void TMailMessage::MoveBodyToFile() {
    // The file-backed copy is made before the flag is set, so if the copying throws, the message
    // still uses its body in memory.
    m_largeBody = TMessageStringListFile::CreateCopy(*m_body);
    m_bodyInFile = true;
}

// In header mode, lines go to the header until the first one that is empty after trimming. That
// line ends the mode and is stored in the body as the separator.
void TMailMessage::AddLine(const std::string& line) {
    if (m_headerMode) {
        if (!Trim(line).empty()) {
            m_header->Add(line);
            return;
        }
        m_headerMode = false;
    }
    // The limits are tested before the new line is added, so a body may pass them by one line:
    // with a limit of N lines, N + 1 stay in memory and the next call moves them to a file. The
    // move is one way.
    if (!m_bodyInFile &&
        (m_body->GetCount() > kMaxMemoryLines || m_memoryBodyBytes > kMaxMemoryBytes))
        MoveBodyToFile();
    if (m_bodyInFile) {
        m_largeBody->Add(line);
        return;
    }
    m_body->Add(line);
    m_memoryBodyBytes += static_cast<std::int64_t>(line.size());
}

int TMailMessage::GetLineCount() const {
    return m_header->GetCount() + GetBodyLines().GetCount();
}

std::string TMailMessage::GetLine(int index) const {
    // Header and body share one numbering. With five header lines, index 4 is the last of them and
    // index 5 is the first body line. A negative index gives an empty string.
    const int headerCount = m_header->GetCount();
    if (index < 0)
        return {};
    if (index < headerCount)
        return m_header->Get(index);
    return GetBodyLines().Get(index - headerCount);
}

void TMailMessage::GetLines(platform::TStrings& lines) const {
    ForEachLine([&](std::string_view line) { lines.Add(std::string(line)); });
}

// The one walk over the whole message, header first and then the active body, shared by the
// writers and GetLines. The callback gets a view, so it has to copy a line that it wants to keep.
template <typename F> void TMailMessage::ForEachLine(F&& emit) const {
    const int headerCount = m_header->GetCount();
    for (int i = 0; i < headerCount; ++i)
        emit(m_header->GetView(i));
    if (m_bodyInFile) {
        const int count = m_largeBody->GetCount();
        for (int i = 0; i < count; ++i)
            emit(m_largeBody->GetView(i));
    } else {
        const int count = m_body->GetCount();
        for (int i = 0; i < count; ++i)
            emit(m_body->GetView(i));
    }
}

// Saves the sender, recipients and header on three stacks that grow together; the current values
// stay in place. The body is not saved, so changes to it outlast PopEnvelope.
void TMailMessage::PushEnvelope() {
    m_savedSenders.push_back(m_sender);
    auto recipients = std::make_unique<platform::TStringList>();
    recipients->SetCaseSensitive(true);
    recipients->Assign(m_recipients);
    m_savedRecipients.push_back(std::move(recipients));
    m_savedHeaders.push_back(TMessageStringList::CreateFromStrings(m_header.get()));
}

void TMailMessage::PopEnvelope() {
    // Each stack is tested on its own, and a call without a matching PushEnvelope changes nothing.
    if (!m_savedSenders.empty()) {
        m_sender = std::move(m_savedSenders.back());
        m_savedSenders.pop_back();
    }
    if (!m_savedRecipients.empty()) {
        m_recipients.Assign(*m_savedRecipients.back());
        m_savedRecipients.pop_back();
    }
    if (!m_savedHeaders.empty()) {
        m_header = std::move(m_savedHeaders.back());
        m_savedHeaders.pop_back();
    }
}

// ---- header queries ----------------------------------------------------------------------

bool TMailMessage::IsHighPriority() const {
    const int count = m_header->GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string_view line = m_header->GetView(i);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // The first field with "priority" anywhere in its name settles the answer, and later ones
        // are not looked at. "X-Priority: 3" gives false even if "Priority: urgent" follows.
        if (LowerCase(line.substr(0, colon)).find("priority") == std::string::npos)
            continue;
        const std::string lower = LowerCase(line);
        if (lower.find("high") != std::string::npos || lower.find("urgent") != std::string::npos ||
            lower.find("important") != std::string::npos)
            return true;
        // Without a telling word the value must be a number, and 1 and 2 count as high:
        // "X-Priority: 2" gives true. Text that is no number becomes 0 and so gives false.
        const int value = StrToIntDef(Trim(line.substr(line.rfind(':') + 1)), 0);
        return value == 1 || value == 2;
    }
    return false;
}

std::string TMailMessage::GetReplyAddress() const {
    // The order is the precedence: the first field that yields an address wins, and the envelope
    // sender is used when none does.
    for (const char* field : {"Reply-To", "From", "Sender"}) {
        const std::string address = ExtractAddress(GetHeaderField(field, m_header.get()));
        if (!address.empty())
            return address;
    }
    return m_sender;
}

void TMailMessage::GetToCcAddresses(platform::TStrings& list) const {
    ExtractAddresses(GetHeaderField("To", m_header.get()), list);
    ExtractAddresses(GetHeaderField("Cc", m_header.get()), list);
}

void TMailMessage::GetSenderAddresses(platform::TStrings& list) const {
    ExtractAddresses(GetHeaderField("Sender", m_header.get()), list);
}

void TMailMessage::GetLocalNewsgroups(platform::TStringList& list) const {
    SplitQuotedSorted(GetHeaderField("Newsgroups", m_header.get()), list, TCharSet(" ,"));
    const TMessageConfig& config = MessageConfig();
    // Runs from the end because Delete moves the later entries down; going forward would skip the
    // entry after each one removed.
    for (int i = list.GetCount() - 1; i >= 0; --i)
        if (!config.NewsgroupExists(list.Get(i)))
            list.Delete(i);
}

// Looks at the To field only, so a mailbox named just in Cc does not count. An address matches if
// it is the mailbox itself or one of its extra addresses.
bool TMailMessage::IsAddressedTo(const std::string& mailboxName) const {
    platform::TStringList addresses;
    ExtractAddresses(GetHeaderField("To", m_header.get()), addresses);
    const TMessageConfig& config = MessageConfig();
    for (int i = 0; i < addresses.GetCount(); ++i) {
        const std::string address = addresses.Get(i);
        if (SameAddress(address, mailboxName) ||
            config.MailboxHasExtraAddress(mailboxName, address))
            return true;
    }
    return false;
}

int TMailMessage::GetHopCount() const {
    return StrToIntDef(Trim(GetHeaderField("X-Hops", m_header.get())), 0);
}

int TMailMessage::GetMessageClass() const {
    const std::string value = GetHeaderField(kMessageClassField, m_header.get());
    // The number stands before the semicolon, followed by a name for human readers, as
    // SetMessageClass writes it. Without a semicolon the whole value is taken, and a missing or
    // unreadable number gives class 0.
    return StrToIntDef(Trim(value.substr(0, value.find(';'))), 0);
}

void TMailMessage::SetMessageClass(int messageClass) {
    // Class 0 is stored as the absence of the field, which GetMessageClass reads back as 0.
    if (messageClass == 0) {
        DeleteHeaderField(kMessageClassField, m_header.get());
        return;
    }
    SetHeaderField("X", kMessageClassField, m_header.get(),
                   std::to_string(messageClass) + "; " + MessageClassName(messageClass));
}

// ---- derived texts -----------------------------------------------------------------------

std::string TMailMessage::GetIndexDescription() const {
    std::string from = DisplayText(GetHeaderField("From", m_header.get()));
    platform::TStringList pieces;
    SplitAtChars(pieces, GetHeaderField("To", m_header.get()), TCharSet(",;"));
    std::string to;
    for (int i = 0; i < pieces.GetCount(); ++i) {
        if (i > 0)
            to += ", ";
        to += DisplayText(pieces.Get(i));
    }
    // The cut counts bytes and falls after the names are joined, so it limits the whole list and
    // may end inside a name.
    if (to.size() > 80)
        to.resize(80);
    std::string subject = GetHeaderField("Subject", m_header.get());
    // The bar separates the fields of the description, so it is replaced inside the values before
    // they are joined. From "Ann", To "Bob" and Subject "a|b" with high priority and class 3 give
    // "Ann|Bob|a!b|+3".
    for (std::string* field : {&from, &to, &subject})
        std::replace(field->begin(), field->end(), '|', '!');
    std::string description = from + "|" + to + "|" + subject + "|" +
                              (IsHighPriority() ? "+" : "") + std::to_string(GetMessageClass());
    std::replace(description.begin(), description.end(), '{', '[');
    std::replace(description.begin(), description.end(), '}', ']');
    return description;
}

std::string TMailMessage::GetLogText() const {
    if (!MessageConfig().DescriptiveNames())
        return m_name;
    return m_name + ": \"(" + m_sender + ") " + GetHeaderField("Subject", m_header.get()) + "\"";
}

std::string TMailMessage::GetOverviewLine() const {
    const TMessageStringList* header = m_header.get();
    std::string line;
    // The order of the fields is the format: these five, then the size, then Lines and Xref, each
    // after a tab. A missing field still gets its tab, and Blanked keeps a tab or line break
    // inside a value from shifting the columns.
    for (const char* field : {"Subject", "From", "Date", "Message-ID", "References"}) {
        line += '\t';
        line += Blanked(GetHeaderField(field, header));
    }
    line += '\t';
    line += std::to_string(GetStoredSize());
    for (const char* field : {"Lines", "Xref"}) {
        line += '\t';
        line += Blanked(GetHeaderField(field, header));
    }
    line += '\t';
    return line;
}

std::int64_t TMailMessage::GetStoredSize() const {
    std::int64_t size = static_cast<std::int64_t>(m_sender.size()) + 8;
    for (int i = 0; i < m_recipients.GetCount(); ++i)
        size += static_cast<std::int64_t>(m_recipients.Get(i).size()) + 8;
    for (int i = 0; i < m_header->GetCount(); ++i)
        size += static_cast<std::int64_t>(m_header->GetView(i).size()) + 2;
    if (m_bodyInFile) {
        // The file-backed list reports its text bytes as a total, so the lines need not be read;
        // two bytes per line are added for CR LF, as in the in-memory case.
        size += m_largeBody->TextBytes() + 2 * static_cast<std::int64_t>(m_largeBody->GetCount());
    } else {
        for (int i = 0; i < m_body->GetCount(); ++i)
            size += static_cast<std::int64_t>(m_body->GetView(i).size()) + 2;
    }
    return size + 1;
}

void TMailMessage::CompleteHeaders() {
    TMessageStringList* header = m_header.get();
    if (FindHeaderField("Message-ID", header) < 0) {
        // A name without "@" is made into an identifier by adding the local host, so "abc" on host
        // "h" gives the field "<abc@h>". A name that already has one is used as it is.
        if (m_name.find('@') == std::string::npos)
            m_name = ExtractEnclosed(m_name, '<', '>') + "@" + MessageConfig().LocalHost();
        SetHeaderField("Subject", "Message-ID", header, "<" + m_name + ">");
    }
    // The name is taken from the Message-ID even when the field was there before, so this call can
    // change the name under which SaveToStore files the message.
    m_name = MessageIdEntryName(GetHeaderField("Message-ID", header));
    if (FindHeaderField("Lines", header) < 0)
        SetHeaderField("Date", "Lines", header, std::to_string(GetBodyLines().GetCount()));
    if (FindHeaderField("Date", header) < 0)
        SetHeaderField("Subject", "Date", header, InternetDateNow());
}

std::string MessageIdEntryName(std::string_view messageId) {
    const std::string identifier = ExtractEnclosed(messageId, '<', '>');
    std::string name = identifier;
    // The name becomes a store entry name: it must be one safe file-name component.
    SanitiseName(name);
    // Backslashes separate folders in store paths, and control characters do not belong in file
    // names, so both become underscores, whatever SanitiseName has left.
    for (char& c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 32 || c == 0x7F)
            c = '_';
    // The fallback hashes the original identifier and not the altered name, so the same Message-ID
    // leads to the same entry name each time.
    if (!platform::IsSafeNameComponent(name))
        name = "~" + HashText128(identifier);
    return name;
}

// ---- writing -----------------------------------------------------------------------------

void TMailMessage::WriteStoredForm(platform::TStream& stream) const {
    // The envelope is checked in full before the first byte goes out, so a refused message leaves
    // the stream as it was.
    if (HasLineBreak(m_sender))
        throw std::invalid_argument("envelope sender holds a line break");
    for (int i = 0; i < m_recipients.GetCount(); ++i)
        if (HasLineBreak(m_recipients.Get(i)))
            throw std::invalid_argument("envelope recipient holds a line break");

    // The computed size only sets how much is gathered per write. It need not be exact, because
    // put flushes when a line does not fit and writes a line larger than the whole buffer
    // directly.
    const std::size_t capacity =
        static_cast<std::size_t>(std::min<std::int64_t>(GetStoredSize(), kWriteBufferSize));
    std::string buffer;
    buffer.reserve(capacity);
    auto flush = [&] {
        if (!buffer.empty()) {
            stream.WriteBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()));
            buffer.clear();
        }
    };
    auto put = [&](std::string_view prefix, std::string_view text) {
        const std::size_t need = prefix.size() + text.size() + 2;
        // This flush also covers the oversized case below: a line larger than the capacity cannot
        // fit, so earlier lines are written out first and the order is kept.
        if (buffer.size() + need > capacity)
            flush();
        if (need > capacity) {
            stream.WriteText(prefix);
            stream.WriteText(text);
            stream.WriteText("\r\n");
            return;
        }
        buffer.append(prefix);
        buffer.append(text);
        buffer.append("\r\n");
        if (buffer.size() > kWriteFlushAt)
            flush();
    };

    put("", EnvelopeSenderLine(m_sender));
    for (int i = 0; i < m_recipients.GetCount(); ++i)
        put("", EnvelopeRecipientLine(m_recipients.Get(i)));
    bool first = true;
    ForEachLine([&](std::string_view line) {
        // Keep the envelope closed: a first line that would read back as a recipient gets a
        // trace line in front.
        if (first && IsEnvelopeRecipientLine(line))
            put(kEnvelopeTraceLine, "");
        first = false;
        put("", line);
    });
    // Writes what is still below the flush mark; for a small message this is often the only write.
    flush();
}

void TMailMessage::SaveToFileStream(platform::TStream* stream) const {
    if (!stream) {
        MessageLogEvent(kStorageLogErrors,
                        "Attempt to write message " + GetLogText() + " to invalid stream!");
        return;
    }
    WriteStoredForm(*stream);
}

void TMailMessage::SaveToFile(TAFSFile* file) const {
    // A file is a stream here, so a null file reaches the null test in SaveToFileStream and is
    // logged there.
    SaveToFileStream(file);
}

namespace {

// FNV-1a over the bytes, 64 bits.
class TDigestStream : public platform::TStream {
public:
    // The stream only consumes. It keeps no bytes, so reading gives nothing, resizing has no
    // effect, and any seek reports the number of bytes hashed so far.
    void SetSize(std::int64_t) override {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        Add(std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count)));
        return count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return m_digest.size; }
    void Add(std::string_view bytes) {
        std::uint64_t hash = m_digest.hash;
        // The hash takes one byte at a time, so the result does not depend on how the bytes are
        // split into writes. That makes StoredDigest and DigestOfStream comparable: equal bytes
        // give an equal hash and size.
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        m_digest.hash = hash;
        m_digest.size += static_cast<std::int64_t>(bytes.size());
    }
    TMailMessage::TDigest m_digest{0, 14695981039346656037ull};
};

} // namespace

TMailMessage::TDigest TMailMessage::StoredDigest() const {
    TDigestStream stream;
    // Runs the real writer into the hashing stream, so the digest covers exactly the bytes that a
    // save would produce, without holding them in memory.
    WriteStoredForm(stream);
    return stream.m_digest;
}

TMailMessage::TDigest TMailMessage::DigestOfStream(platform::TStream& stream) {
    TDigestStream digest;
    // Reads from the start whatever the position was, and leaves the stream at the point where
    // reading stopped.
    stream.SetPosition(0);
    std::string buffer(65536, '\0');
    for (std::int64_t got; (got = stream.Read(buffer.data(), 65536)) > 0;)
        digest.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    return digest.m_digest;
}

std::string TMailMessage::StoredText() const {
    platform::TMemoryStream stream;
    WriteStoredForm(stream);
    return stream.Data();
}

// Returns false when there is no database, the directory cannot be had or no entry can be created.
// Failures after that point, while writing or closing, are thrown instead.
bool TMailMessage::SaveToStore(const std::string& storePath, bool volume) {
    // WriteStoredForm makes the same tests, but here they come before an entry exists, so a bad
    // envelope does not create one only to drop it.
    if (HasLineBreak(m_sender))
        throw std::invalid_argument("envelope sender holds a line break");
    for (int i = 0; i < m_recipients.GetCount(); ++i)
        if (HasLineBreak(m_recipients.Get(i)))
            throw std::invalid_argument("envelope recipient holds a line break");
    TAFSDatabase* database = MessageDatabase();
    if (!database)
        return false;
    TAFSStoreGuard store = volume ? database->HoldVolumeDirectory(storePath)
                                  : database->HoldFolderDirectory(storePath);
    if (!store)
        return false;

    // m_name is passed by reference: after a clash the message carries the newly drawn name, which
    // is the one it is stored under.
    TAFSFile* file = CreateStoreEntry(*store, m_name, GetIndexDescription(), 0);
    if (!file)
        return false;
    try {
        SaveToFile(file);
    } catch (...) {
        // Removes the half-written entry before the error goes on, so that no partial message
        // remains in the store.
        DropStoreEntry(*store, file);
        throw;
    }
    // The close can still fail after all writes went through, so its result decides whether the
    // message counts as saved.
    if (!store->CloseFile(file))
        throw platform::EWriteError();
    return true;
}

// ---- other formats -----------------------------------------------------------------------

bool TMailMessage::LoadFromTextFile(const std::string& path, TMessagePath form) {
    try {
        platform::TTextFile text;
        text.OpenRead(
            platform::OpenFileRetrying(form == TMessagePath::Host ? path : MessageHostPath(path),
                                       platform::fmOpenRead | platform::fmShareDenyWrite));
        std::string line;
        bool firstLine = true;
        while (text.ReadLine(line)) {
            // Longer lines are cut to 1000 bytes and the rest is dropped. This comes before the
            // colon test, so a colon beyond that point does not count.
            if (line.size() > 1000)
                line.resize(1000);
            // A first line without a colon cannot be a header field, so the file is taken as plain
            // text and gets a header of its own; the empty line then ends header mode. With
            // "Subject: x" as the first line, the file's own header is used.
            if (firstLine && line.find(':') == std::string::npos) {
                AddLine("From: " + MessageConfig().GetPostmasterAddress());
                AddLine("To: unknown recipient");
                AddLine("Subject: File \"" + path + "\"");
                AddLine("");
            }
            firstLine = false;
            AddLine(line);
        }
        text.Close();
        return true;
    } catch (const std::exception&) {
        // Any failure is logged and turned into false. Lines added before it stay in the message,
        // so the caller should drop the object.
        MessageLogEvent(kStorageLogErrors, "Message: Unable to read from text file " + path);
        return false;
    }
}

bool TMailMessage::LoadFromPegasusFile(const std::string& path, TPegasusFile after,
                                       TMessagePath form) {
    const std::string hostPath = form == TMessagePath::Host ? path : MessageHostPath(path);
    if (!platform::FileExists(hostPath))
        return false;
    {
        platform::TTextFile text;
        text.OpenRead(platform::OpenFileRetrying(hostPath, platform::fmOpenRead |
                                                               platform::fmShareDenyWrite));
        std::string line;
        if (text.ReadLine(line)) {
            const std::size_t blank = line.find(' ');
            // The sender is what follows the first blank, so "F ann" gives "ann"; a line without a
            // blank is taken whole.
            m_sender = blank == std::string::npos ? line : line.substr(blank + 1);
            bool envelope = true;
            while (text.ReadLine(line)) {
                if (envelope) {
                    const char kind = line.empty() ? '\0' : UpperCase(line.substr(0, 1))[0];
                    // Recipient lines are a letter T, C or B in either case, a blank and an
                    // address: "t bob" adds the normalised form of "bob". All three kinds end up
                    // in the same recipient list.
                    if (line.size() >= 3 && line[1] == ' ' &&
                        (kind == 'T' || kind == 'C' || kind == 'B')) {
                        m_recipients.Add(NormaliseAddress(line.substr(2)));
                        continue;
                    }
                    // The first line of another form ends the envelope for good, so later text
                    // such as "T shirt" is ordinary content. If that line is blank it is skipped,
                    // because AddLine would take it as the end of the header.
                    envelope = false;
                    if (Trim(line).empty())
                        continue;
                }
                AddLine(line);
            }
        }
        text.Close();
    }
    // Deletion comes last, after the text was read in full and closed. An exception while reading
    // leaves this function before this point and so keeps the file.
    if (after == TPegasusFile::Delete)
        platform::DeleteFile(hostPath);
    return true;
}

void TMailMessage::AppendToKA9QMailbox(const std::string& path) const {
    const std::string hostPath = MessageHostPath(path);
    platform::TryMakeFolderTree(platform::ParentFolder(hostPath)); // the open reports it
    platform::TFileHandle handle = OpenForAppend(hostPath);
    if (!handle.IsOpen())
        return;
    platform::TTextFile text;
    text.OpenAppend(std::move(handle));
    // The sender line marks where a message starts in the shared file, and the two empty lines at
    // the end set it apart from the next one.
    text.WriteLine("From " + m_sender);
    ForEachLine([&](std::string_view line) { text.WriteLine(line); });
    text.WriteLine("");
    text.WriteLine("");
    text.Close();
}

void TMailMessage::WriteSpoolText(platform::TFileHandle handle) const {
    platform::TTextFile text;
    text.OpenAppend(std::move(handle));
    // Writes the header and body without the envelope. A line such as "From here on" goes out as
    // ">From here on", so that it is not taken for the start of a message.
    ForEachLine([&](std::string_view line) {
        if (NeedsFromQuote(line))
            text.WriteLine(">" + std::string(line));
        else
            text.WriteLine(line);
    });
    text.Close();
}

std::string TMailMessage::SaveToKA9QQueue(const std::string& folder,
                                          const std::string& recipient) const {
    if (HasLineBreak(m_sender) || HasLineBreak(recipient))
        throw std::invalid_argument("envelope address holds a line break");
    const std::string hostFolder = MessageHostPath(folder);
    platform::TryMakeFolderTree(hostFolder); // the file's creation reports a failure
    std::string base;
    std::string textPath;
    platform::TFileHandle handle = CreateDrawnFile(
        [&] {
            // The upper bound is 0FFFFFFE in hexadecimal, so a name has eight digits and begins
            // with 0. The exclusive creation of the text file reserves the base name for the pair.
            std::uniform_int_distribution<std::uint32_t> draw(0, 268435454u);
            char name[16];
            std::snprintf(name, sizeof name, "%08X", draw(Random()));
            base = name;
            return platform::JoinPath(hostFolder, base + ".TXT");
        },
        textPath);
    if (!handle.IsOpen())
        return {};
    try {
        WriteSpoolText(std::move(handle));
        const std::string envelope =
            GetAddressHost(recipient) + "\r\n" + m_sender + "\r\n" + recipient + "\r\n";
        // The envelope file holds three lines: the recipient's host, the sender and the recipient.
        // It is written atomically and only after the text is complete, so whoever finds it can
        // rely on the text being there.
        platform::WriteFileAtomic(platform::JoinPath(hostFolder, base + ".WRK"), envelope);
    } catch (...) {
        // If either file fails, the text file is removed again. The quiet form is used so that a
        // failing deletion does not replace the original error.
        platform::DeleteFileQuietly(textPath);
        throw;
    }
    return base;
}

std::string TMailMessage::SaveToPegasusFile(const std::string& folder) const {
    const std::string hostFolder = MessageHostPath(folder);
    platform::TryMakeFolderTree(hostFolder); // the file's creation reports a failure
    std::string path;
    platform::TFileHandle handle = CreateDrawnFile(
        [&] {
            char name[16];
            // The generator yields 32 bits, so the name has at most eight hexadecimal digits. It
            // is not padded, and a small draw gives a shorter name.
            std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(Random()()));
            return platform::JoinPath(hostFolder, std::string(name) + ".CNM");
        },
        path);
    if (!handle.IsOpen())
        return {};
    try {
        WriteSpoolText(std::move(handle));
    } catch (...) {
        // A partly written file must not stay under its final name, where it would look like a
        // finished message.
        platform::DeleteFileQuietly(path);
        throw;
    }
    return path;
}

} // namespace vorlix::storage
