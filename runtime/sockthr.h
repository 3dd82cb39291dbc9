// sockthr.h - TSocketThread, the base of every network thread of the server (listeners,
// sessions, clients, routers), the list of live socket threads that owns them, and
// TThreadList, the connection list that the console and the web administrator show.
//
// A socket thread owns one socket (or none) and gives its descendant:
//   - waits bounded by the idle time-out (default 120 s), made in slices of 3 seconds and
//     measured on the program's clock in whole slices, so a replaced clock moves them; a wait
//     ends early when the thread is aborted (the connection then counts as closed), and while
//     the program shuts down no wait is made at all: it reports nothing at once. While a line
//     is read, the time-out runs from the line's start, not from the last byte: a client that
//     sends a line a byte at a time is dropped as one that sends nothing;
//   - a receive buffer filled by one receive of at most 8,191 bytes, with line readers: CR,
//     LF and NUL never belong to a line (a bare LF ends one, a lone CR ends nothing); a line
//     is cut after 2,540 characters, so a longer line comes in pieces of 2,541; ReadLineBuf
//     reads pieces into a caller's buffer; ReadData reads blocks;
//   - block writes (SendData) and the CR LF line writers; WriteLines splits a line longer than
//     the piece length (1,000, or what the caller asks) into pieces (nothing is cut off) and, for
//     the dot-terminated transfers, stuffs each piece with the system's dot-transparency helper;
//   - a status row in the thread list, and the flags the administrator uses: Abort (close the
//     connection) and SetPaused (descendants that honour it skip their work while it is set).
// A receive or send failure, a peer that closed, a wait that timed out, or an abort marks the
// connection closed: readers then give empty lines and writers send nothing and report
// failure, so a protocol loop ends at its next IsClosed test.
//
// Life: build the object, then hand it to StartSocketThread (the descendant's constructor
// finishes its own set-up first; the thread never runs on a half-built object). From then on
// the list of live socket threads owns it: Execute runs on a thread of its own; when Execute
// returns (an escaping exception is logged), the object is destroyed on that same thread (its
// destructor is the place for "when the session ends" work); the thread then serves the next
// socket thread started soon after, or ends and is joined by the list. Nothing of a socket
// thread may stay in thread-local storage past its destructor.
// Keep no pointer to a started thread; use its id. Shut-down aborts every live thread and
// waits until each has been destroyed (StopSocketThreads) before it frees what they use.
//
// Threads: a socket thread's operations run on the thread itself, except those marked "any
// thread". While the console's connection view is shown, changes of its row (add, repaint,
// remove) run on the main thread through the synchronised call while the thread waits; while
// it is not, and with no main loop (before it starts, after it ended, in programs without
// one), they run on the calling thread under the list's lock and nothing is shown (a view
// opened in the middle of one is told to count its rows again). Never hold the thread list's
// lock across a synchronised call. This header does not include Qt.
#pragma once

#include "platform/net.h"
#include "platform/stringlist.h"
#include "platform/sync.h"
#include "storage/datetime.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::runtime {

class TThreadList;
struct TThreadListEntry;

// Sizes and limits of the socket threads.
inline constexpr std::size_t kReceiveSize = 8191;     // one receive at most
inline constexpr std::size_t kLineCutLength = 2540;   // a line longer than this is cut...
inline constexpr std::size_t kLinePieceLength = 2541; // ...into pieces of this length
inline constexpr std::size_t kReadLineBufSize = 1281; // the size every ReadLineBuf caller uses
inline constexpr std::size_t kWriteLineLimit = 1000;  // longest piece WriteLines sends by default
inline constexpr std::size_t kWriteBlockSize = 8192;  // WriteLines' block...
inline constexpr std::size_t kWriteBlockFlush = 7168; // ...sent once it holds more than this
inline constexpr int kDefaultIdleTimeout = 120;       // seconds
inline constexpr std::chrono::seconds kSocketWaitSlice{3};
inline constexpr int kAcceptWaitSlices = 4; // WaitAccept: at most 4 slices (12 s)

// Whether WriteLines stuffs a leading "." (SMTP DATA, POP3 RETR and TOP, NNTP articles).
enum class TDotStuffing { Off, On };

class TSocketThread {
public:
    // Keeps the socket (an invalid one for a thread without a socket); status "<new socket>"
    // with state 0, no row, not paused, not aborted, not closed, idle time-out 120 s; stamps
    // the last activity.
    explicit TSocketThread(platform::TSocket socket = platform::TSocket());
    // Removes the row when the thread still has one, then closes the socket.
    virtual ~TSocketThread();
    TSocketThread(const TSocketThread&) = delete;
    TSocketThread& operator=(const TSocketThread&) = delete;

