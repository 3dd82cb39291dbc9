// afstextfile.h - a text file opened for reading, writing or appending, as the archive
// store's text-file routines (TAFSDatabase::ResetTextFile, RewriteTextFile, AppendTextFile)
// and the scripts' file handles use it. Lines end CR LF when written; reading accepts CR LF,
// LF or a lone CR. A file opened for writing is built under a temporary name and put in
// place when it is closed, so a reader never sees it half written; a file opened for
// appending is written in place. Opening honours the process's sharing table: a file that
// another handle holds in a conflicting mode fails with the sharing violation (32).
// TODO(platform): the platform layer has no text-file kind of its own yet; this minimal one
// stands in until it does.
#pragma once

#include "platform/files.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TTextFile {
public:
    enum class TMode { Closed, Read, Write, Append };

    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    // Takes an opened handle for reading / for appending at its end; an open file is closed
    // first. The opening (and its retries) is the caller's.
    void OpenRead(platform::TFileHandle handle);
    void OpenAppend(platform::TFileHandle handle);
    // Starts the file anew under a temporary name; throws std::system_error when it cannot.
    void OpenWrite(const std::string& hostPath);
    // Closes the file; a write that cannot be completed throws std::system_error (the
    // file is closed all the same).
    void Close();

    bool IsOpen() const { return m_mode != TMode::Closed; }
    TMode Mode() const { return m_mode; }
    const std::string& FileName() const { return m_path; }

    // Reading: the next line without its line end; false at the end of the file.
    bool ReadLine(std::string& line);
    bool Eof();

    // Writing and appending.
    void Write(std::string_view text);
    void WriteLine(std::string_view text);

private:
    bool Fill();
    void FlushBuffer();

    TMode m_mode = TMode::Closed;
    std::string m_path;
    platform::TFileHandle m_handle;
    std::unique_ptr<platform::TAtomicFile> m_atomic;
    std::string m_buffer;
    size_t m_bufferPos = 0;
    bool m_atEnd = false;
};

} // namespace vorlix::storage
