// queuefile.h - the one door into the pending queue "mail\pending\" below the database
// directory, where every message that enters the server waits for the inbound router, and the
// one reader of the stored form's envelope.
//
// The stored form of a queued message (and of every message entry of a store) is
//     "FROM: " sender CR LF
//     "RCPT: " recipient CR LF            once per recipient
//     the message's lines, each CR LF
// and the envelope lines are written by this unit only.
//
// TQueueFileWriter is how every writer puts a message into the queue (SMTP sessions, the
// router's split parts and reports, generated mail, the collector): the file is created
// exclusively under a temporary name that the router never takes ("index~..."), written
// through a buffer, and on Commit flushed to disk, renamed without replacing anything to its
// queue name (a clash draws a new name), and the folder flushed; only then does the message
// exist for the router, whole, and only then does the caller answer for it. Discard (or the
// destructor of an uncommitted writer) removes the temporary file. Appending never throws: the
// first failure is kept and Commit reports it.
//
// The router wakes on the pending-mail event, which Commit sets.
#pragma once

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// The queue folder's store name.
inline constexpr const char* kPendingFolder = "mail\\pending\\";
// Queue files whose names begin with this (any letter case) are never taken as messages: the
// writers' temporary files.
inline constexpr const char* kPendingSkipPrefix = "index";

// The process's pending lock (recursive): the router's scan holds it.
platform::TCriticalSection& PendingLock();
// The pending-mail event (manual reset, initially not set).
platform::TEvent& PendingMailEvent();

// The queue file name a message name gets: file-safe and lower case; empty when the name
// cannot be one (a name the router would skip, or no single file name).
std::string PendingFileName(const std::string& messageName);

// ---- the envelope ----------------------------------------------------------------------------

// The envelope lines (without their CR LF).
std::string EnvelopeSenderLine(std::string_view sender);
std::string EnvelopeRecipientLine(std::string_view recipient);
// The text before the line's first ":" is the word ("FROM" or "RCPT"; letter case ignored).
bool IsEnvelopeLine(std::string_view line, std::string_view word);
bool IsEnvelopeSenderLine(std::string_view line);
bool IsEnvelopeRecipientLine(std::string_view line);
// The address of an envelope line: the text after its last ":" outside a domain literal,
// trimmed.
std::string EnvelopeAddress(std::string_view line);

// What the reader finds at the start of a stored form.
struct TStoredEnvelope {
    bool valid = false; // the first line is a "FROM:" line
    std::string sender;
    std::vector<std::string> recipients;
    // Where the message (the first line after the envelope) starts.
    std::int64_t messageStart = 0;
    // The message's size as it goes on the wire: the bytes from messageStart to the end, plus
    // the CR LF that ends an unended last line.
    std::int64_t messageSize = 0;
};

// Reads the envelope of the stored form in the stream (from its start). A file that does not
// begin with a "FROM:" line has no envelope: the message is the whole file.
TStoredEnvelope ReadStoredEnvelope(platform::TStream& stream);

// ---- the writer ------------------------------------------------------------------------------

class TQueueFileWriter {
public:
    TQueueFileWriter();
    ~TQueueFileWriter();
    TQueueFileWriter(TQueueFileWriter&& other) noexcept;
    TQueueFileWriter& operator=(TQueueFileWriter&& other) noexcept;
    TQueueFileWriter(const TQueueFileWriter&) = delete;
    TQueueFileWriter& operator=(const TQueueFileWriter&) = delete;

    // Creates the temporary file; the message will be queued as PendingFileName(name) (a new
    // name is drawn when that is empty or taken). Throws std::system_error when it cannot be
    // made (the folder is made when missing). Another folder of the database (lost+found)
    // takes a file written the same way.
    void Create(const std::string& name, const std::string& folder = kPendingFolder);
    bool IsOpen() const { return m_handle.IsOpen(); }

    void AppendSender(std::string_view sender) { AppendLine(EnvelopeSenderLine(sender)); }
    void AppendRecipient(std::string_view recipient) {
        AppendLine(EnvelopeRecipientLine(recipient));
    }
    // A line of the message; the writer adds CR LF.
    void AppendLine(std::string_view line);
    // Bytes as they stand.
    void AppendText(std::string_view text);
    // A write-only stream onto the file, for writers that produce a whole stored form (its
    // writes go through the same buffer; its position counts the bytes written).
    platform::TStream& Stream();
    // The bytes written so far.
    std::int64_t Size() const { return m_size; }
    // The first failure (an errno), 0 while none.
    int Error() const { return m_error; }

    // Puts the message into the queue (see above) and returns its queue name; with wake the
    // pending-mail event is set. Throws std::system_error (the first failure) and removes the
    // temporary file when it cannot.
    std::string Commit(bool wake = true);
    // The first half of Commit, for writers that queue several files as one unit: writes the
    // buffer, flushes the file to disk and closes it, still under its temporary name. Throws
    // std::system_error (the first failure) and removes the temporary file when it cannot.
    // Commit then only puts it into place.
    void Prepare();
    // Removes the temporary file; nothing is queued.
    void Discard() noexcept;

private:
    class TWriteStream;
    void Flush();
    void Fail(int error);

    platform::TFileHandle m_handle;
    std::string m_folder;
    std::string m_tempPath;
    std::string m_name;
    std::string m_buffer;
    std::int64_t m_size = 0;
    int m_error = 0;
    bool m_prepared = false; // flushed and closed by Prepare
    std::unique_ptr<TWriteStream> m_stream;
};

// Tests: asked before every create, write and flush of a queue file; a non-zero errno makes
// that operation fail with it. An empty function removes the fault.
void SetQueueFileFaultForTest(std::function<int()> fault);

} // namespace vorlix::storage
