// dialuplines.h - what the working dial-up back-ends share: the table of lines (one per handle),
// a thread per dial that reports its progress to the caller's callback, cancelling a dial in
// progress on hang-up, and the connection list made of the lines dialled here and those that
// came up outside the server.
//
// A line is dialling, connected, failed (kept until hung up) or an outside connection (one this
// back-end did not dial, found up by the enumeration; it goes when it is no longer up). A
// back-end says how to dial and hang up a line, whether a line is up, and which entries are up
// right now. Callbacks run without the table's lock, so they may call back in. Each back-end
// calls CloseLines() first in its destructor: dials in progress are cancelled and waited for;
// connections are left up (they may outlive the server).
#pragma once

#include "platform/dialup.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::platform {

class TChildProcess;

class TDialupLines : public TDialupBackend {
public:
    int RasDial(const std::string& phoneBook, const TRasDialParams& params, TRasDialFunc callback,
                HRASCONN& handle) override;
    int RasHangUp(HRASCONN handle) override;
    int RasEnumConnections(std::vector<TRasConn>& connections) override;
    int RasGetConnectStatus(HRASCONN handle, TRasConnStatus& status) override;

protected:
    enum class TPhase { Dialling, Connected, Failed, Outside };

    struct TLine {
        HRASCONN handle = 0;
        std::string entry;
        std::string phoneBook;
        TRasEntryProperties properties;
        std::string deviceType;
        std::string deviceName;
        TPhase phase = TPhase::Dialling;
        std::uint32_t state = RASCS_OpenPort;
        int error = 0;
        bool released = false;          // RasDial has returned: callbacks may come
        bool cancelled = false;         // hung up: no more callbacks, the dial stops
        bool dropped = false;           // a connection that went down outside the server
        TChildProcess* child = nullptr; // a command running for the dial
        std::condition_variable wake;   // released, cancelled, or a back-end's wait to end
        std::thread worker;
    };

    // An entry that is up now, with its values (for hanging it up).
    struct TUpEntry {
        std::string entry;
        std::string phoneBook;
        TRasEntryProperties properties;
        std::string deviceType;
        std::string deviceName;
    };

    // Reports a state of the dial in progress (nothing once it is cancelled).
    using TProgress = std::function<void(std::uint32_t state)>;

    // Called at the start of every call, outside the lock (a simulated line reads its file).
    virtual void BeforeCall() {}
    // Checks the entry before a dial and fills the line's values and device; 0 or the code
    // RasDial answers at once.
    virtual int PrepareDial(const std::string& phoneBook, const TRasDialParams& params,
                            TLine& line) = 0;
    // Dials, on the line's own thread, without the lock: 0 when connected, else the error.
    // Returns early when the line is cancelled.
    virtual int Dial(const std::shared_ptr<TLine>& line, TRasDialParams& params,
                     const TProgress& progress) = 0;
    // Hangs up a line that is no longer in the table (its dial, if any, has ended).
    virtual int HangUpLine(const TLine& line) = 0;
    // Whether a connected or outside line is up; called under the lock.
    virtual bool IsLineUp(const TLine& line) = 0;
    // The entries that are up now, whoever brought them up; called outside the lock.
    virtual std::vector<TUpEntry> UpEntries() = 0;

    // Cancels and waits for every dial in progress; the first step of a back-end's destructor.
    void CloseLines();
    // Marks the connected lines of the entry as dropped outside the server.
    void DropLines(const std::string& entry);

    std::mutex m_mutex; // guards the table and every line's fields
    // Waits on the line's wake under the lock until it is cancelled or the time passes; true
    // when cancelled.
    bool WaitCancelled(const std::shared_ptr<TLine>& line, std::chrono::milliseconds time);

private:
    void RunDial(std::shared_ptr<TLine> line, TRasDialParams params, TRasDialFunc callback);

    std::map<HRASCONN, std::shared_ptr<TLine>> m_lines;
    HRASCONN m_nextHandle = 0;
};

} // namespace vorlix::platform
