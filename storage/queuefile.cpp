// queuefile.cpp - the pending queue's writer, the envelope lines and their reader.
#include "storage/queuefile.h"

#include "platform/errors.h"
#include "storage/afs.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace vorlix::storage {

namespace {

// Bounds each retry loop over names: drawing a usable one, creating the temporary file and
// renaming it into place.
constexpr int kNameAttempts = 100;
constexpr std::size_t kWriteBufferFlush = 64 * 1024;
constexpr std::size_t kEnvelopeReadBlock = 8192;

struct TPendingState {
    platform::TCriticalSection lock;
    platform::TEvent event{true, false};
};

// A function-local static is built on first use, and the language makes that first call
// thread-safe, so the lock and the event exist whenever another static object asks for them.
TPendingState& State() {
    static TPendingState state;
    return state;
}

// Numbers the temporary files of this process; together with the process id it keeps writers in
// different threads and processes from choosing the same name.
std::atomic<std::uint64_t> g_tempCounter{0};

std::mutex g_faultLock;
std::function<int()> g_fault;

// Gives the error number to simulate, or 0 for none. The hook runs with g_faultLock held, so it
// must not call SetQueueFileFaultForTest itself.
int QueueFault() {
    std::lock_guard guard(g_faultLock);
    return g_fault ? g_fault() : 0;
}

// Checks only that the name is usable, not that it is free; the rename in Commit finds a clash.
std::string DrawPendingName() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = PendingFileName(MessageConfig().MakeUniqueId());
        if (!name.empty())
            return name;
    }
    throw std::runtime_error("no usable name for a pending queue file");
}

} // namespace

platform::TCriticalSection& PendingLock() {
    return State().lock;
}

platform::TEvent& PendingMailEvent() {
    return State().event;
}

// Returns an empty string for an unusable name, which Commit takes as the order to draw one.
std::string PendingFileName(const std::string& messageName) {
    std::string name = LowerCase(SafeFileName(messageName));
    // The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative
    // and so as control characters.
    for (char& c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 32 || c == 0x7F)
            c = '_';
    // A name the router would never take, or one that is no single file name, is not used.
    if (!platform::IsSafeNameComponent(name) || platform::StartsText(name, kPendingSkipPrefix))
        return {};
    return name;
}

void SetQueueFileFaultForTest(std::function<int()> fault) {
    std::lock_guard guard(g_faultLock);
    g_fault = std::move(fault);
}

// ---- the envelope ----------------------------------------------------------------------------

std::string EnvelopeSenderLine(std::string_view sender) {
    return "FROM: " + std::string(sender);
}

std::string EnvelopeRecipientLine(std::string_view recipient) {
    return "RCPT: " + std::string(recipient);
}

// Compares everything before the first colon, ignoring case: "rcpt:x" is a recipient line, "RCPT
// :x" is not because of the blank.
bool IsEnvelopeLine(std::string_view line, std::string_view word) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && platform::SameText(line.substr(0, colon), word);
}

bool IsEnvelopeSenderLine(std::string_view line) {
    return IsEnvelopeLine(line, "FROM");
}

bool IsEnvelopeRecipientLine(std::string_view line) {
    return IsEnvelopeLine(line, "RCPT");
}

