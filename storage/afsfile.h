// afsfile.h - TAFSFile, the stream through which one entry of the archive file store (a file
// of a folder store or a slice of a volume) or one plain file below the database directory is
// read or written. Positions are relative to the entry's start and kept between 0 and its
// size; a reader never sees bytes beyond its slice.
//
// Three kinds of file:
// - a read-only window (base offset, size) on a file, opened so that others may still read
//   and write it;
// - a slice appended to a volume (base offset -1: the end of the volume when created),
//   opened read-write with others allowed only to read; sizes and offsets stay below 2 GB;
// - a whole file written anew (folder-store entries, plain files): written under a temporary
//   name and put in place by rename when completed, so a crash or a failed write leaves the
//   previous file whole; a create-only file is put in place only while its name is free.
// Complete() puts the data on disk (fsync; for whole files also the rename) and reports a
// failure by exception; destroying the file completes it quietly when nobody did.
#pragma once

#include "platform/files.h"
#include "platform/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TAFSFile : public platform::TStream {
public:
    // How a writable file reaches the disk.
    enum class TWriteKind { ReadOnly, Slice, WholeFile };

    // hostPath: the host file. storePath and entryName: the system's names (GetFullName).
    // length > 0 gives the size, < 0 gives 0, 0 the file's current length. baseOffset -1 means
    // the current end of the file, or minimumBase when that lies further (so a new slice
    // never overlaps one the index knows). A writable whole file (length 0, base offset 0)
    // starts empty. A read-only file must exist. Throws std::system_error when the file
    // cannot be opened or created (a missing folder is made and the creation tried once
    // more).
    TAFSFile(const std::string& hostPath, std::string storePath, std::string entryName,
             int32_t length, int32_t baseOffset, bool readOnly, bool newEntry, int32_t entryNumber,
             std::int64_t minimumBase = 0);
    ~TAFSFile() override;

    TAFSFile(const TAFSFile&) = delete;
    TAFSFile& operator=(const TAFSFile&) = delete;

    // Does nothing: an entry's window cannot be resized.
    void SetSize(std::int64_t newSize) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Origin 0: the offset; 1: position plus offset; 2: size minus the offset (a positive
    // offset moves back from the end). The result is kept between 0 and the size.
    std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
    std::int64_t Size() override { return m_size; }

    // Writes the text and CR LF.
    void WriteLine(std::string_view text);
    // Store path followed by entry name.
    std::string GetFullName() const { return m_storePath + m_entryName; }

    // Writes what is buffered and puts the file on disk (see the header). Throws on failure
    // and marks the file failed. Later calls do nothing.
    void Complete();
    // Drops a whole file's new content (its temporary file) instead of putting it in place.
    void Discard();
    // A whole file that must be new: Complete() fails (EEXIST) instead of replacing a file of
    // its name that appeared while it was written, and leaves that file untouched.
    void SetCreateOnly() { m_createOnly = true; }
    bool IsCreateOnly() const { return m_createOnly; }

    bool IsNewEntry() const { return m_newEntry; }
    bool IsReadOnly() const { return m_kind == TWriteKind::ReadOnly; }
    TWriteKind Kind() const { return m_kind; }
    // True after a write, flush or completion failed: the content is not trustworthy.
    bool Failed() const { return m_failed; }
    const std::string& EntryName() const { return m_entryName; }
    const std::string& StorePath() const { return m_storePath; }
    const std::string& HostPath() const { return m_hostPath; }
    int32_t EntrySize() const { return m_size; }
    int32_t BaseOffset() const { return m_baseOffset; }
    int32_t EntryNumber() const { return m_entryNumber; }

    // For the store: what a rewritten entry held before, restored when the rewrite fails.
    void RememberPrevious(int32_t offset, int32_t size) {
        m_previousOffset = offset;
        m_previousSize = size;
        m_hasPrevious = true;
    }
    bool HasPrevious() const { return m_hasPrevious; }
    int32_t PreviousOffset() const { return m_previousOffset; }
    int32_t PreviousSize() const { return m_previousSize; }

private:
    void FlushWriteBuffer();
    int Fd() const;
    std::int64_t ReadAt(std::int64_t where, char* buffer, std::int64_t count);

    std::string m_hostPath;
    std::string m_storePath;
    std::string m_entryName;
    bool m_newEntry = false;
    TWriteKind m_kind = TWriteKind::ReadOnly;
    int32_t m_position = 0;
    int32_t m_size = 0;
    int32_t m_baseOffset = 0;
    int32_t m_entryNumber = 0;
    bool m_failed = false;
    bool m_completed = false;
    bool m_createOnly = false;

    platform::TFileHandle m_handle;                 // read-only windows and slices
    std::unique_ptr<platform::TAtomicFile> m_whole; // whole files being written

    // Writes are gathered and written in one call; reads of read-only windows read ahead.
    std::string m_writeBuffer;
    int32_t m_writeStart = 0;
    std::string m_readBuffer;
    int32_t m_readStart = 0;

    bool m_hasPrevious = false;
    int32_t m_previousOffset = 0;
    int32_t m_previousSize = 0;
};

} // namespace vorlix::storage
