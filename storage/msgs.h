// msgs.h - TMailMessage, the one in-memory form of a mail message or news article: an
// envelope (a sender and a list of recipients) plus the header lines and the body lines. Its
// stored form, the layout of every pending-queue file and every message entry of a store, is
//     "FROM: " sender CR LF
//     "RCPT: " recipient CR LF            once per recipient
//     header lines, each CR LF
//     body lines, each CR LF              the first is the empty line that ends the header
// and nothing after the last CR LF: no terminating dot, no dot-stuffing, no length limit.
// Only the pair CR LF ends a line; a lone CR or LF is part of its line.
//
// A loaded message refers into one load buffer it owns (no copy per line); a body over
// 80,000 bytes on disk, or over 10,000 lines or 80,000 bytes built in memory, lives in a
// temporary file (TMessageStringListFile) read forward, so large messages cost little memory.
//
// Writers refuse an envelope address holding CR or LF (std::invalid_argument), and keep the
// envelope closed: when the first line after the recipients would read back as a "RCPT"
// line, a trace header line is written before it. A failed or short write raises, so the
// caller can answer with a temporary error and remove the partial file.
//
// A message belongs to one thread at a time; nothing in it is locked.
#pragma once

#include "platform/stream.h"
#include "platform/stringlist.h"
#include "storage/msglines.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {
class TFileHandle;
}

namespace vorlix::storage {

class TAFSDirectory;
class TAFSFile;

// The header line written before a first header line that would read back as a recipient.
inline constexpr const char* kEnvelopeTraceLine = "X-Ostrel-Envelope: end";

class TMailMessage {
public:
    // Bodies larger than this on disk are kept in a file when loaded.
    static constexpr std::int64_t kLargeFileSize = 80000;
    // Bytes read for a large file's envelope, header and first body lines.
    static constexpr std::int64_t kLargeReadSize = 65535;
    // Bytes read for a header-only load.
    static constexpr std::int64_t kHeaderReadSize = 4096;
    // A body built in memory moves to a file above these.
    static constexpr int kMaxMemoryLines = 10000;
    static constexpr std::int64_t kMaxMemoryBytes = 80000;

    // An empty message in header mode with a fresh unique name.
    TMailMessage();
    ~TMailMessage();
    TMailMessage(const TMailMessage&) = delete;
    TMailMessage& operator=(const TMailMessage&) = delete;

    // ---- constructors (each gives the new message a fresh unique name) ----
    // Sender, recipients, header and body copied; a file-kept body is copied file to file.
    static std::unique_ptr<TMailMessage> CreateCopy(const TMailMessage& source);
    // Sender, recipients and header copied; empty body.
    static std::unique_ptr<TMailMessage> CreateHeaderCopy(const TMailMessage& source);
    // A copy in which a non-empty sender replaces the sender and a non-empty recipient the
    // whole recipient list.
    static std::unique_ptr<TMailMessage> CreateReaddressed(const std::string& sender,
                                                           const std::string& recipient,
                                                           const TMailMessage& source);
    // Parsed from the stored form in a store entry / a plain stream (read from its start).
    // Without wholeBody only the envelope and header are read (at most 4,096 bytes).
    static std::unique_ptr<TMailMessage> CreateFromFile(TAFSFile& file, bool wholeBody);
    static std::unique_ptr<TMailMessage> CreateFromFileStream(platform::TStream& stream,
                                                              bool wholeBody);
    // Opens the entry read-only, parses it and closes it; an entry that cannot be opened
    // leaves an empty message.
    static std::unique_ptr<TMailMessage> CreateFromDirectory(TAFSDirectory& store, bool wholeBody,
                                                             const std::string& name);