    // ---- the socket -----------------------------------------------------------------------

    // The socket handle (-1 when none), and the socket itself (listeners accept on it).
    int GetSocket() const { return m_socket.Handle(); }
    platform::TSocket& Socket() { return m_socket; }
    // The peer's address as text ("127.0.0.1"); empty when the socket is not connected.
    static std::string GetPeerAddress(const platform::TSocket& socket);
    std::string GetPeerAddress() const { return GetPeerAddress(m_socket); }
    // Closes the socket and opens a new TCP socket; empties the receive buffer and clears the
    // closed flag (an abort stays). Client threads call it before each new connection attempt.
    // A socket that cannot be made throws std::system_error.
    void RecreateSocket(int family = AF_INET);
    // The address of a host and a port or TCP service name ("25", "smtp"); the host becomes
    // the peer text. The host is a numeric address or a name (its first address; the text cut
    // to 255 characters), an empty host is every local address; a service name is cut to 31
    // characters. False when the port or the host cannot be resolved (LastWinSockError says
    // why); address is then left invalid, so a connect that follows fails.
    bool ResolveAddress(std::string_view port, std::string_view host,
                        platform::TSocketAddress& address);
    // Connects the socket (a new one of the address's family when there is none) within the
    // idle time-out, in slices that end early on an abort or at shut-down. False on failure,
    // the reason in LastWinSockError (10060 when the time ran out, 10004 when interrupted).
    bool Connect(const platform::TSocketAddress& address);

    // ---- waits ----------------------------------------------------------------------------

    // Until the socket is readable / writable, in slices of 3 seconds, up to the idle
    // time-out (more than that many seconds in whole slices). False at once while the program
    // shuts down, when closed or without a socket; false (and closed) when aborted.
    bool WaitReadable();
    bool WaitWritable();
    // Listeners: at most 4 slices for a waiting connection; false early when aborted, and at
    // once while shutting down.
    bool WaitAccept();

    // ---- reading --------------------------------------------------------------------------

    // Times one line: while it lives, every read wait of the thread counts against one idle
    // time-out from the timer's start, so the bytes of a partial line do not renew it. The
    // line readers below time their lines themselves; a descendant that cuts lines out of
    // ReadData holds one while it reads a line. An inner timer leaves the outer one in force.
    class TLineTimer {
    public:
        explicit TLineTimer(TSocketThread& thread);
        ~TLineTimer();
        TLineTimer(const TLineTimer&) = delete;
        TLineTimer& operator=(const TLineTimer&) = delete;

    private:
        TSocketThread& m_thread;
        bool m_started = false;
    };

    // Marks a wait for the client's next command (a command line, a request, an answer to a
    // question): while one lives, the thread counts as idle from its start for the listener
    // (AwaitingCommandSince) and its waits for input ask ShedsIdleWait. An inner one leaves the
    // outer one in force. ReadCommandLine holds one itself.
    class TCommandWait {
    public:
        explicit TCommandWait(TSocketThread& thread);
        ~TCommandWait();
        TCommandWait(const TCommandWait&) = delete;
        TCommandWait& operator=(const TCommandWait&) = delete;

    private:
        TSocketThread& m_thread;
        bool m_started = false;
    };

