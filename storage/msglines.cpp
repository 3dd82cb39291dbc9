// msglines.cpp - arenas, the in-memory line list and the file-kept line list of messages.
#include "storage/msglines.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vorlix::storage {

namespace {

// Serves as the read size and as the fill level at which gathered output goes to disk. Write
// buffers are tested after an append, so one can exceed this by the length of the text just added.
constexpr std::size_t kFileChunk = 65536;
constexpr std::size_t kStreamPiece = 4096;

// Reads at an explicit offset and leaves the descriptor's own file position alone, so reads and
// appends on one handle do not disturb each other. The result can be shorter than count, and 0
// means end of file; a call interrupted by a signal is repeated.
std::size_t ReadAt(int fd, const std::string& path, char* buffer, std::size_t count,
                   std::int64_t offset) {
    while (true) {
        const ssize_t n = ::pread(fd, buffer, count, offset);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            platform::ThrowSystemError("pread", path);
    }
}

// The on-disk size of an open file.
std::int64_t SizeOfOpenFile(int fd, const std::string& path) {
    // This moves the descriptor's file position to the end, which has no effect on ReadAt because
    // it passes its own offset.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        platform::ThrowSystemError("lseek", path);
    return end;
}

} // namespace

// ---- TStringBucket -------------------------------------------------------------------------

TStringBucket::TStringBucket(std::size_t size)
    : m_block(std::make_unique<char[]>(size)), m_size(size), m_free(size) {}

// The private default constructor is out of reach for make_unique, hence the plain new. With
// m_free at 0 and m_fill at the end the block counts as full, while m_size still lets Holds
// recognise texts inside it.
std::unique_ptr<TStringBucket> TStringBucket::CreateOnBlock(std::unique_ptr<char[]> block,
                                                            std::size_t size) {
    std::unique_ptr<TStringBucket> bucket(new TStringBucket());
    bucket->m_block = std::move(block);
    bucket->m_size = size;
    bucket->m_free = 0;
    bucket->m_fill = size;
    return bucket;
}

std::string_view TStringBucket::StoreText(std::string_view text) {
    char* at = m_block.get() + m_fill;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    // The zero byte is paid for as well: storing "abc" in a fresh 20,000-byte arena moves m_fill
    // to 4 and m_free to 19,996.
    m_fill += text.size() + 1;
    m_free -= text.size() + 1;
    return {at, text.size()};
}

// ---- TMessageStringList --------------------------------------------------------------------