    // ---- envelope and lines ----
    const std::string& GetSender() const { return m_sender; }
    void SetSender(std::string sender) { m_sender = std::move(sender); }
    void AddRecipient(const std::string& address);
    // The recipient list itself (callers may change it). Lines compare exactly (IndexOf).
    platform::TStringList& GetRecipients() { return m_recipients; }
    const platform::TStringList& GetRecipients() const { return m_recipients; }
    TMessageStringList& GetHeaderLines() { return *m_header; }
    const TMessageStringList& GetHeaderLines() const { return *m_header; }
    // The body: the file-kept body when the body lives in a file.
    platform::TStrings& GetBodyLines();
    const platform::TStrings& GetBodyLines() const;
    // The body lines held in memory (for a file-kept body: those read or added before the
    // move).
    const TMessageStringList& GetMemoryBodyLines() const { return *m_body; }
    bool IsBodyInFile() const { return m_bodyInFile; }
    bool InHeaderMode() const { return m_headerMode; }
    void SetHeaderMode(bool on) { m_headerMode = on; }

    // Appends a line of message text: in header mode a line that is empty after trimming
    // blanks ends the header and opens the body; later lines go to the body.
    void AddLine(const std::string& line);
    int GetLineCount() const;
    // Line index of the whole message (header first); empty when out of range.
    std::string GetLine(int index) const;
    // Appends all lines, header first.
    void GetLines(platform::TStrings& lines) const;

    // Saves copies of sender, recipients and header on their stacks / restores them.
    void PushEnvelope();
    void PopEnvelope();

    // ---- header queries ----
    bool IsHighPriority() const;
    // The first address of Reply-To, else From, else Sender, else the envelope sender.
    std::string GetReplyAddress() const;
    void GetToCcAddresses(platform::TStrings& list) const;
    void GetSenderAddresses(platform::TStrings& list) const;
    // The newsgroups of the Newsgroups field that the configuration has, sorted, unique.
    void GetLocalNewsgroups(platform::TStringList& list) const;
    // An address of the To field is the mailbox's name or one of its extra addresses.
    bool IsAddressedTo(const std::string& mailboxName) const;
    int GetHopCount() const;
    int GetMessageClass() const;
    // Sets "X-Ostrel-MessageClass: %d; %s" (after the last "X" header line); 0 deletes it.
    void SetMessageClass(int messageClass);

    // ---- derived texts ----
    // "From|To|Subject|[+]class" for a store index.
    std::string GetIndexDescription() const;
    std::string GetLogText() const;
    std::string GetOverviewLine() const;
    // Length of the stored form plus one (what POP3 and the overview report as the size).
    std::int64_t GetStoredSize() const;
    static std::string MakeMessageName();
    // Adds Message-ID, Lines and Date when missing; takes the name from the Message-ID
    // (MessageIdEntryName).
    void CompleteHeaders();
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // Whether the message passes a filter string (see msgclass.h).
    bool MatchesFilter(const std::string& filter) const;

    // ---- writing ----
    // Write the stored form at the file's position. Null: nothing is written and the attempt
    // is logged. A failing write raises.
    void SaveToFile(TAFSFile* file) const;
    void SaveToFileStream(platform::TStream* stream) const;
    // The stored form as one text (small messages, tests).
    std::string StoredText() const;
    // The size and a 64-bit hash of the stored form, without keeping it in memory.
    struct TDigest {
        std::int64_t size = 0;
        std::uint64_t hash = 0;
        bool operator==(const TDigest&) const = default;
    };
    TDigest StoredDigest() const;
    // The same of the bytes of a stream, read from its start.
    static TDigest DigestOfStream(platform::TStream& stream);
    // Stores the message as a new entry named after it in the store (volume or folder store)
    // with its index description. False when the store or the entry could not be made
    // (nothing written); a failing write raises and leaves no entry. On a name clash with an
    // existing entry a new name is drawn (the message takes it).
    bool SaveToStore(const std::string& storePath, bool volume);