    // Refills the receive buffer with one receive of at most 8,191 bytes after a wait; the
    // unread rest is discarded. A receive of 0 bytes or an error, a wait that ends without
    // data, or a reset marks the connection closed. True when bytes came.
    bool ReadBuffer();
    // One look without waiting; when input waits, one ReadBuffer. Before closing a socket.
    void DrainInput();
    // Discards the unread bytes of the receive buffer.
    void ClearInput() { m_bytesLeft = 0; }
    // The next line (at most 2,541 characters; the rest of a longer line comes next), also
    // kept as the last line read; empty when closed or when no data came within the idle
    // time-out. A piece ended by the closing of the connection is returned as it is.
    std::string ReadLine();
    // A command line whole, kept as the last line read: as ReadLine, but a line longer than
    // 2,541 characters is read to its end and thrown away; it comes empty with tooLong set, so
    // that nothing of it runs as a command of its own.
    std::string ReadCommandLine(bool& tooLong);
    // The same reading appended to text (the last line read is not changed).
    void AppendLine(std::string& text);
    // The next piece of a line into buffer, zero-terminated: it ends after a LF, after a
    // stored blank once at most 14 bytes of the buffer are left, or once 2 are left (for 1,281
    // bytes: after a blank from the 1,267th character on, or at 1,279 characters). Returns the
    // number of bytes taken from the input (line ends included); 0 with an empty buffer when
    // closed or when nothing came. A buffer of fewer than 3 bytes reads nothing.
    std::size_t ReadLineBuf(std::span<char> buffer);
    // One wait of up to seconds (ending early on an abort or at shut-down); true when input
    // came or bytes wait in the buffer, false when closed. A wait that runs out does not close
    // the connection.
    bool WaitInputWithin(int seconds);
    // WaitInputWithin, then ReadLine when it says so; else an empty line.
    std::string ReadLineWithin(int seconds);
    // Up to size bytes: the buffered ones first, else one ReadBuffer. 0 when closed or when
    // nothing came within the idle time-out.
    std::size_t ReadData(void* data, std::size_t size);
    // Unread bytes in the receive buffer (-1 after a failed receive), and the size of the last
    // receive.
    int BytesLeft() const { return m_bytesLeft; }
    int LastReceiveSize() const { return m_lastReceiveSize; }

    // ---- writing --------------------------------------------------------------------------

    // Sends every byte: waits until writable (up to the idle time-out each time), sends what
    // remains, repeats. A failed send, a wait that timed out, an abort or shut-down mark the
    // connection closed. True only when every byte went out; nothing is sent when closed.
    bool SendData(const void* data, std::size_t length);
    bool SendData(std::string_view data) { return SendData(data.data(), data.size()); }
    // Unless closed: the text and CR LF, kept as the last reply sent. True when sent.
    bool WriteLine(std::string_view text);
    // Every line followed by CR LF; a line longer than pieceLength characters (1,000 unless
    // the protocol asks for fewer; SMTP passes 998) goes as pieces of at most pieceLength, and
    // with dot stuffing on each piece is stuffed. Packed into blocks that are sent once they
    // hold more than 7,168 bytes and after the last line. An empty list sends nothing. True
    // when everything went out.
    bool WriteLines(const platform::TStrings& lines, TDotStuffing stuffing = TDotStuffing::Off,
                    std::size_t pieceLength = kWriteLineLimit);
    bool WriteLines(std::span<const std::string> lines, TDotStuffing stuffing = TDotStuffing::Off,
                    std::size_t pieceLength = kWriteLineLimit);

    // ---- state ----------------------------------------------------------------------------

    bool IsClosed() const { return m_closed; }
    // Any thread: aborts the connection (one-way); every wait then ends.
    void Abort() { m_aborted.store(true); }
    bool IsAborted() const { return m_aborted.load(); }
    // Any thread: pauses or resumes; the state number shown is one higher while paused. A
    // second pause (or resume) changes nothing.
    void SetPaused(bool pause);
    bool IsPaused() const { return m_paused.load(); }

    // Removes the row (on the main thread) and, when there is a socket, drains waiting input
    // once and closes it; the connection then counts as closed. Does nothing while the
    // program shuts down (the destructor removes the row then). Descendants call it when
    // their protocol ends.
    void Disconnect();

    // The row: on the first call the row is added; the text and the state (plus 1 while
    // paused) go to the thread and its row, the peer text too when it is set; then the row is
    // repainted.
    void SetStatus(int state, std::string_view text);
    // The "connected to" text (a host name or address) of the thread and its row (adding the
    // row on first use); then the row is repainted.
    void SetPeerText(std::string_view text);
    // Any thread.
    std::string StatusText() const;
    int StateNumber() const;
    std::string PeerText() const;
    // Whether the thread has a row.
    bool HasListEntry() const;

    // The last WinSock error of this thread: 0 does nothing, 10004 (an interrupted call) is
    // not reported; any other becomes the last error text "Error from <who> "<text>"", which
    // is logged as "Socket Message: " and that text with the class Errors. Returns the code.
    int ReportSocketError(std::string_view who);
    int LastErrorCode() const { return m_lastErrorCode; }
    const std::string& LastErrorText() const { return m_lastErrorText; }

    // Stamps the last activity (and the program's last socket activity); with the stamp flag,
    // also the program-wide network-activity time that the dial-up idle disconnection watches.
    void TouchActivity();
    storage::TDateTime LastActivity() const { return m_lastActivity; }
    void SetStampsGlobalActivity(bool on) { m_stampsGlobalActivity = on; }
    bool StampsGlobalActivity() const { return m_stampsGlobalActivity; }

