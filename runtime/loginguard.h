// loginguard.h - the guard against password guessing that every login of the server consults
// (POP3 and the remote log now; the news server and the web administrator use the same guard):
// after 10 failed logins from one client address within 10 minutes, logins from that address
// are refused without checking the password for the next 10 minutes. Other addresses are never
// affected, so a guesser cannot lock a user out from elsewhere; a successful login clears nothing,
// so a guesser who knows one password cannot reset the count with it.
//
// How a login uses it: ask MayTry before checking the password; when it says no, answer as
// for a wrong password (the client learns nothing) without looking at the password; report a
// wrong password with Failed. Each refusal, blocked or wrong, still costs the caller's pause
// (PauseAfterFailedLogin); compare passwords with SecretsEqual.
//
// Times come from the program's steady clock (platform/clock.h), so tests move them. Any
// thread may call everything; the guard has its own lock. It remembers at most
// kLoginGuardAddresses addresses: expired ones go first, then those with the oldest failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlix::runtime {

class TSocketThread;

inline constexpr int kLoginFailureLimit = 10;
inline constexpr std::chrono::minutes kLoginFailureWindow{10};
inline constexpr std::chrono::minutes kLoginBlockTime{10};
inline constexpr std::size_t kLoginGuardAddresses = 10000;

class TLoginGuard {
public:
    // Whether a login from the address may be checked now (false while it is blocked).
    bool MayTry(std::string_view address);
    // Counts a wrong password from the address; true when this failure blocks it. A failure
    // while blocked is not counted and does not lengthen the block.
    bool Failed(std::string_view address);
    // Forgets every address (tests).
    void Clear();
    // Addresses remembered now (tests).
    std::size_t AddressCount() const;

private:
    using TTime = std::chrono::steady_clock::time_point;
    struct TRecord {
        std::deque<TTime> failures; // within the window, oldest first; at most the limit
        TTime blockedUntil{};
        bool blocked = false;
    };
    // Drops failures older than the window and an expired block; true when nothing is left.
    static bool Expire(TRecord& record, TTime now);
    void MakeRoom(TTime now);

    mutable std::mutex m_lock;
    std::map<std::string, TRecord, std::less<>> m_records;
};

// The server's one guard, shared by every login.
TLoginGuard& LoginGuard();

// Compares a stored secret with the one a client gave, in a time that depends on their lengths
// only, never on where they differ.
bool SecretsEqual(std::string_view stored, std::string_view given);

// The pause a session makes before it answers a refused login: sleeps in short steps and ends
// early when the session is aborted or the program shuts down.
void PauseAfterFailedLogin(const TSocketThread& session, std::chrono::milliseconds time);

} // namespace vorlix::runtime