    // ---- other formats and the spool gateway ----
    // Paths are system paths below the database directory or host paths (MessageHostPath);
    // with TMessagePath::Host a path is read as it stands, letter case kept: the spool
    // gateway reads files that another program named.
    enum class TMessagePath { System, Host };
    // Adds the lines of a text file (each cut to 1,000 characters); a file whose first line
    // holds no ":" gets a header first. A read error is logged and ends the reading; the
    // result then is false (the lines read so far stay added), so that a caller never takes
    // half a file for the whole.
    bool LoadFromTextFile(const std::string& path, TMessagePath form = TMessagePath::System);
    // Reads a Pegasus spool file (sender, "T", "C", "B" recipient lines, the message) and,
    // unless told to keep it, deletes it. False (nothing read) when it does not exist; an I/O
    // error is raised. A caller that must not lose the message keeps the file and deletes it
    // once the message is safe.
    enum class TPegasusFile { Delete, Keep };
    bool LoadFromPegasusFile(const std::string& path, TPegasusFile after = TPegasusFile::Delete,
                             TMessagePath form = TMessagePath::System);
    // Appends "From " sender, the lines and two empty lines to a KA9Q mailbox file. Nothing
    // when it cannot be opened.
    void AppendToKA9QMailbox(const std::string& path) const;
    // Writes "XXXXXXXX.TXT" (the lines, "From " lines quoted with ">") and its envelope
    // "XXXXXXXX.WRK" (host, sender, recipient) into the folder; the base name of the pair.
    std::string SaveToKA9QQueue(const std::string& folder, const std::string& recipient) const;
    // Writes "%X.CNM" (the lines, "From " lines quoted) into the folder; its path.
    std::string SaveToPegasusFile(const std::string& folder) const;

private:
    struct TParser;
    void ParseStoredForm(platform::TStream& stream, bool wholeBody, const std::string& fileName);
    void MoveBodyToFile();
    void WriteStoredForm(platform::TStream& stream) const;
    // Calls emit for every line (header, then body) without copying.
    template <typename F> void ForEachLine(F&& emit) const;
    // Writes the lines into a new spool file, each "From " line quoted with ">", and closes it.
    void WriteSpoolText(platform::TFileHandle handle) const;

    std::string m_sender;
    platform::TStringList m_recipients;
    std::unique_ptr<TMessageStringList> m_header;
    std::unique_ptr<TMessageStringList> m_body;
    std::unique_ptr<TMessageStringListFile> m_largeBody;
    bool m_bodyInFile = false;
    std::int64_t m_memoryBodyBytes = 0;
    std::vector<std::string> m_savedSenders;
    std::vector<std::unique_ptr<platform::TStringList>> m_savedRecipients;
    std::vector<std::unique_ptr<TMessageStringList>> m_savedHeaders;
    std::string m_name;
    std::string m_loadBuffer;
    std::int64_t m_loadSize = 0;
    bool m_headerMode = true;
};

// Creates a new entry in the store, exclusively (TAFSDirectory::CreateNewFile), under a name
// that no entry has yet (nor, in a folder store, a file): on a clash name takes the next name
// drawn by nextName (default: a new unique message name) and the creation is tried again.
// Null when the entry could not be made.
TAFSFile* CreateStoreEntry(TAFSDirectory& store, std::string& name, const std::string& description,
                           std::int32_t attribute,
                           const std::function<std::string()>& nextName = {});
// The store entry name of an article or message named by its Message-ID (angle brackets
// optional): the identifier inside "<" and ">", cut to 79 characters, with "/" and "%" made
// "." and "\" and control characters made "_"; an identifier that leaves no safe file-name
// component ("", "..", "C:x") gets the fixed name "~" and a hash of it. Every writer and reader
// of article entries names them through this one mapping, so an identifier is found again
// under the name it was stored under, and stored once.
std::string MessageIdEntryName(std::string_view messageId);

// Closes an entry whose writing failed without keeping anything of it.
void DropStoreEntry(TAFSDirectory& store, TAFSFile* file);

// The parsed message of a store entry, or null when the entry cannot be opened.
std::unique_ptr<TMailMessage> LoadMessageFromDirectory(TAFSDirectory& store,
                                                       const std::string& name, bool wholeBody);

// The host path of a path given to the message's file routines: a system path below the
// database directory maps onto the host (in lower case), anything else keeps its text with
// "\" turned into "/". Throws std::invalid_argument for a path that climbs out of the root.
std::string MessageHostPath(const std::string& path);

} // namespace vorlix::storage
