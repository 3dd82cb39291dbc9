// dialupsim.h - a simulated dial-up line for tests: a list of entries, a connect delay, a
// failure on request, connections that come up or drop outside the server, and as many
// entries and connections as a test wants. Unit tests steer it through its C++ calls; tests
// of the whole server steer it through a small text file (for the process's back-end,
// "simulated-line" in the run folder) that it reads again at the start of every call:
//
//     # a comment
//     entry Provider          an entry (one line each)
//     delay 250               the connect delay in milliseconds (0 when missing)
//     fail 678 Provider       dials of the entry fail with that code
//     up Office               a connection to the entry is up, made outside the server
//     drop Provider           the server's connections to the entry drop
//
// While the file exists it is the whole state of the line: entries, delay, failures and
// outside connections are the file's. A "drop" line takes effect once, when the file changes.
//
// A dial reports states 0 (open port) and 2 (connect device), waits the delay (a hang-up ends
// the wait), then fails with the entry's failure code in state 2, or goes on with 5
// (authenticate) and 14 (authenticated) and connects (8192). An unknown entry answers 623 at
// once. The phone-book argument is not used: the line has one list of entries.
#pragma once

#include "platform/dialuplines.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::platform {

// The file that steers the process's simulated line, in the run folder.
inline constexpr const char* kSimulatedLineFile = "simulated-line";

class TSimulatedDialup final : public TDialupLines {
public:
    // steeringFile: read at the start of every call while it exists; empty: none.
    explicit TSimulatedDialup(std::string steeringFile = {});
    ~TSimulatedDialup() override;

    void AddEntry(const std::string& entry);
    void SetConnectDelay(std::chrono::milliseconds delay);
    // Dials of the entry fail with the code; 0 lets them connect again.
    void SetFailure(const std::string& entry, int code);
    // A connection to the entry comes up outside the server, or goes down again.
    void BringUp(const std::string& entry);
    void TakeDown(const std::string& entry);
    // The server's connections to the entry drop.
    void Drop(const std::string& entry);

    std::string Name() const override { return "simulated"; }
    int RasEnumEntries(const std::string& phoneBook, std::vector<std::string>& entries) override;
    int RasCreatePhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                const TRasEntryProperties& properties) override;
    int RasEditPhonebookEntry(const std::string& phoneBook, const std::string& entry,
                              const TRasEntryProperties& properties) override;
    int RasGetEntryProperties(const std::string& phoneBook, const std::string& entry,
                              TRasEntryProperties& properties) override;

protected:
    void BeforeCall() override;
    int PrepareDial(const std::string& phoneBook, const TRasDialParams& params,
                    TLine& line) override;
    int Dial(const std::shared_ptr<TLine>& line, TRasDialParams& params,
             const TProgress& progress) override;
    int HangUpLine(const TLine& line) override;
    bool IsLineUp(const TLine& line) override;
    std::vector<TUpEntry> UpEntries() override;

private:
    struct TEntry {
        std::string name;
        TRasEntryProperties properties;
        int failure = 0;
        bool up = false; // connected outside the server
    };
    TEntry* FindEntry(const std::string& name); // under m_worldMutex

    std::string m_steeringFile;
    std::string m_steeringText; // the file's text last applied
    bool m_steered = false;     // the file has been applied once
    std::mutex m_worldMutex;    // taken after m_mutex when both are held
    std::vector<TEntry> m_entries;
    std::chrono::milliseconds m_delay{0};
};

} // namespace vorlix::platform