std::string EnvelopeAddress(std::string_view line) {
    // The colons of a domain literal ("[IPv6:::1]") belong to the address.
    const std::size_t colon = FindColonOutsideLiterals(line, true);
    // Without a separating colon the whole line is taken as the address.
    return Trim(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

// Reads block by block and takes one sender line, then recipient lines, until a line is neither.
// For "FROM: a", "RCPT: b", an empty line and "Hi", each with CR LF, messageStart is 9 + 9 = 18
// and messageSize 24 - 18 = 6.
TStoredEnvelope ReadStoredEnvelope(platform::TStream& stream) {
    TStoredEnvelope envelope;
    const std::int64_t size = std::max<std::int64_t>(stream.Size(), 0);
    stream.SetPosition(0);
    std::string buffer;
    std::size_t position = 0;
    bool atEnd = false;
    std::int64_t start = 0;
    for (;;) {
        // valid turns true with the sender line, so a second "FROM" line ends the envelope instead
        // of replacing the sender.
        const bool first = !envelope.valid;
        const std::size_t lineEnd = buffer.find("\r\n", position);
        // This view points into buffer and is void once the buffer is erased or resized below, so
        // each round takes it anew.
        const std::string_view rest = std::string_view(buffer).substr(position);
        if (lineEnd == std::string::npos) {
            // Only a line's first characters decide: read on until they are there.
            const std::size_t colon = rest.find(':');
            // Both words have four letters: up to four characters without a colon may still grow
            // into an envelope line, five cannot. This keeps a long first body line from being
            // read whole.
            if (colon == std::string_view::npos && !atEnd && rest.size() <= 4) {
                // fall through to reading more
            } else if (colon != std::string_view::npos || rest.size() > 4) {
                const bool envelopeLine =
                    first ? IsEnvelopeSenderLine(rest) : IsEnvelopeRecipientLine(rest);
                if (!envelopeLine)
                    break;
                if (atEnd) {
                    // An unended last line belongs to the envelope.
                    if (first)
                        envelope.sender = EnvelopeAddress(rest);
                    else
                        envelope.recipients.push_back(EnvelopeAddress(rest));
                    envelope.valid = true;
                    // Nothing follows an unended last line, so the message text is 0 bytes long
                    // and the tail check is skipped.
                    start = size;
                    break;
                }
            } else {
                break; // at the end with no line left
            }
            // Drops the lines already taken, so the buffer holds just the unfinished line plus the
            // next block.
            buffer.erase(0, position);
            position = 0;
            const std::size_t old = buffer.size();
            buffer.resize(old + kEnvelopeReadBlock);
            const std::int64_t got =
                stream.Read(buffer.data() + old, static_cast<std::int64_t>(kEnvelopeReadBlock));
            buffer.resize(old + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
            // A read of nothing marks the end, but the loop runs once more to judge what is left
            // in the buffer.
            atEnd = got <= 0;
            continue;
        }
        const std::string_view line = rest.substr(0, lineEnd - position);
        if (first ? !IsEnvelopeSenderLine(line) : !IsEnvelopeRecipientLine(line))
            break;
        if (first)
            envelope.sender = EnvelopeAddress(line);
        else
            envelope.recipients.push_back(EnvelopeAddress(line));
        envelope.valid = true;
        start += static_cast<std::int64_t>(line.size()) + 2;
        position = lineEnd + 2;
    }
    // Without a sender line start is still 0 and valid false, so the whole stream counts as
    // message text.
    envelope.messageStart = start;
    const std::int64_t text = size - start;
    if (text <= 0)
        return envelope;
    bool endsWithLineEnd = false;
    if (text >= 2) {
        char tail[2] = {};
        stream.SetPosition(size - 2);
        // A read may deliver fewer bytes than asked, so it is repeated until both are there or
        // nothing more comes; n starts at 1 only to enter the loop.
        std::int64_t got = 0;
        for (std::int64_t n = 1; got < 2 && n > 0; got += n)
            n = std::max<std::int64_t>(stream.Read(tail + got, 2 - got), 0);
        endsWithLineEnd = got == 2 && tail[0] == '\r' && tail[1] == '\n';
    }
    // Counts the text as if its last line were ended: 10 bytes without a final CR LF give 12.
    envelope.messageSize = text + (endsWithLineEnd ? 0 : 2);
    return envelope;
}

// ---- the writer ------------------------------------------------------------------------------

class TQueueFileWriter::TWriteStream : public platform::TStream {
public:
    // Lets code that writes to a stream fill the queue file. It is append-only: Seek ignores its
    // arguments and reports the end, and Read delivers nothing.
    explicit TWriteStream(TQueueFileWriter& writer) : m_writer(writer) {}
    void SetSize(std::int64_t) override { throw platform::EWriteError(); }
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (count <= 0)
            return 0;
        m_writer.AppendText(
            std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count)));
        // AppendText only records an error; here it becomes an exception, so a message being saved
        // stops at once. Text still in the buffer has not met the disk yet, so its error can
        // surface in a later Write or in Commit.
        if (m_writer.Error() != 0)
            platform::ThrowSystemError("write", m_writer.m_tempPath, m_writer.Error());
        return count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return m_writer.Size(); }
    std::int64_t Size() override { return m_writer.Size(); }

private:
    TQueueFileWriter& m_writer;
};