std::unique_ptr<TMessageStringList>
TMessageStringList::CreateFromStrings(const platform::TStrings* source) {
    auto list = std::make_unique<TMessageStringList>();
    if (!source)
        return list;
    const std::string text = source->Text();
    // One byte more than the text, so that a last line without CR LF also has room for its zero
    // byte.
    const std::size_t size = text.size() + 1;
    auto block = std::make_unique<char[]>(size);
    if (!text.empty())
        std::memcpy(block.get(), text.data(), text.size());
    block[text.size()] = '\0';
    // Cut in place at each CR LF; the terminators become zero bytes.
    char* base = block.get();
    std::size_t start = 0;
    std::size_t i = 0;
    // For "a\r\nb\r\n" the cut at i = 1 yields "a" and moves start to 3, the cut at i = 4 yields
    // "b" and moves start to 6. That equals the text size, so no tail line is added below.
    while (i < text.size()) {
        if (base[i] == '\r' && i + 1 < text.size() && base[i + 1] == '\n') {
            base[i] = '\0';
            base[i + 1] = '\0';
            list->m_lines.emplace_back(base + start, i - start);
            i += 2;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        list->m_lines.emplace_back(base + start, text.size() - start);
    // Moving the pointer does not move the bytes, so the views made above stay valid. m_current
    // stays null, so the first text stored later opens an arena of its own.
    list->m_arenas.push_back(TStringBucket::CreateOnBlock(std::move(block), size));
    return list;
}

// Tells bytes this list owns from those taken in by AddPointer, which Put must not overwrite. The
// scan costs one step per arena.
bool TMessageStringList::InArena(const char* text) const {
    for (const auto& arena : m_arenas)
        if (arena->Holds(text))
            return true;
    return false;
}

std::string_view TMessageStringList::AllocText(std::string_view text) {
    const std::size_t needed = text.size() + 1;
    // The comparison is strict: with 100 bytes free, a text of 99 needs 100 and goes to a new
    // arena. Room left in the earlier arena is not used again. Earlier views survive the growth of
    // m_arenas, because the vector holds pointers to blocks that stay where they are.
    if (!m_current || !(needed < m_current->Free())) {
        m_arenas.push_back(std::make_unique<TStringBucket>(std::max(kArenaSize, needed)));
        m_current = m_arenas.back().get();
    }
    return m_current->StoreText(text);
}

std::string_view TMessageStringList::GetView(int index) const {
    if (index < 0 || index >= GetCount())
        return {};
    return m_lines[static_cast<std::size_t>(index)];
}

std::string TMessageStringList::Get(int index) const {
    return std::string(GetView(index));
}

void TMessageStringList::Put(int index, const std::string& s) {
    if (index < 0 || index >= GetCount())
        return;
    std::string_view& line = m_lines[static_cast<std::size_t>(index)];
    // The new text must fit the line's present length, not its original one: after "hello" is
    // replaced by "abc", a later four-byte text gets new storage. Lines outside the arenas are
    // redirected to a fresh copy, so the foreign buffer stays unchanged.
    if (s.size() <= line.size() && !line.empty() && InArena(line.data())) {
        // The old bytes are this line's own: overwrite them in place.
        char* at = const_cast<char*>(line.data());
        if (!s.empty())
            std::memmove(at, s.data(), s.size());
        at[s.size()] = '\0';
        line = std::string_view(at, s.size());
        return;
    }
    line = AllocText(s);
}

int TMessageStringList::Add(const std::string& s) {
    if (m_sorted) {
        int index = 0;
        // The result is ignored because duplicates are allowed; a new line goes in front of those
        // equal to it.
        FindPosition(s, index);
        m_lines.insert(m_lines.begin() + index, AllocText(s));
        return index;
    }
    m_lines.push_back(AllocText(s));
    return GetCount() - 1;
}

void TMessageStringList::AddPointer(std::string_view text) {
    // Appends in sorted mode too, so a caller that relies on FindPosition must add such lines in
    // order.
    m_lines.push_back(text);
}

void TMessageStringList::Insert(int index, const std::string& s) {
    if (index < 0)
        IndexError(index);
    // Places the line exactly where asked, without regard to sorted mode.
    const std::string_view stored = AllocText(s);
    if (index >= GetCount())
        m_lines.push_back(stored);
    else
        m_lines.insert(m_lines.begin() + index, stored);
}

void TMessageStringList::Delete(int index) {
    if (index < 0 || index >= GetCount())
        return;
    // Only the view goes; the text's bytes stay in their arena until Clear or the end of the list.
    m_lines.erase(m_lines.begin() + index);
}

void TMessageStringList::Exchange(int index1, int index2) {
    if (index1 < 0 || index1 >= GetCount())
        IndexError(index1);
    if (index2 < 0 || index2 >= GetCount())
        IndexError(index2);
    std::swap(m_lines[static_cast<std::size_t>(index1)], m_lines[static_cast<std::size_t>(index2)]);
}

int TMessageStringList::IndexOf(const std::string& s) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i] == s)
            return static_cast<int>(i);
    return -1;
}

void TMessageStringList::Clear() {
    // Views go before the arenas they point into, and m_current must be reset because it would
    // otherwise point to a destroyed arena. Sorted mode is kept.
    m_lines.clear();
    m_arenas.clear();
    m_current = nullptr;
}

bool TMessageStringList::FindPosition(std::string_view text, int& index) const {
    int low = 0;
    int high = GetCount() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int c = platform::CompareText(m_lines[static_cast<std::size_t>(middle)], text);
        if (c < 0) {
            low = middle + 1;
        } else {
            // The search goes on to the left after a match, so index ends at the first of several
            // equal lines. In "a", "B", "b", "c" a search for "b" hits index 1, then tries 0, and
            // ends with low = 1.
            high = middle - 1;
            if (c == 0)
                found = true;
        }
    }
    index = low;
    return found;
}

void TMessageStringList::Sort() {
    // Only views are swapped, no text is copied. std::sort is not stable, so lines that differ in
    // letter case alone may end up in either order.
    std::sort(m_lines.begin(), m_lines.end(), [](std::string_view a, std::string_view b) {
        return platform::CompareText(a, b) < 0;
    });
    m_sorted = true;
}

