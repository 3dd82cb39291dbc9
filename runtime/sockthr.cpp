// sockthr.cpp - socket threads, the live-thread list and the connection list.
#include "runtime/sockthr.h"

#include "platform/clock.h"
#include "platform/mainthread.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "storage/dotstuff.h"
#include "storage/miscsys.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace vorlix::runtime {
namespace {

std::atomic<std::int64_t> g_pollSliceMs{0};

std::chrono::milliseconds PollSlice() {
    const std::int64_t ms = g_pollSliceMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms)
                  : std::chrono::duration_cast<std::chrono::milliseconds>(kSocketWaitSlice);
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

void SetErrnoAsWinSock(int err) {
    platform::SetLastWinSockError(platform::WinSockErrorFromErrno(err));
}

// One receive / send that never blocks: the waits before them do the waiting, so a peer that
// stops reading can never hold a thread inside a send. -1 with errno on failure.
std::int64_t ReceiveNoWait(int fd, void* buffer, std::size_t length) {
    while (true) {
        const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

std::int64_t SendNoWait(int fd, const void* data, std::size_t length) {
    while (true) {
        const ssize_t n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool SetNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// ---- the live socket threads ------------------------------------------------------------------

// A thread that has run a socket thread waits this long for the next one before it ends: a busy
// server starts its sessions without making (and tearing down) a thread for each connection,
// while an idle one keeps no thread beyond this.
constexpr std::chrono::milliseconds kWorkerKeep{400};

struct TLiveRecord {
    std::unique_ptr<TSocketThread> object; // empty while the thread destroys it
};

// A thread of the list, idle between two socket threads.
struct TWorker {
    std::condition_variable wake;
    TSocketThread* next = nullptr; // handed over by StartSocketThread
    std::uint64_t nextId = 0;
};

struct TLiveSocketThreads {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uint64_t, TLiveRecord> threads; // started and not yet destroyed
    std::map<std::uint64_t, std::thread> workers; // every running thread, by its number
    std::vector<TWorker*> idle;                   // waiting for a socket thread, latest last
    std::vector<std::thread> ended;               // to be joined
    std::uint64_t nextId = 0;
    std::uint64_t nextWorker = 0;
    int stopping = 0; // StopSocketThreads in progress: new threads start aborted
};

// Lives to the process end, so that a thread ending late never meets a destroyed list.
TLiveSocketThreads& Live() {
    static TLiveSocketThreads* live = [] {
        ThreadList(); // the connection list exists as long
        return new TLiveSocketThreads;
    }();
    return *live;
}

void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

} // namespace

struct TLiveSocketThreadsAccess {
    static void SetId(TSocketThread& thread, std::uint64_t id) { thread.m_id = id; }
    static std::string Place(const TSocketThread& thread, std::string_view operation) {
        return thread.PlaceText(operation);
    }

    // One socket thread's life on the calling thread: Execute, then the object is destroyed
    // here and leaves the list.
    static void Run(TSocketThread* raw, std::uint64_t id) {
        // What an earlier socket thread left in this thread's last error is not this one's.
        platform::SetLastWinSockError(0);
        storage::SetLastErrorValue(0);
        raw->Run();
        TLiveSocketThreads& live = Live();
        std::unique_ptr<TSocketThread> self;
        {
            std::lock_guard guard(live.lock);
            self = std::move(live.threads.at(id).object);
        }
        self.reset();
        std::lock_guard guard(live.lock);
        live.threads.erase(id);
        live.changed.notify_all();
    }

    // A thread of the list: runs the socket thread it was made for and then those handed to it
    // while it waits idle; after kWorkerKeep without one (or at once during a shut-down) it
    // ends and is handed to whoever joins next.
    static void Work(TSocketThread* raw, std::uint64_t id, std::uint64_t worker) {
        TLiveSocketThreads& live = Live();
        TWorker self;
        while (raw != nullptr) {
            Run(raw, id);
            raw = nullptr;
            std::unique_lock guard(live.lock);
            if (live.stopping > 0) {
                break;
            }
            live.idle.push_back(&self);
            self.wake.wait_for(guard, kWorkerKeep,
                               [&] { return self.next != nullptr || live.stopping > 0; });
            if (self.next == nullptr) {
                // Nobody handed one over; a shut-down or the time ended the wait.
                std::erase(live.idle, &self);
                break;
            }
            raw = std::exchange(self.next, nullptr);
            id = self.nextId;
        }
        std::lock_guard guard(live.lock);
        const auto it = live.workers.find(worker);
        live.ended.push_back(std::move(it->second));
        live.workers.erase(it);
        live.changed.notify_all();
    }
};

// ---- TSocketThread ----------------------------------------------------------------------------

TSocketThread::TSocketThread(platform::TSocket socket) : m_socket(std::move(socket)) {
    TouchActivity();
}

TSocketThread::~TSocketThread() {
    bool listed;
    {
        platform::TCriticalSectionGuard guard(ThreadList().Lock());
        listed = m_entry != nullptr;
    }
    if (listed) {
        RunRowOperation(&TSocketThread::RemoveThreadListEntry);
    }
}

void TSocketThread::Run() {
    try {
        Execute();
    } catch (...) {
        LogCurrentException(PlaceText("Execute"));
    }
}

std::string TSocketThread::PlaceText(std::string_view operation) const {
    const int handle = m_socket.IsValid() ? m_socket.Handle() : 0;
    return "SOCKET(" + std::to_string(handle) + ") " + std::string(operation);
}

std::string TSocketThread::GetPeerAddress(const platform::TSocket& socket) {
    return socket.IsValid() ? socket.PeerAddressText() : std::string();
}

void TSocketThread::RecreateSocket(int family) {
    m_socket.Close();
    m_socket = platform::TSocket::CreateTcp(family);
    m_bytesLeft = 0;
    m_readPosition = 0;
    m_pieceCut = false;
    m_closed = false;
}

bool TSocketThread::ResolveAddress(std::string_view port, std::string_view host,
                                   platform::TSocketAddress& address) {
    address = platform::TSocketAddress();
    host = host.substr(0, 255);
    {
        platform::TCriticalSectionGuard guard(ThreadList().Lock());
        m_peerText = std::string(host);
    }
    const auto portNumber = platform::ResolveService(port.substr(0, 31), "tcp");
    if (!portNumber) {
        platform::SetLastWinSockError(platform::WSANO_DATA);
        return false;
    }
    if (host.empty()) {
        address = platform::TSocketAddress::Any(*portNumber);
        return true;
    }
    std::vector<platform::TSocketAddress> found;
    if (platform::ResolveHost(host, *portNumber, found) != 0 || found.empty()) {
        return false;
    }
    address = found.front();
    return true;
}

bool TSocketThread::Connect(const platform::TSocketAddress& address) {
    if (!address.IsValid()) {
        platform::SetLastWinSockError(platform::WSAEINVAL);
        return false;
    }
    if (!m_socket.IsValid()) {
        RecreateSocket(address.Family());
    }
    m_closed = false;
    const int fd = m_socket.Handle();
    if (!SetNonBlocking(fd, true)) {
        SetErrnoAsWinSock(errno);
        return false;
    }
    int error = 0;
    if (::connect(fd, address.Raw(), address.Length()) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            if (!WaitFor(TWaitKind::Writable, std::chrono::seconds(m_idleTimeout), true)) {
                const bool interrupted = IsAborted() || ShuttingDown();
                SetNonBlocking(fd, false);
                platform::SetLastWinSockError(interrupted ? platform::WSAEINTR
                                                          : platform::WSAETIMEDOUT);
                return false;
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    SetNonBlocking(fd, false);
    if (error != 0) {
        SetErrnoAsWinSock(error);
        return false;
    }
    platform::SetLastWinSockError(0);
    m_closed = false;
    TouchActivity();
    return true;
}

// ---- waits ------------------------------------------------------------------------------------

TSocketThread::TLineTimer::TLineTimer(TSocketThread& thread) : m_thread(thread) {
    if (!m_thread.m_lineStart) {
        m_thread.m_lineStart = platform::NowSteady();
        m_started = true;
    }
}

TSocketThread::TLineTimer::~TLineTimer() {
    if (m_started) {
        m_thread.m_lineStart.reset();
    }
}

TSocketThread::TCommandWait::TCommandWait(TSocketThread& thread) : m_thread(thread) {
    if (m_thread.m_awaitingSince.load() == 0) {
        // Never 0 itself, which means "not waiting".
        const std::int64_t now = platform::NowSteady().time_since_epoch().count();
        m_thread.m_awaitingSince.store(now != 0 ? now : 1);
        m_started = true;
    }
}

TSocketThread::TCommandWait::~TCommandWait() {
    if (m_started) {
        m_thread.m_awaitingSince.store(0);
    }
}

std::optional<std::chrono::steady_clock::time_point> TSocketThread::AwaitingCommandSince() const {
    const std::int64_t since = m_awaitingSince.load();
    if (since == 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

bool TSocketThread::WaitFor(TWaitKind kind, std::chrono::steady_clock::duration limit,
                            bool wholeSlices) {
    if (ShuttingDown() || m_closed || !m_socket.IsValid()) {
        return false;
    }
    // Reading a line, the time runs from the line's start: the bytes of a partial line do not
    // buy more.
    const bool lineTimed = kind == TWaitKind::Readable && wholeSlices && m_lineStart.has_value();
    const auto start = lineTimed ? *m_lineStart : platform::NowSteady();
    const auto timedOut = [&] {
        const auto elapsed = platform::NowSteady() - start;
        if (wholeSlices) {
            // Counted as the system counts its slices of 3 seconds: 120 s is 41 slices.
            const auto counted = (elapsed / kSocketWaitSlice) * kSocketWaitSlice;
            return counted > limit;
        }
        return elapsed >= limit;
    };
    while (true) {
        // An abort ends the wait even while data keeps coming.
        if (IsAborted()) {
            m_closed = true;
            return false;
        }
        // Data that keeps coming does not hold a line open past its time.
        if (lineTimed && timedOut()) {
            return false;
        }
        // A client that sits idle while the service is short of room gives its place up.
        if (kind == TWaitKind::Readable) {
            if (const auto since = AwaitingCommandSince();
                since && ShedsIdleWait(platform::NowSteady() - *since)) {
                m_closed = true;
                return false;
            }
        }
        auto slice = PollSlice();
        if (!wholeSlices) {
            const auto left = limit - (platform::NowSteady() - start);
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return false;
            }
            slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        const bool ready = kind == TWaitKind::Readable ? m_socket.WaitReadable(slice)
                                                       : m_socket.WaitWritable(slice);
        if (ready) {
            // Bytes that come after the line's time are too late for it.
            return !(lineTimed && timedOut());
        }
        if (ShuttingDown() || timedOut()) {
            return false;
        }
    }
}

bool TSocketThread::WaitReadable() {
    return WaitFor(TWaitKind::Readable, std::chrono::seconds(m_idleTimeout), true);
}

bool TSocketThread::WaitWritable() {
    return WaitFor(TWaitKind::Writable, std::chrono::seconds(m_idleTimeout), true);
}

bool TSocketThread::WaitAccept() {
    if (!m_socket.IsValid()) {
        return false;
    }
    for (int slice = 0; slice < kAcceptWaitSlices; ++slice) {
        if (ShuttingDown() || IsAborted()) {
            return false;
        }
        if (m_socket.WaitReadable(PollSlice())) {
            return !ShuttingDown();
        }
    }
    return false;
}

// ---- reading ----------------------------------------------------------------------------------

bool TSocketThread::ReadBuffer() {
    m_readPosition = 0;
    m_bytesLeft = 0;
    m_buffer[0] = '\0';
    std::int64_t n = -1;
    while (true) {
        if (!WaitReadable()) {
            m_closed = true;
            return false;
        }
        n = ReceiveNoWait(m_socket.Handle(), m_buffer.data(), kReceiveSize);
        if (n < 0 && WouldBlock(errno)) {
            continue; // the data went elsewhere (a spurious wake-up): wait again
        }
        break;
    }
    if (n < 0) {
        SetErrnoAsWinSock(errno);
    }
    m_bytesLeft = static_cast<int>(n);
    m_lastReceiveSize = static_cast<int>(n);
    // A reset is a failed receive like any other (a stale error of an earlier call is not).
    if (n <= 0) {
        m_closed = true;
        m_bytesLeft = n < 0 ? -1 : 0;
        return false;
    }
    m_buffer[static_cast<std::size_t>(n)] = '\0';
    TouchActivity();
    return true;
}

void TSocketThread::DrainInput() {
    if (m_closed || !m_socket.IsValid()) {
        return;
    }
    if (m_socket.WaitReadable(std::chrono::milliseconds(0))) {
        ReadBuffer();
    }
}

// The byte loop of both line readers. sink.Keep(c) stores a byte and answers whether the
// piece is full; CR, LF and NUL are never kept; a LF ends the piece. Returns the bytes taken.
template <typename Sink> std::size_t TSocketThread::ReadPiece(Sink& sink) {
    if (m_closed) {
        return 0;
    }
    const TLineTimer timer(*this);
    // A line end right after a piece cut by its length is that line's end, not an empty line.
    bool swallowLineEnd = std::exchange(m_pieceCut, false);
    std::size_t consumed = 0;
    while (true) {
        if (m_bytesLeft <= 0 && (m_closed || !ReadBuffer())) {
            return consumed;
        }
        const char c = m_buffer[m_readPosition++];
        --m_bytesLeft;
        ++consumed;
        if (c == '\n') {
            if (swallowLineEnd) {
                swallowLineEnd = false;
                continue;
            }
            return consumed;
        }
        if (c == '\r' || c == '\0') {
            continue;
        }
        swallowLineEnd = false;
        if (sink.Keep(c)) {
            m_pieceCut = true;
            return consumed;
        }
    }
}

namespace {

struct TLineSink {
    std::string& text;
    bool Keep(char c) {
        text.push_back(c);
        return text.size() > kLineCutLength;
    }
};

// Keeps a command line whole: past the piece length it keeps nothing more and only notes
// that the line ran over, so the line ends at its line end and never at a cut.
struct TCommandSink {
    std::string& text;
    bool tooLong = false;
    bool Keep(char c) {
        if (text.size() < kLinePieceLength)
            text.push_back(c);
        else
            tooLong = true;
        return false;
    }
};

struct TBufferSink {
    std::span<char> buffer;
    std::size_t stored = 0;
    bool Keep(char c) {
        buffer[stored++] = c;
        const std::size_t left = buffer.size() - stored;
        return (c == ' ' && left <= 14) || left <= 2;
    }
};

} // namespace

void TSocketThread::AppendLine(std::string& text) {
    TLineSink sink{text};
    ReadPiece(sink);
}

std::string TSocketThread::ReadLine() {
    std::string line;
    AppendLine(line);
    m_lastLineRead = line;
    return line;
}

std::string TSocketThread::ReadCommandLine(bool& tooLong) {
    const TCommandWait wait(*this);
    std::string line;
    TCommandSink sink{line};
    ReadPiece(sink);
    tooLong = sink.tooLong;
    if (tooLong)
        line.clear();
    m_lastLineRead = line;
    return line;
}

std::size_t TSocketThread::ReadLineBuf(std::span<char> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    buffer[0] = '\0';
    if (buffer.size() < 3) {
        return 0;
    }
    TBufferSink sink{buffer};
    const std::size_t consumed = ReadPiece(sink);
    buffer[sink.stored] = '\0';
    return consumed;
}

bool TSocketThread::WaitInputWithin(int seconds) {
    if (m_closed) {
        return false;
    }
    return m_bytesLeft > 0 ||
           WaitFor(TWaitKind::Readable, std::chrono::seconds(std::max(seconds, 0)), false);
}

std::string TSocketThread::ReadLineWithin(int seconds) {
    return WaitInputWithin(seconds) ? ReadLine() : std::string();
}

std::size_t TSocketThread::ReadData(void* data, std::size_t size) {
    if (size == 0 || m_closed) {
        return 0;
    }
    m_pieceCut = false;
    if (m_bytesLeft <= 0 && !ReadBuffer()) {
        return 0;
    }
    const std::size_t count = std::min(size, static_cast<std::size_t>(m_bytesLeft));
    std::copy_n(m_buffer.data() + m_readPosition, count, static_cast<char*>(data));
    m_readPosition += count;
    m_bytesLeft -= static_cast<int>(count);
    return count;
}

// ---- writing ----------------------------------------------------------------------------------

bool TSocketThread::SendData(const void* data, std::size_t length) {
    if (m_closed) {
        return false;
    }
    const char* next = static_cast<const char*>(data);
    length = SendableLength(std::string_view(next, length));
    while (length > 0) {
        if (!WaitWritable()) {
            // Nothing may count as sent that did not go out: the connection is lost.
            m_closed = true;
            return false;
        }
        const std::int64_t sent = SendNoWait(m_socket.Handle(), next, length);
        if (sent < 0 && WouldBlock(errno)) {
            continue;
        }
        if (sent <= 0) {
            if (sent < 0) {
                SetErrnoAsWinSock(errno);
            }
            m_closed = true;
            return false;
        }
        TouchActivity();
        next += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool TSocketThread::WriteLine(std::string_view text) {
    if (m_closed) {
        return false;
    }
    m_lastReplySent = std::string(text);
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    return SendData(line);
}

bool TSocketThread::WriteLinesFrom(std::size_t count,
                                   const std::function<std::string(std::size_t)>& lineAt,
                                   TDotStuffing stuffing, std::size_t pieceLength) {
    if (count == 0) {
        return true;
    }
    if (m_closed) {
        return false;
    }
    if (pieceLength == 0) {
        pieceLength = kWriteLineLimit;
    }
    std::string block;
    block.reserve(kWriteBlockSize + 8);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string line = lineAt(index);
        std::string_view rest = line;
        // A long line goes as several pieces: none is cut off, each is stuffed by itself.
        do {
            const std::string_view piece = rest.substr(0, pieceLength);
            rest.remove_prefix(piece.size());
            if (stuffing == TDotStuffing::On) {
                storage::AppendDotStuffedLine(block, piece);
            } else {
                block.append(piece).append("\r\n");
            }
            if (block.size() > kWriteBlockFlush) {
                if (!SendData(block)) {
                    return false;
                }
                block.clear();
            }
        } while (!rest.empty());
    }
    return block.empty() || SendData(block);
}

bool TSocketThread::WriteLines(const platform::TStrings& lines, TDotStuffing stuffing,
                               std::size_t pieceLength) {
    return WriteLinesFrom(
        static_cast<std::size_t>(std::max(lines.Count(), 0)),
        [&lines](std::size_t index) { return lines.Get(static_cast<int>(index)); }, stuffing,
        pieceLength);
}

bool TSocketThread::WriteLines(std::span<const std::string> lines, TDotStuffing stuffing,
                               std::size_t pieceLength) {
    return WriteLinesFrom(
        lines.size(), [lines](std::size_t index) { return lines[index]; }, stuffing, pieceLength);
}

// ---- state and the row ------------------------------------------------------------------------

TThreadListEntry* TSocketThread::SetPausedLocked(bool pause) {
    if (m_paused.load() == pause) {
        return nullptr;
    }
    m_paused.store(pause);
    m_state += pause ? 1 : -1;
    if (m_entry != nullptr) {
        m_entry->state = m_state;
    }
    return m_entry;
}

void TSocketThread::SetPaused(bool pause) {
    TThreadListEntry* entry;
    {
        platform::TCriticalSectionGuard guard(ThreadList().Lock());
        entry = SetPausedLocked(pause);
    }
    RepaintEntry(entry);
}

void TSocketThread::RepaintEntry(TThreadListEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    // Only asked for, never waited on: the caller may be any thread.
    if (platform::IsMainThread()) {
        ThreadList().RefreshEntry(entry);
    } else {
        platform::PostToMainThread([entry] { ThreadList().RefreshEntry(entry); });
    }
}

void TSocketThread::Disconnect() {
    if (ShuttingDown()) {
        return;
    }
    if (HasListEntry()) {
        RunRowOperation(&TSocketThread::RemoveThreadListEntry);
    }
    if (m_socket.IsValid()) {
        DrainInput();
        m_socket.Close();
    }
    m_closed = true;
}

void TSocketThread::SetStatus(int state, std::string_view text) {
    bool listed;
    {
        platform::TCriticalSectionGuard guard(ThreadList().Lock());
        m_status = std::string(text);
        m_state = state + (m_paused.load() ? 1 : 0);
        listed = m_entry != nullptr;
    }
    RunRowOperation(listed ? &TSocketThread::UpdateThreadListEntry
                           : &TSocketThread::AddThreadListEntry);
}

void TSocketThread::SetPeerText(std::string_view text) {
    bool listed;
    {
        platform::TCriticalSectionGuard guard(ThreadList().Lock());
        m_peerText = std::string(text);
        listed = m_entry != nullptr;
    }
    RunRowOperation(listed ? &TSocketThread::UpdateThreadListEntry
                           : &TSocketThread::AddThreadListEntry);
}

std::string TSocketThread::StatusText() const {
    platform::TCriticalSectionGuard guard(ThreadList().Lock());
    return m_status;
}

int TSocketThread::StateNumber() const {
    platform::TCriticalSectionGuard guard(ThreadList().Lock());
    return m_state;
}

std::string TSocketThread::PeerText() const {
    platform::TCriticalSectionGuard guard(ThreadList().Lock());
    return m_peerText;
}

bool TSocketThread::HasListEntry() const {
    platform::TCriticalSectionGuard guard(ThreadList().Lock());
    return m_entry != nullptr;
}

void TSocketThread::RunRowOperation(void (TSocketThread::*operation)()) {
    TThreadList& list = ThreadList();
    if (!list.ConsoleVisible()) {
        // Nobody watches the rows: the change is made here, under the list's lock, instead of
        // waiting for the main thread, which every connection of a busy server would queue on.
        (this->*operation)();
        if (list.ConsoleVisible()) {
            // The view opened meanwhile and was not told of this change: it counts again.
            platform::PostToMainThread([] {
                if (ThreadList().ConsoleVisible()) {
                    ConsoleLink().UpdateThreads(-1);
                }
            });
        }
        return;
    }
    bool ran = false;
    try {
        ran = platform::Synchronize([this, operation] { (this->*operation)(); });
    } catch (...) {
        ran = true; // the operations log their own failures; this is the last guard
        LogCurrentException(PlaceText("Synchronize"));
    }
    if (!ran) {
        // No main loop: nobody to show the row to, but the list must stay right.
        (this->*operation)();
    }
}

void TSocketThread::AddThreadListEntry() {
    try {
        ThreadList().AddEntry(*this);
    } catch (...) {
        LogCurrentException(PlaceText("AddThreadListEntry"));
    }
}

void TSocketThread::UpdateThreadListEntry() {
    try {
        TThreadList& list = ThreadList();
        TThreadListEntry* entry;
        {
            platform::TCriticalSectionGuard guard(list.Lock());
            entry = m_entry;
            if (entry == nullptr) {
                return;
            }
            entry->status = m_status;
            entry->state = m_state;
            if (!m_peerText.empty()) {
                entry->peerAddress = m_peerText;
            }
        }
        list.RefreshEntry(entry);
    } catch (...) {
        LogCurrentException(PlaceText("UpdateThreadListEntry"));
    }
}

void TSocketThread::RemoveThreadListEntry() {
    try {
        TThreadList& list = ThreadList();
        TThreadListEntry* entry;
        {
            platform::TCriticalSectionGuard guard(list.Lock());
            entry = std::exchange(m_entry, nullptr);
        }
        if (entry != nullptr) {
            list.RemoveEntry(entry);
        }
    } catch (...) {
        LogCurrentException(PlaceText("RemoveThreadListEntry"));
    }
}

int TSocketThread::ReportSocketError(std::string_view who) {
    m_lastErrorCode = platform::LastWinSockError();
    const int code = m_lastErrorCode;
    if (code == 0 || code == platform::WSAEINTR) {
        return code;
    }
    std::string text;
    switch (code) {
    case platform::WSAEADDRINUSE:
        text = "Service already active";
        break;
    case platform::WSAENETDOWN:
        text = "Network is down";
        break;
    case platform::WSAETIMEDOUT:
        text = "Host not responding (may be too busy)";
        break;
    case platform::WSAECONNREFUSED:
        text = "Host is not accepting connections";
        break;
    case platform::WSAEHOSTDOWN:
        text = "Host is down";
        break;
    default:
        text = "Windows Sockets returned unexpected error (" + std::to_string(code) + ")";
        break;
    }
    m_lastErrorText = "Error from " + std::string(who) + " \"" + text + "\"";
    LogEvent(lcErrors, 0, "Socket Message: " + m_lastErrorText);
    return code;
}

void TSocketThread::TouchActivity() {
    const storage::TDateTime now = storage::Now();
    m_lastActivity = now;
    SetLastSocketActivity(now);
    if (m_stampsGlobalActivity) {
        SetNetworkActivityTime(now);
    }
}

void TSocketThread::Log(int, std::string_view, std::string_view) {}

// ---- the live socket threads ------------------------------------------------------------------

std::uint64_t StartSocketThread(std::unique_ptr<TSocketThread> thread) {
    if (!thread) {
        return 0;
    }
    TLiveSocketThreads& live = Live();
    std::vector<std::thread> ended;
    std::unique_ptr<TSocketThread> failed;
    std::string failure;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(live.lock);
        id = ++live.nextId;
        TLiveSocketThreadsAccess::SetId(*thread, id);
        TSocketThread* raw = thread.get();
        if (live.stopping > 0) {
            thread->Abort();
        }
        TLiveRecord& record = live.threads[id];
        record.object = std::move(thread);
        if (!live.idle.empty()) {
            // The thread idle for the shortest time takes it (its stack is still warm).
            TWorker* worker = live.idle.back();
            live.idle.pop_back();
            worker->next = raw;
            worker->nextId = id;
            worker->wake.notify_one();
        } else {
            try {
                // The new thread meets the list's lock only at its end, after this record is
                // whole.
                const std::uint64_t number = ++live.nextWorker;
                const auto slot = live.workers.try_emplace(number).first;
                try {
                    slot->second = std::thread(&TLiveSocketThreadsAccess::Work, raw, id, number);
                } catch (...) {
                    live.workers.erase(slot);
                    throw;
                }
            } catch (const std::exception& e) {
                failure = e.what();
                failed = std::move(record.object);
                live.threads.erase(id);
            }
        }
        ended.swap(live.ended);
    }
    JoinAll(ended);
    if (failed) {
        LogException(failure, TLiveSocketThreadsAccess::Place(*failed, "Start"));
        failed.reset();
        return 0;
    }
    return id;
}

std::size_t LiveSocketThreadCount() {
    TLiveSocketThreads& live = Live();
    std::lock_guard guard(live.lock);
    return live.threads.size();
}

bool AbortSocketThread(std::uint64_t id) {
    TLiveSocketThreads& live = Live();
    std::lock_guard guard(live.lock);
    const auto it = live.threads.find(id);
    if (it == live.threads.end() || !it->second.object) {
        return false;
    }
    it->second.object->Abort();
    return true;
}

void AbortAllSocketThreads() {
    TLiveSocketThreads& live = Live();
    std::lock_guard guard(live.lock);
    for (auto& [id, record] : live.threads) {
        if (record.object) {
            record.object->Abort();
        }
    }
}

bool WaitForSocketThreads(std::chrono::milliseconds timeout) {
    TLiveSocketThreads& live = Live();
    const bool mainThread = platform::IsMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::thread> ended;
    while (true) {
        {
            std::unique_lock guard(live.lock);
            if (live.threads.empty()) {
                ended.swap(live.ended);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            // The main thread looks after the synchronised calls now and then.
            const auto step = mainThread ? std::chrono::milliseconds(20) : std::chrono::seconds(1);
            live.changed.wait_until(guard, std::min(deadline, now + step));
        }
        if (mainThread) {
            platform::RunWaitingMainThreadCalls();
        }
    }
    JoinAll(ended);
    return true;
}

void StopSocketThreads() {
    TLiveSocketThreads& live = Live();
    {
        std::lock_guard guard(live.lock);
        ++live.stopping;
    }
    AbortAllSocketThreads();
    while (!WaitForSocketThreads(std::chrono::seconds(10))) {
        std::string names;
        {
            std::lock_guard guard(live.lock);
            for (const auto& [id, record] : live.threads) {
                if (record.object) {
                    names += names.empty() ? "" : ", ";
                    const std::string& name = record.object->SessionName();
                    names += name.empty() ? record.object->StatusText() : name;
                }
            }
        }
        LogEvent(lcSystemInformation, 0, "Waiting for socket threads to end: " + names);
    }
    // The idle threads end too, so that nothing of the list runs on after this.
    std::vector<std::thread> ended;
    {
        std::unique_lock guard(live.lock);
        for (TWorker* worker : live.idle) {
            worker->wake.notify_one();
        }
        const bool mainThread = platform::IsMainThread();
        while (!live.workers.empty()) {
            live.changed.wait_for(guard, std::chrono::milliseconds(20));
            if (mainThread) {
                // A thread started meanwhile (aborted) may still wait for the main thread.
                guard.unlock();
                platform::RunWaitingMainThreadCalls();
                guard.lock();
            }
        }
        ended.swap(live.ended);
        --live.stopping;
    }
    JoinAll(ended);
}

void SetSocketWaitSliceForTest(std::chrono::milliseconds slice) {
    g_pollSliceMs.store(slice.count() > 0 ? slice.count() : 0);
}

// ---- TThreadList ------------------------------------------------------------------------------

int TThreadList::Count() const {
    platform::TCriticalSectionGuard guard(m_lock);
    return static_cast<int>(m_entries.size());
}

bool TThreadList::GetRecord(int index, TThreadListRecord& record) const {
    record = TThreadListRecord();
    platform::TCriticalSectionGuard guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return false;
    }
    const TThreadListEntry& entry = *m_entries[static_cast<std::size_t>(index)];
    record.status = entry.status;
    record.state = entry.state;
    record.peer = entry.peerAddress;
    record.startTime = entry.startTime;
    return true;
}

void TThreadList::CloseConnection(int index) {
    platform::TCriticalSectionGuard guard(m_lock);
    if (index >= 0 && index < static_cast<int>(m_entries.size())) {
        m_entries[static_cast<std::size_t>(index)]->thread->Abort();
    }
}

void TThreadList::PauseConnection(int index, bool pause) {
    TThreadListEntry* changed = nullptr;
    {
        platform::TCriticalSectionGuard guard(m_lock);
        if (index >= 0 && index < static_cast<int>(m_entries.size())) {
            changed = m_entries[static_cast<std::size_t>(index)]->thread->SetPausedLocked(pause);
        }
    }
    // The console hears of it outside the lock; the entry is looked up again there.
    TSocketThread::RepaintEntry(changed);
}

void TThreadList::CloseAllConnections() {
    platform::TCriticalSectionGuard guard(m_lock);
    for (int index = static_cast<int>(m_entries.size()) - 1; index >= 0; --index) {
        CloseConnection(index);
    }
}

TThreadListEntry* TThreadList::GetEntry(int index) const {
    platform::TCriticalSectionGuard guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return nullptr;
    }
    return m_entries[static_cast<std::size_t>(index)].get();
}

int TThreadList::IndexOfLocked(const TThreadListEntry* entry) const {
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        if (m_entries[index].get() == entry) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

TThreadListEntry* TThreadList::AddEntry(TSocketThread& thread) {
    TThreadListEntry* entry;
    {
        platform::TCriticalSectionGuard guard(m_lock);
        if (thread.m_entry != nullptr) {
            return thread.m_entry;
        }
        auto added = std::make_unique<TThreadListEntry>();
        added->status = thread.m_status;
        added->state = thread.m_state;
        added->thread = &thread;
        added->peerAddress =
            thread.m_peerText.empty() ? thread.GetPeerAddress() : thread.m_peerText;
        added->startTime = storage::Now();
        entry = added.get();
        m_entries.push_back(std::move(added));
        thread.m_entry = entry;
    }
    if (ConsoleVisible() && platform::IsMainThread()) {
        ConsoleLink().UpdateThreads(-1);
    }
    return entry;
}

void TThreadList::RemoveEntry(TThreadListEntry* entry) {
    int index;
    {
        platform::TCriticalSectionGuard guard(m_lock);
        index = IndexOfLocked(entry);
        if (index < 0) {
            return;
        }
        if (entry->thread != nullptr && entry->thread->m_entry == entry) {
            entry->thread->m_entry = nullptr;
        }
        m_entries.erase(m_entries.begin() + index);
    }
    if (ConsoleVisible() && platform::IsMainThread()) {
        ConsoleLink().UpdateThreads(index);
    }
}

void TThreadList::RefreshEntry(TThreadListEntry* entry) {
    int index;
    {
        platform::TCriticalSectionGuard guard(m_lock);
        index = IndexOfLocked(entry);
    }
    if (index >= 0 && ConsoleVisible() && platform::IsMainThread()) {
        ConsoleLink().UpdateThread(index);
    }
}

// Lives to the process end, with the threads that may use it until then.
TThreadList& ThreadList() {
    static TThreadList* list = new TThreadList;
    return *list;
}

void CreateThreadList() {
    ThreadList();
}

std::string WinsockErrorText(int code) {
    return platform::WinSockErrorText(code);
}

} // namespace vorlix::runtime