    // Any thread: since when the thread waits for its client's next command; unset while it
    // does not (a TCommandWait lives).
    std::optional<std::chrono::steady_clock::time_point> AwaitingCommandSince() const;

    // Seconds that bound every read and write wait.
    int IdleTimeout() const { return m_idleTimeout; }
    void SetIdleTimeout(int seconds) { m_idleTimeout = seconds < 0 ? 0 : seconds; }

    // The descendant's own label for the session ("SMTP (5)"); empty at first.
    const std::string& SessionName() const { return m_sessionName; }
    void SetSessionName(std::string name) { m_sessionName = std::move(name); }
    const std::string& LastLineRead() const { return m_lastLineRead; }
    const std::string& LastReplySent() const { return m_lastReplySent; }

    // The protocol trace hook every protocol thread calls; records nothing here.
    virtual void Log(int level, std::string_view text, std::string_view detail);

    // The thread's id in the list of live socket threads (0 before it is started).
    std::uint64_t Id() const { return m_id; }

protected:
    // The thread's work; every descendant implements its protocol here.
    virtual void Execute() = 0;
    // Asked before every slice of a wait for input while a command has been awaited for that
    // long: true ends the wait as one that timed out (the connection counts as closed). The
    // sessions of a listener under load say so for a client that sits idle (and give their
    // place up as they say it); none here.
    virtual bool ShedsIdleWait(std::chrono::steady_clock::duration /*awaited*/) { return false; }
    // How many leading bytes of data SendData puts on the wire; the rest counts as sent
    // without going out (an HTTP answer to HEAD keeps only its head). All of them here.
    virtual std::size_t SendableLength(std::string_view data) { return data.size(); }

private:
    friend class TThreadList;
    friend struct TLiveSocketThreadsAccess;

    enum class TWaitKind { Readable, Writable };
    bool WaitFor(TWaitKind kind, std::chrono::steady_clock::duration limit, bool wholeSlices);
    // Reads bytes into sink until its stop test says so; shared by the line readers.
    template <typename Sink> std::size_t ReadPiece(Sink& sink);
    bool WriteLinesFrom(std::size_t count, const std::function<std::string(std::size_t)>& line,
                        TDotStuffing stuffing, std::size_t pieceLength);
    // Under the thread list's lock: the pause itself; the row to repaint, or nullptr.
    TThreadListEntry* SetPausedLocked(bool pause);
    // Has the main thread repaint the row (at once on the main thread, else posted).
    static void RepaintEntry(TThreadListEntry* entry);
    // The row operations; run synchronised on the main thread when a main loop runs.
    void AddThreadListEntry();
    void UpdateThreadListEntry();
    void RemoveThreadListEntry();
    void RunRowOperation(void (TSocketThread::*operation)());
    std::string PlaceText(std::string_view operation) const;
    void Run();

    platform::TSocket m_socket;
    std::array<char, kReceiveSize + 2> m_buffer{};
    int m_bytesLeft = 0;
    std::size_t m_readPosition = 0;
    int m_lastReceiveSize = 0;
    bool m_closed = false;
    // Set when the last piece was cut by its length: a line end that follows at once belongs
    // to that piece and does not make an empty line of its own.
    bool m_pieceCut = false;
    std::string m_lastErrorText;
    int m_lastErrorCode = 0;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_aborted{false};
    // Under the thread list's lock: the row and what it shows.
    TThreadListEntry* m_entry = nullptr;
    int m_state = 0;
    std::string m_status = "<new socket>";
    std::string m_peerText;

    std::string m_sessionName;
    storage::TDateTime m_lastActivity = 0;
    std::string m_lastReplySent;
    std::string m_lastLineRead;
    bool m_stampsGlobalActivity = false;
    int m_idleTimeout = kDefaultIdleTimeout;
    // The start of the line being read (a TLineTimer lives), else unset.
    std::optional<std::chrono::steady_clock::time_point> m_lineStart;
    // The start of the wait for the next command (a TCommandWait lives) as a steady-clock count,
    // else 0; read by the listener's thread.
    std::atomic<std::int64_t> m_awaitingSince{0};
    std::uint64_t m_id = 0;
};

// ---- the live socket threads ---------------------------------------------------------------
//
// Every started socket thread belongs to this list until it has ended and been destroyed.