void TMessageStringList::AppendLines(const platform::TStrings& source) {
    BeginUpdate();
    try {
        // The count is taken once, so appending an unsorted list to itself doubles it instead of
        // running on without end.
        const int count = source.GetCount();
        for (int i = 0; i < count; ++i)
            Add(source.Get(i));
    } catch (...) {
        // EndUpdate has to match BeginUpdate on the failure path as well, before the exception
        // goes on to the caller.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TMessageStringList::WriteToTextFile(const std::string& hostPath) const {
    try {
        platform::TAtomicFile file(hostPath);
        std::string buffer;
        for (const std::string_view line : m_lines) {
            buffer.append(line);
            buffer.append("\r\n");
            if (buffer.size() >= kFileChunk) {
                file.Write(buffer);
                buffer.clear();
            }
        }
        // Writes what is left below the chunk size; Commit has to follow this last write, or the
        // end of the list would be absent from the file.
        file.Write(buffer);
        file.Commit();
    } catch (...) {
        // The list's text file is a convenience copy; failing to write it is not an error.
    }
}

// Sums capacity, not use: free room and the bytes of deleted lines count, texts referred to by
// AddPointer do not.
std::size_t TMessageStringList::ArenaBytes() const {
    std::size_t total = 0;
    for (const auto& arena : m_arenas)
        total += arena->Size();
    return total;
}

// ---- TMessageStringListFile ----------------------------------------------------------------

TMessageStringListFile::TMessageStringListFile()
    : TMessageStringListFile(TAdopt{}, platform::MakeTempFile("VLX")) {
    // OpenOwnFile has just set reading mode; a new file starts in appending mode instead, so the
    // first read goes through Rewind.
    m_writing = true;
}

TMessageStringListFile::TMessageStringListFile(TAdopt, std::string fileName)
    : m_fileName(std::move(fileName)) {
    try {
        OpenOwnFile();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the file taken
        // over is removed here.
        platform::DeleteFileQuietly(m_fileName);
        throw;
    }
}

TMessageStringListFile::~TMessageStringListFile() {
    m_handle.Close();
    // A temporary file that cannot be removed now is left to the temporary folder.
    platform::DeleteFileQuietly(m_fileName);
}

// Resets the buffers and the line position, but not m_count, m_textBytes or m_readOffset. A new
// list has the offset at 0, and Rewrite calls Rewind after reopening.
void TMessageStringListFile::OpenOwnFile() {
    m_handle =
        platform::OpenFile(m_fileName, platform::fmOpenReadWrite | platform::fmShareExclusive);
    m_writeBuffer.clear();
    m_readBuffer.clear();
    m_readPos = 0;
    m_eof = false;
    m_position = 0;
    m_writing = false;
}

// Counts the lines a text becomes once CR LF is put behind it: "" gives 1, "a\r\nb" gives 2, and
// "a\r\n" gives 2, the second one empty. The extra ++i steps over the LF of the pair.
std::int64_t TMessageStringListFile::CountPieces(std::string_view text) {
    std::int64_t pieces = 1;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') {
            ++pieces;
            ++i;
        }
    return pieces;
}

// Const because reads need it too: they see only what is in the file. The buffer is emptied after
// the write has succeeded.
void TMessageStringListFile::FlushWrites() const {
    if (m_writeBuffer.empty())
        return;
    const std::int64_t end = SizeOfOpenFile(m_handle.Fd(), m_fileName);
    platform::WriteAllAt(m_handle.Fd(), m_writeBuffer, end, m_fileName);
    m_writeBuffer.clear();
}

void TMessageStringListFile::Rewind() const {
    // Has to come first, since lines still in the write buffer would otherwise be missing from the
    // pass that starts here.
    FlushWrites();
    m_readBuffer.clear();
    m_readPos = 0;
    m_eof = false;
    m_position = 0;
    m_writing = false;
    m_readOffset = 0;
}

void TMessageStringListFile::StartAppending() {
    // While this is set, the next SeekLine rewinds, which also flushes the appended lines.
    m_writing = true;
}

void TMessageStringListFile::AppendText(std::string_view text) {
    if (!m_writing)
        StartAppending();
    m_writeBuffer.append(text);
    m_writeBuffer.append("\r\n");
    const std::int64_t pieces = CountPieces(text);
    m_count += static_cast<int>(pieces);
    // Separators inside the text are not line content: "a\r\nb" has 4 bytes and 2 pieces, so it
    // adds 4 - 2 = 2 to m_textBytes and 2 to m_count.
    m_textBytes += static_cast<std::int64_t>(text.size()) - 2 * (pieces - 1);
    m_position = m_count;
    if (m_writeBuffer.size() >= kFileChunk)
        FlushWrites();
}

