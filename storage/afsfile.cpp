/*
 * Moves the bytes of one stored entry between a caller and a host file, turning entry positions
 * into file offsets by adding m_baseOffset. The constructor settles the kind of access, the base
 * and the starting size, and the other methods build on these. Write gathers adjoining bytes in
 * m_writeBuffer; FlushWriteBuffer sends them out when the buffer fills, when a write starts
 * elsewhere, before data is read and in Complete. A failed read, write or flush sets m_failed,
 * which makes Complete drop a whole file instead of renaming it. Complete comes last, since it
 * closes the handle.
 */
#include "storage/afsfile.h"
#include "storage/afs.h"

#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vorlix::storage {

namespace {

constexpr int32_t kMaxSize = std::numeric_limits<int32_t>::max();
constexpr size_t kWriteBufferLimit = 64 * 1024;
constexpr int32_t kReadAhead = 64 * 1024;

// Tells a path that is not there from other open failures, such as denied access, which making
// folders would not cure.
bool IsMissingPath(const std::system_error& e) {
    return e.code() == std::errc::no_such_file_or_directory ||
           e.code() == std::errc::not_a_directory;
}

// Asks the open descriptor, not the path, so the length belongs to the file actually held.
std::int64_t CurrentLength(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        platform::ThrowSystemError("fstat", path);
    return st.st_size;
}

} // namespace

TAFSFile::TAFSFile(const std::string& hostPath, std::string storePath, std::string entryName,
                   int32_t length, int32_t baseOffset, bool readOnly, bool newEntry,
                   int32_t entryNumber, std::int64_t minimumBase)
    : m_hostPath(hostPath), m_storePath(std::move(storePath)), m_entryName(std::move(entryName)),
      m_newEntry(newEntry), m_entryNumber(entryNumber) {
    using namespace platform;
    std::int64_t fileLength = 0;
    // Tested first, so a read-only file with length 0 and base offset 0 is a view of the existing
    // file, not a new one.
    if (readOnly) {
        m_kind = TWriteKind::ReadOnly;
        m_handle = OpenFile(hostPath, fmOpenRead | fmShareDenyNone);
        fileLength = CurrentLength(m_handle.Fd(), hostPath);
    } else if (length == 0 && baseOffset == 0) {
        m_kind = TWriteKind::WholeFile;
        try {
            m_whole = std::make_unique<TAtomicFile>(hostPath);
        } catch (const std::system_error& e) {
            if (!IsMissingPath(e))
                throw;
            MakeFolderTree(ParentFolder(hostPath));
            m_whole = std::make_unique<TAtomicFile>(hostPath);
        }
        fileLength = 0;
    } else {
        m_kind = TWriteKind::Slice;
        const unsigned openMode = fmOpenReadWrite | fmShareDenyWrite;
        // Opened first: the volume is there for every entry but a store's first.
        try {
            m_handle = OpenFile(hostPath, openMode);
        } catch (const std::system_error& e) {
            if (!IsMissingPath(e))
                throw;
            // Creation is exclusive. When another writer makes the volume between the failed open
            // and this call, file_exists comes back and the volume is opened as an existing one,
            // keeping its content.
            auto create = [&] {
                try {
                    return OpenFile(hostPath, fmCreateNew | fmShareDenyWrite);
                } catch (const std::system_error& e) {
                    if (e.code() != std::errc::file_exists)
                        throw;
                    return OpenFile(hostPath, openMode);
                }
            };
            try {
                m_handle = create();
            } catch (const std::system_error& e) {
                if (!IsMissingPath(e))
                    throw;
                MakeFolderTree(ParentFolder(hostPath));
                m_handle = create();
            }
        }
        fileLength = CurrentLength(m_handle.Fd(), hostPath);
    }

    std::int64_t base = baseOffset;
    // In a volume of 1000 bytes a new slice starts at 1200 when minimumBase is 1200, and at 1000
    // when it is 800.
    if (baseOffset == -1)
        base = std::max(fileLength, minimumBase);
    if (base < 0 || base > kMaxSize)
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                CallText("open", hostPath) + ": the volume has reached 2 GB");
    m_baseOffset = static_cast<int32_t>(base);
    // A negative length marks a slice that starts empty and grows as Write extends it. For a whole
    // file fileLength was set to 0 above, so it starts empty too.
    if (length > 0)
        m_size = length;
    else if (length < 0)
        m_size = 0;
    else
        m_size = static_cast<int32_t>(std::clamp<std::int64_t>(fileLength, 0, kMaxSize));
}

TAFSFile::~TAFSFile() {
    // An exception leaving a destructor would end the program.
    try {
        Complete();
    } catch (...) {
        // Completion failures reach the store through Complete(); a file that is merely
        // dropped has nobody left to tell.
    }
}

// m_whole exists only while a whole file is being written; windows and slices use m_handle.
int TAFSFile::Fd() const {
    return m_whole ? m_whole->Fd() : m_handle.Fd();
}

void TAFSFile::SetSize(std::int64_t) {}

// The offset counts from the start of the host file, so callers add m_baseOffset first.
std::int64_t TAFSFile::ReadAt(std::int64_t where, char* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    try {
        return static_cast<std::int64_t>(
            platform::ReadAllAt(Fd(), buffer, static_cast<std::size_t>(count), where, m_hostPath));
    } catch (const std::system_error&) {
        m_failed = true;
        throw;
    }
}