TQueueFileWriter::TQueueFileWriter() = default;

// Removes the temporary file of a writer that was never committed; after a successful Commit the
// temporary path is empty and the queued file stays.
TQueueFileWriter::~TQueueFileWriter() {
    Discard();
}

TQueueFileWriter::TQueueFileWriter(TQueueFileWriter&& other) noexcept {
    *this = std::move(other);
}

// The stream refers to its own writer, so neither side keeps one and Stream() makes a new one; a
// reference obtained before the move is void. The source's temporary path is cleared explicitly,
// or its destructor could delete the file that now belongs here.
TQueueFileWriter& TQueueFileWriter::operator=(TQueueFileWriter&& other) noexcept {
    if (this != &other) {
        Discard();
        m_handle = std::move(other.m_handle);
        m_folder = std::move(other.m_folder);
        m_tempPath = std::move(other.m_tempPath);
        m_name = std::move(other.m_name);
        m_buffer = std::move(other.m_buffer);
        m_size = other.m_size;
        m_error = other.m_error;
        m_prepared = other.m_prepared;
        m_stream.reset();
        other.m_tempPath.clear();
        other.m_stream.reset();
    }
    return *this;
}

// Opens a temporary file in the target folder itself, under the prefix the router skips, so a
// half-written message is not picked up and Commit needs only a rename. Errors are thrown here,
// while the append methods record them.
void TQueueFileWriter::Create(const std::string& name, const std::string& folder) {
    TAFSDatabase* database = MessageDatabase();
    if (!database)
        throw std::system_error(ENOENT, std::generic_category(), "no message database is open");
    Discard();
    m_folder = database->HostPath(folder);
    m_name = PendingFileName(name);
    m_buffer.clear();
    m_size = 0;
    m_error = 0;
    m_prepared = false;
    bool folderMade = false;
    for (int attempt = 0;; ++attempt) {
        const std::string path = platform::JoinPath(
            m_folder, std::string(kPendingSkipPrefix) + "~" + std::to_string(::getpid()) + "~" +
                          std::to_string(g_tempCounter.fetch_add(1)) + ".tmp");
        try {
            if (const int fault = QueueFault())
                platform::ThrowSystemError("open", path, fault);
            m_handle = platform::CreateFileExclusive(path);
            m_tempPath = path;
            return;
        } catch (const std::system_error& e) {
            // A missing folder is made once; if the file still cannot be created for that reason,
            // the error goes to the caller.
            if (e.code() == std::errc::no_such_file_or_directory && !folderMade) {
                folderMade = true;
                platform::MakeFolderTree(m_folder);
                continue;
            }
            if (e.code() != std::errc::file_exists || attempt + 1 >= kNameAttempts)
                throw;
        }
    }
}

// The first error is kept, since later ones are mostly its consequences. Zero becomes EIO because
// m_error == 0 means no failure.
void TQueueFileWriter::Fail(int error) {
    if (m_error == 0)
        m_error = error != 0 ? error : EIO;
    m_buffer.clear();
}

// Does not throw on a write error but records it through Fail; Prepare and Commit report it.
void TQueueFileWriter::Flush() {
    if (m_error != 0 || m_buffer.empty())
        return;
    try {
        if (const int fault = QueueFault())
            platform::ThrowSystemError("write", m_tempPath, fault);
        platform::WriteAll(m_handle.Fd(), m_buffer, m_tempPath);
        m_buffer.clear();
    } catch (const std::system_error& e) {
        Fail(e.code().value());
    }
}

void TQueueFileWriter::AppendLine(std::string_view line) {
    AppendText(line);
    AppendText("\r\n");
}

