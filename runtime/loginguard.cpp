// loginguard.cpp - counting failed logins by client address.
#include "runtime/loginguard.h"

#include "platform/clock.h"
#include "runtime/program.h"
#include "runtime/sockthr.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace vorlix::runtime {

// Counts failed logins per client address in one map under m_lock and refuses an address for a
// while once it reaches the limit. A login asks MayTry first and reports a wrong password through
// Failed; both run the record through Expire, so no timer is needed and stale state goes when it
// is next looked at. Failures are appended in clock order, so Expire only has to drop from the
// front, and a failure exactly 10 minutes old is already out. An ended block clears its failures,
// so counting restarts from zero.
bool TLoginGuard::Expire(TRecord& record, TTime now) {
    if (record.blocked && now >= record.blockedUntil) {
        record.blocked = false;
        record.failures.clear();
    }
    while (!record.failures.empty() && now - record.failures.front() >= kLoginFailureWindow) {
        record.failures.pop_front();
    }
    return !record.blocked && record.failures.empty();
}

bool TLoginGuard::MayTry(std::string_view address) {
    const TTime now = platform::NowSteady();
    std::lock_guard guard(m_lock);
    const auto it = m_records.find(address);
    if (it == m_records.end()) {
        return true;
    }
    if (Expire(it->second, now)) {
        m_records.erase(it);
        return true;
    }
    return !it->second.blocked;
}

bool TLoginGuard::Failed(std::string_view address) {
    const TTime now = platform::NowSteady();
    std::lock_guard guard(m_lock);
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        // Runs before the insertion, so the new record cannot be chosen as the one to drop.
        MakeRoom(now);
        it = m_records.emplace(std::string(address), TRecord()).first;
    }
    TRecord& record = it->second;
    Expire(record, now);
    if (record.blocked) {
        return false;
    }
    record.failures.push_back(now);
    // Ten failures at minutes 0 to 9 block the address until minute 19; had the tenth come at
    // minute 10, the first would have expired and left nine.
    if (static_cast<int>(record.failures.size()) < kLoginFailureLimit) {
        return false;
    }
    record.blocked = true;
    record.blockedUntil = now + kLoginBlockTime;
    return true;
}

// The caller holds m_lock, which is not recursive, so this must not lock it again.
void TLoginGuard::MakeRoom(TTime now) {
    if (m_records.size() < kLoginGuardAddresses) {
        return;
    }
    for (auto it = m_records.begin(); it != m_records.end();) {
        it = Expire(it->second, now) ? m_records.erase(it) : std::next(it);
    }
    if (m_records.size() < kLoginGuardAddresses) {
        return;
    }
    // Still full of live records: the one whose latest failure is oldest goes (a blocked
    // address is kept while any unblocked one can go).
    const auto latest = [](const TRecord& record) {
        return record.failures.empty() ? TTime{} : record.failures.back();
    };
    const auto victim =
        std::min_element(m_records.begin(), m_records.end(), [&](const auto& a, const auto& b) {
            if (a.second.blocked != b.second.blocked) {
                return !a.second.blocked;
            }
            return latest(a.second) < latest(b.second);
        });
    m_records.erase(victim);
}

void TLoginGuard::Clear() {
    std::lock_guard guard(m_lock);
    m_records.clear();
}

std::size_t TLoginGuard::AddressCount() const {
    std::lock_guard guard(m_lock);
    return m_records.size();
}

TLoginGuard& LoginGuard() {
    static TLoginGuard guard;
    return guard;
}

bool SecretsEqual(std::string_view stored, std::string_view given) {
    // Unequal lengths are noted here because the zero padding below would otherwise make "abc"
    // equal to "abc" followed by a NUL.
    unsigned char difference = stored.size() == given.size() ? 0 : 1;
    const std::size_t length = std::max(stored.size(), given.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < stored.size() ? static_cast<unsigned char>(stored[i]) : 0;
        const unsigned char b = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

void PauseAfterFailedLogin(const TSocketThread& session, std::chrono::milliseconds time) {
    constexpr auto kStep = std::chrono::milliseconds(50);
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end && !session.IsAborted() && !ShuttingDown()) {
        const auto left = end - std::chrono::steady_clock::now();
        // The shorter of the two keeps the last sleep from overshooting: 120 ms is slept as 50, 50
        // and 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
    }
}

} // namespace vorlix::runtime