// Returns false only when the file ends with nothing gathered, so an unended last line still
// counts as read. It does not advance m_position; each caller does that after a successful read
// or, in Rewrite, for each index.
bool TMessageStringListFile::ReadLine(std::string& line) const {
    line.clear();
    while (true) {
        if (m_readPos >= m_readBuffer.size()) {
            if (m_eof)
                return !line.empty();
            m_readBuffer.resize(kFileChunk);
            const std::size_t n =
                ReadAt(m_handle.Fd(), m_fileName, m_readBuffer.data(), kFileChunk, m_readOffset);
            m_readBuffer.resize(n);
            m_readPos = 0;
            m_readOffset += static_cast<std::int64_t>(n);
            if (n == 0) {
                m_eof = true;
                return !line.empty();
            }
        }
        const std::size_t lf = m_readBuffer.find('\n', m_readPos);
        if (lf == std::string::npos) {
            // The line continues in the next chunk, so its first part is kept and the loop reads
            // on.
            line.append(m_readBuffer, m_readPos, std::string::npos);
            m_readPos = m_readBuffer.size();
            continue;
        }
        line.append(m_readBuffer, m_readPos, lf + 1 - m_readPos);
        m_readPos = lf + 1;
        // Tests the gathered line rather than the buffer, so a CR that ended one chunk pairs with
        // the LF that opens the next. An LF without a CR before it stays in the text and the
        // search goes on: "a\nb\r\n" is the single line "a\nb".
        if (line.size() >= 2 && line[line.size() - 2] == '\r') {
            line.resize(line.size() - 2);
            return true;
        }
    }
}

void TMessageStringListFile::SeekLine(int index) const {
    if (m_writing || index < m_position)
        Rewind();
    std::string skipped;
    while (m_position < index) {
        if (!ReadLine(skipped))
            break;
        ++m_position;
        ++m_linesSkipped;
    }
}

std::string_view TMessageStringListFile::GetView(int index) const {
    if (index < 0 || index >= m_count)
        return {};
    SeekLine(index);
    // SeekLine stops early if the file ends too soon, so the position is checked before the line
    // is taken. The text lands in m_line, which the next call overwrites.
    if (m_position != index || !ReadLine(m_line))
        return {};
    ++m_position;
    return m_line;
}

std::string TMessageStringListFile::Get(int index) const {
    return std::string(GetView(index));
}

int TMessageStringListFile::Add(const std::string& s) {
    AppendText(s);
    // If the text held CR LF pairs, this is the index of its last piece.
    return m_count - 1;
}

void TMessageStringListFile::Put(int index, const std::string& s) {
    if (index == m_count) {
        AppendText(s);
        return;
    }
    // Unlike Insert, an index beyond the end is ignored rather than treated as an append.
    if (index < 0 || index > m_count)
        return;
    Rewrite([&](int i, std::string_view line, std::vector<std::string>& out) {
        out.emplace_back(i == index ? std::string_view(s) : line);
    });
}

void TMessageStringListFile::Insert(int index, const std::string& s) {
    if (index < 0)
        IndexError(index);
    if (index >= m_count) {
        AppendText(s);
        return;
    }
    Rewrite([&](int i, std::string_view line, std::vector<std::string>& out) {
        if (i == index)
            out.emplace_back(s);
        out.emplace_back(line);
    });
}

void TMessageStringListFile::Delete(int index) {
    if (index < 0 || index >= m_count)
        return;
    Rewrite([&](int i, std::string_view line, std::vector<std::string>& out) {
        if (i != index)
            out.emplace_back(line);
    });
}

void TMessageStringListFile::Exchange(int index1, int index2) {
    if (index1 < 0 || index1 >= m_count)
        IndexError(index1);
    if (index2 < 0 || index2 >= m_count)
        IndexError(index2);
    if (index1 == index2)
        return;
    // Both texts are copied before Rewrite starts, because calling Get from inside the callback
    // would move the read position Rewrite depends on. If index2 lies before index1, the second
    // read restarts from the top.
    const std::string line1 = Get(index1);
    const std::string line2 = Get(index2);
    Rewrite([&](int i, std::string_view line, std::vector<std::string>& out) {
        if (i == index1)
            out.push_back(line2);
        else if (i == index2)
            out.push_back(line1);
        else
            out.emplace_back(line);
    });
}