// Starts the thread: the list takes it and runs its Execute on a thread of its own (one that
// ended its previous socket thread less than a moment ago and waits idle, else a new one; an
// idle thread ends after 0.4 seconds). Returns its id; 0 when no thread could be made (logged;
// the object is destroyed on the calling thread).
std::uint64_t StartSocketThread(std::unique_ptr<TSocketThread> thread);
// Makes a T from the arguments and starts it.
template <typename T, typename... Args> std::uint64_t StartSocketThread(Args&&... args) {
    return StartSocketThread(
        std::unique_ptr<TSocketThread>(std::make_unique<T>(std::forward<Args>(args)...)));
}
// The threads started and not yet destroyed.
std::size_t LiveSocketThreadCount();
// Aborts one thread by its id; false when it has ended (or is ending).
bool AbortSocketThread(std::uint64_t id);
// Aborts every live thread (routers, clients and threads without a row included).
void AbortAllSocketThreads();
// Waits until every started thread has been destroyed, or the time passes (real time, not
// the replaceable clock); true when none is left. On the main thread it runs the synchronised
// calls of the ending threads meanwhile, so a thread waiting for the main thread never
// blocks the wait.
bool WaitForSocketThreads(std::chrono::milliseconds timeout);
// Shut-down: aborts every live thread, and every thread started while it waits, and waits
// without a limit until each has been destroyed; names what it still waits for in the log
// every 10 seconds; then the idle threads end. After it returns no socket thread touches
// anything. Neither wait may be
// called from a socket thread (it would wait for itself).
void StopSocketThreads();

// The length of one poll of the waits (3 seconds); tests shorten it so that aborts and a
// moved clock are seen at once. The idle time-out is still counted in slices of 3 seconds.
// Zero restores the default.
void SetSocketWaitSliceForTest(std::chrono::milliseconds slice);

// ---- the thread list -------------------------------------------------------------------------

// One row of the connection list.
struct TThreadListEntry {
    std::string status;
    int state = 0;
    TSocketThread* thread = nullptr; // valid while the entry is listed
    std::string peerAddress;
    storage::TDateTime startTime = 0;
};

// The copy of a row that readers get.
struct TThreadListRecord {
    std::string status;
    int state = 0;
    std::string peer;
    storage::TDateTime startTime = 0;
};

// The connection list. Rows are added in the order the threads set their first status, and
// removed, on the main thread while the console's view is shown (the socket threads'
// synchronised row operations), else on the threads themselves; every change
// and every look-up by index is made under the list lock, so any thread may read records and
// close or pause connections. While the console's connection view is shown (SetConsoleVisible)
// each change made on the main thread is passed to it: UpdateThreads(-1) for a new row,
// UpdateThreads(index) for a row that went, UpdateThread(index) for a changed one.
class TThreadList {
public:
    TThreadList() = default;
    TThreadList(const TThreadList&) = delete;
    TThreadList& operator=(const TThreadList&) = delete;

    // Any thread.
    void SetConsoleVisible(bool on) { m_consoleVisible.store(on); }
    bool ConsoleVisible() const { return m_consoleVisible.load(); }
    int Count() const;
    // A copy of the row at index; false with an empty record when index names no row.
    bool GetRecord(int index, TThreadListRecord& record) const;
    // Aborts the thread of the row at index ("Close Connection"); no row, nothing happens.
    void CloseConnection(int index);
    // Pauses or resumes the thread of the row at index ("Suspend", "Resume").
    void PauseConnection(int index, bool pause);
    // CloseConnection for every row, from the last to the first.
    void CloseAllConnections();

    // Main thread only: the row at index, or nullptr.
    TThreadListEntry* GetEntry(int index) const;
    // Main thread (or the calling thread when there is no main loop): the row operations of
    // the socket threads. AddEntry copies the thread's status, state and peer, stamps the
    // start time and appends the row; RemoveEntry and RefreshEntry ignore a row not listed.
    TThreadListEntry* AddEntry(TSocketThread& thread);
    void RemoveEntry(TThreadListEntry* entry);
    void RefreshEntry(TThreadListEntry* entry);

    platform::TCriticalSection& Lock() const { return m_lock; }

private:
    int IndexOfLocked(const TThreadListEntry* entry) const;

    mutable platform::TCriticalSection m_lock;
    std::vector<std::unique_ptr<TThreadListEntry>> m_entries;
    std::atomic<bool> m_consoleVisible{false};
};

// The program's one connection list; it exists from the first use to the process end.
TThreadList& ThreadList();
// Start-up's step: makes sure the list exists.
void CreateThreadList();

// The text of a WinSock error code; "Not a Winsock error" for any other.
std::string WinsockErrorText(int code);

} // namespace vorlix::runtime