// After an error further text is dropped silently. Appending after Prepare records EBADF, because
// the handle is closed by then.
void TQueueFileWriter::AppendText(std::string_view text) {
    if (m_error != 0)
        return;
    if (!m_handle.IsOpen()) {
        Fail(EBADF);
        return;
    }
    m_buffer.append(text);
    // Counts text still in the buffer too, so Size() tells what was accepted, not what has reached
    // the disk.
    m_size += static_cast<std::int64_t>(text.size());
    if (m_buffer.size() >= kWriteBufferFlush)
        Flush();
}

platform::TStream& TQueueFileWriter::Stream() {
    if (!m_stream)
        m_stream = std::make_unique<TWriteStream>(*this);
    return *m_stream;
}

// Does the slow, failure-prone part ahead of Commit: the content is flushed to disk and the file
// closed, but it keeps its temporary name. On failure the file is removed and the error thrown.
void TQueueFileWriter::Prepare() {
    if (!m_handle.IsOpen() && m_error == 0)
        Fail(EBADF);
    Flush();
    if (m_error == 0) {
        try {
            if (const int fault = QueueFault())
                platform::ThrowSystemError("fsync", m_tempPath, fault);
            platform::FlushFile(m_handle.Fd(), m_tempPath);
            m_handle.Close();
            m_prepared = true;
        } catch (const std::system_error& e) {
            Fail(e.code().value());
        }
    }
    if (m_error != 0) {
        // Error and path are copied first because Discard clears the path.
        const int error = m_error;
        const std::string path = m_tempPath;
        Discard();
        platform::ThrowSystemError("queue", path, error);
    }
}

// The order matters: content to disk, close, rename, folder to disk, then wake. A file thus
// appears under its final name only when its content is complete and flushed, and the router is
// woken only for a durable entry.
std::string TQueueFileWriter::Commit(bool wake) {
    if (!m_prepared && !m_handle.IsOpen() && m_error == 0)
        Fail(EBADF);
    Flush();
    if (m_error == 0) {
        try {
            if (!m_prepared) {
                if (const int fault = QueueFault())
                    platform::ThrowSystemError("fsync", m_tempPath, fault);
                platform::FlushFile(m_handle.Fd(), m_tempPath);
                m_handle.Close();
            }
            // Into place without replacing anything: a clash draws a new name.
            if (m_name.empty())
                m_name = DrawPendingName();
            for (int attempt = 0;; ++attempt) {
                try {
                    platform::RenameNoReplace(m_tempPath, platform::JoinPath(m_folder, m_name),
                                              false);
                    break;
                } catch (const std::system_error& e) {
                    // Only a taken name is tried again; any other error goes to the outer handler,
                    // which records it for the common exit below.
                    if (e.code() != std::errc::file_exists || attempt + 1 >= kNameAttempts)
                        throw;
                }
                m_name = DrawPendingName();
            }
            // The temporary name is gone after the rename; the empty path also tells the error
            // exit to report the final name.
            m_tempPath.clear();
            try {
                platform::SyncFolder(m_folder);
            } catch (...) {
                // Not durable, so not accepted: the file goes again (a router that took it
                // meanwhile delivers a copy the sender will send again).
                platform::DeleteFileQuietly(platform::JoinPath(m_folder, m_name));
                throw;
            }
        } catch (const std::system_error& e) {
            Fail(e.code().value());
        }
    }
    if (m_error != 0) {
        const int error = m_error;
        const std::string path =
            m_tempPath.empty() ? platform::JoinPath(m_folder, m_name) : m_tempPath;
        Discard();
        platform::ThrowSystemError("queue", path, error);
    }
    // With wake false the file is queued all the same, but setting the event is left to the
    // caller.
    if (wake)
        PendingMailEvent().Set();
    return m_name;
}

// Can be called repeatedly and in any state. It leaves m_error alone, so a failed writer keeps
// failing until Create resets it.
void TQueueFileWriter::Discard() noexcept {
    m_stream.reset();
    m_handle.Close();
    if (!m_tempPath.empty())
        platform::DeleteFileQuietly(m_tempPath);
    m_tempPath.clear();
    m_buffer.clear();
    m_prepared = false;
}

} // namespace vorlix::storage