int TMessageStringListFile::IndexOf(const std::string& s) const {
    // Ascending indexes keep this to one forward pass over the file.
    for (int i = 0; i < m_count; ++i)
        if (GetView(i) == s)
            return i;
    return -1;
}

void TMessageStringListFile::Clear() {
    // Pending text is dropped first, or the flush inside Rewind would write it into the emptied
    // file. Rewind also ends appending mode, so m_writing is set again afterwards.
    m_writeBuffer.clear();
    if (::ftruncate(m_handle.Fd(), 0) != 0)
        platform::ThrowSystemError("ftruncate", m_fileName);
    m_count = 0;
    m_textBytes = 0;
    Rewind();
    m_writing = true;
}

// The old file stays in use until the new one is completely written, so a failed read or write on
// the way leaves the list's file in place. The callback may emit no line, one or several, and must
// not call methods of this list that read or write.
void TMessageStringListFile::Rewrite(
    const std::function<void(int, std::string_view, std::vector<std::string>&)>& edit) {
    const std::string newName = platform::MakeTempFile("VLX");
    try {
        platform::TFileHandle out =
            platform::OpenFile(newName, platform::fmOpenReadWrite | platform::fmShareExclusive);
        std::string buffer;
        std::int64_t written = 0;
        int newCount = 0;
        std::int64_t newBytes = 0;
        std::vector<std::string> emitted;
        std::string line;
        Rewind();
        for (int i = 0; i < m_count; ++i) {
            // An index without a line in the file is passed on as an empty line, so the callback
            // still sees each index below m_count.
            if (!ReadLine(line))
                line.clear();
            ++m_position;
            emitted.clear();
            edit(i, line, emitted);
            for (const std::string& text : emitted) {
                const std::int64_t pieces = CountPieces(text);
                newCount += static_cast<int>(pieces);
                newBytes += static_cast<std::int64_t>(text.size()) - 2 * (pieces - 1);
                buffer.append(text);
                buffer.append("\r\n");
            }
            if (buffer.size() >= kFileChunk) {
                platform::WriteAllAt(out.Fd(), buffer, written, newName);
                written += static_cast<std::int64_t>(buffer.size());
                buffer.clear();
            }
        }
        platform::WriteAllAt(out.Fd(), buffer, written, newName);
        out.Close();
        // The old file is closed before it is deleted, and the name is switched before
        // OpenOwnFile, which opens whatever m_fileName names.
        m_handle.Close();
        platform::DeleteFileQuietly(m_fileName);
        m_fileName = newName;
        OpenOwnFile();
        m_count = newCount;
        m_textBytes = newBytes;
        Rewind();
    } catch (...) {
        // Once the name has been switched, the new file is the list's own and the destructor
        // removes it; before that nobody else would.
        if (m_fileName != newName)
            platform::DeleteFileQuietly(newName);
        throw;
    }
}

std::string TMessageStringListFile::CopyToTempFile(int& lineCount) const {
    // Brings lines still in the write buffer into the file, so that the copy agrees with m_count.
    FlushWrites();
    const std::string copyName = platform::MakeTempFile("VLX");
    try {
        platform::TFileHandle out =
            platform::OpenFile(copyName, platform::fmOpenWrite | platform::fmShareExclusive);
        std::string buffer(kFileChunk, '\0');
        std::int64_t offset = 0;
        while (true) {
            const std::size_t n =
                ReadAt(m_handle.Fd(), m_fileName, buffer.data(), kFileChunk, offset);
            if (n == 0)
                break;
            platform::WriteAllAt(out.Fd(), std::string_view(buffer.data(), n), offset, copyName);
            offset += static_cast<std::int64_t>(n);
        }
        out.Close();
    } catch (...) {
        platform::DeleteFileQuietly(copyName);
        throw;
    }
    // The caller now owns the copy and has to delete it or hand it to a list, as CreateCopy does.
    // Rewinding makes the next read of this list start at the top.
    Rewind();
    lineCount = m_count;
    return copyName;
}