std::int64_t TAFSFile::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || m_position >= m_size)
        return 0;
    // Bytes still waiting in the write buffer must be in the file before it is read, or the read
    // would miss them.
    FlushWriteBuffer();
    count = std::min<std::int64_t>(count, m_size - m_position);
    char* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    // Small reads of a read-only window are served from a buffer of up to 64 KB that starts at the
    // position of the read that missed it. Larger reads go straight to the caller's memory.
    if (m_kind == TWriteKind::ReadOnly && count < kReadAhead) {
        int32_t bufferEnd = m_readStart + static_cast<int32_t>(m_readBuffer.size());
        if (m_position < m_readStart || m_position >= bufferEnd) {
            int32_t want = std::min<int32_t>(kReadAhead, m_size - m_position);
            m_readBuffer.resize(static_cast<size_t>(want));
            std::int64_t got =
                ReadAt(std::int64_t(m_baseOffset) + m_position, m_readBuffer.data(), want);
            m_readBuffer.resize(static_cast<size_t>(got));
            m_readStart = m_position;
            bufferEnd = m_readStart + static_cast<int32_t>(got);
        }
        // A read can return less than asked although more remains. With positions 0 to 65535
        // buffered, 1000 bytes asked at 65000 give 536, and the next call refills the buffer.
        std::int64_t take = std::min<std::int64_t>(count, bufferEnd - m_position);
        if (take > 0) {
            std::memcpy(out, m_readBuffer.data() + (m_position - m_readStart),
                        static_cast<size_t>(take));
            done = take;
        }
    } else {
        done = ReadAt(std::int64_t(m_baseOffset) + m_position, out, count);
    }
    m_position += static_cast<int32_t>(done);
    return done;
}

std::int64_t TAFSFile::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || m_kind == TWriteKind::ReadOnly)
        return 0;
    // The limit applies to the offset in the host file, not to the entry's size: with base
    // 2000000000 and position 100000000, 47483647 more bytes fit. Checking before buffering leaves
    // position and size unchanged on failure.
    if (std::int64_t(m_baseOffset) + m_position + count > kMaxSize) {
        m_failed = true;
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                platform::CallText("write", m_hostPath) +
                                    ": an entry cannot reach past 2 GB");
    }
    // The buffer holds one unbroken run. If it covers 100 to 149 and a Seek has moved to 120, the
    // old run is written out before a new one starts at 120.
    if (!m_writeBuffer.empty() &&
        m_writeStart + static_cast<int32_t>(m_writeBuffer.size()) != m_position)
        FlushWriteBuffer();
    if (m_writeBuffer.empty())
        m_writeStart = m_position;
    m_writeBuffer.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    m_position += static_cast<int32_t>(count);
    if (m_position > m_size)
        m_size = m_position;
    if (m_writeBuffer.size() >= kWriteBufferLimit)
        FlushWriteBuffer();
    return count;
}

void TAFSFile::FlushWriteBuffer() {
    if (m_writeBuffer.empty())
        return;
    std::string pending;
    // Emptied before the write, so a failed run is not tried again by Complete or the destructor;
    // m_failed records the loss instead.
    pending.swap(m_writeBuffer);
    std::int64_t where = std::int64_t(m_baseOffset) + m_writeStart;
    try {
        platform::WriteAllAt(Fd(), pending, where, m_hostPath);
    } catch (...) {
        m_failed = true;
        throw;
    }
}

std::int64_t TAFSFile::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
    std::int64_t target = m_position;
    switch (static_cast<int>(origin)) {
    case 0:
        target = offset;
        break;
    case 1:
        target = std::int64_t(m_position) + offset;
        break;
    case 2:
        target = std::int64_t(m_size) - offset;
        break;
    default:
        break;
    }
    // Clamping to the size means a write starts at the end at the latest, so seeking leaves no gap
    // in an entry.
    m_position = static_cast<int32_t>(std::clamp<std::int64_t>(target, 0, m_size));
    return m_position;
}

void TAFSFile::WriteLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    WriteText(line);
}

void TAFSFile::Complete() {
    if (m_completed)
        return;
    // Set before any work, so the destructor does not repeat a completion that threw.
    m_completed = true;
    if (m_kind == TWriteKind::ReadOnly) {
        m_handle.Close();
        return;
    }
    try {
        FlushWriteBuffer();
        if (m_whole) {
            // This path returns without an exception, as the failure was thrown when it happened;
            // callers can still ask Failed().
            if (m_failed) {
                m_whole.reset(); // drops the temporary file; the old file stays
                return;
            }
            // The file itself is flushed before its rename, so its name never stands for a
            // torn file; under a batch the folder's flush is shared with the batch's others.
            const bool folderDeferred =
                TAFSSyncBatch::DeferFolder(platform::ParentFolder(m_hostPath));
            if (m_createOnly)
                m_whole->CommitNoReplace(!folderDeferred);
            else
                m_whole->Commit(!folderDeferred);
            m_whole.reset();
        } else {
            if (!TAFSSyncBatch::DeferData(m_hostPath))
                platform::FlushFile(m_handle.Fd(), m_hostPath);
            m_handle.Close();
        }
    } catch (...) {
        m_failed = true;
        m_whole.reset();
        m_handle.Close();
        throw;
    }
}

// For a slice only the bytes still buffered are dropped; those already flushed stay in the volume.
void TAFSFile::Discard() {
    m_failed = true;
    m_writeBuffer.clear();
    if (m_whole)
        m_whole.reset();
}

} // namespace vorlix::storage