std::unique_ptr<TMessageStringListFile>
TMessageStringListFile::CreateCopy(const platform::TStrings& source) {
    if (const auto* file = dynamic_cast<const TMessageStringListFile*>(&source)) {
        int count = 0;
        std::string copyName = file->CopyToTempFile(count);
        std::unique_ptr<TMessageStringListFile> list(
            new TMessageStringListFile(TAdopt{}, std::move(copyName)));
        // The adopting constructor does not scan the file, so both totals are carried over from
        // the source.
        list->m_count = count;
        list->m_textBytes = file->m_textBytes;
        return list;
    }
    // Source lines that contain CR LF are split here, so the new list can have more lines than the
    // source.
    auto list = std::make_unique<TMessageStringListFile>();
    const int count = source.GetCount();
    for (int i = 0; i < count; ++i)
        list->AppendText(source.Get(i));
    list->FlushWrites();
    list->Rewind();
    return list;
}

std::unique_ptr<TMessageStringListFile>
TMessageStringListFile::CreateFromStream(platform::TStream& stream) {
    auto list = std::make_unique<TMessageStringListFile>();
    stream.SetPosition(0);
    // Find the CR LF CR LF that ends the envelope and header.
    static constexpr char kPattern[] = "\r\n\r\n";
    // Kept outside the read loop, so a separator split between two pieces is still recognised.
    int matched = 0;
    std::string piece(kStreamPiece, '\0');
    std::string rest;
    bool found = false;
    while (!found) {
        const std::int64_t n = stream.Read(piece.data(), static_cast<std::int64_t>(kStreamPiece));
        if (n <= 0)
            break;
        for (std::int64_t i = 0; i < n; ++i) {
            const char c = piece[static_cast<std::size_t>(i)];
            if (c == kPattern[matched]) {
                ++matched;
            } else {
                // A CR that breaks the match can itself begin a new one: in "\r\r\n\r\n" the
                // second CR resets matched to 1 and the pattern completes at the last byte.
                matched = (c == '\r') ? 1 : 0;
            }
            if (matched == 4) {
                found = true;
                // Bytes of this piece behind the separator are already out of the stream and must
                // be passed on. For "To: a\r\n\r\nHi", i is 8 and n is 11, so rest gets the last 2
                // bytes.
                rest.assign(piece.data() + i + 1, static_cast<std::size_t>(n - i - 1));
                break;
            }
        }
    }
    if (!found) {
        list->Rewind();
        return list;
    }
    list->AppendText("");
    list->CopyRest(stream, rest);
    return list;
}

std::unique_ptr<TMessageStringListFile>
TMessageStringListFile::CreateFromStreamWithPrefix(platform::TStream& stream,
                                                   const platform::TStrings& prefix) {
    auto list = std::make_unique<TMessageStringListFile>();
    const int count = prefix.GetCount();
    for (int i = 0; i < count; ++i)
        list->AppendText(prefix.Get(i));
    stream.SetPosition(0);
    list->CopyRest(stream, std::string());
    return list;
}

// Raw bytes go to the write buffer and the totals are counted alongside, without building lines.
// With first = "a\r" and then "\nb", the pair is found across the border, "b" is ended by an added
// CR LF, and the list gains 2 lines and 6 - 4 = 2 text bytes.
void TMessageStringListFile::CopyRest(platform::TStream& stream, std::string first) {
    if (!m_writing)
        StartAppending();
    std::int64_t pairs = 0;
    std::int64_t bytes = 0;
    bool lastWasCR = false;
    bool openLine = false;
    std::string piece(kStreamPiece, '\0');
    auto take = [&](std::string_view data) {
        for (const char c : data) {
            if (c == '\n' && lastWasCR) {
                ++pairs;
                openLine = false;
            } else {
                openLine = true;
            }
            lastWasCR = (c == '\r');
        }
        bytes += static_cast<std::int64_t>(data.size());
        m_writeBuffer.append(data);
        if (m_writeBuffer.size() >= kFileChunk)
            FlushWrites();
    };
    take(first);
    while (true) {
        const std::int64_t n = stream.Read(piece.data(), static_cast<std::int64_t>(kStreamPiece));
        if (n <= 0)
            break;
        take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
    // A "\n" right after the CR of a pair leaves openLine false; a lone CR at the end is
    // text of an unended line.
    if (openLine) {
        m_writeBuffer.append("\r\n");
        ++pairs;
        bytes += 2;
    }
    m_count += static_cast<int>(pairs);
    m_textBytes += bytes - 2 * pairs;
    FlushWrites();
    Rewind();
}

} // namespace vorlix::storage
