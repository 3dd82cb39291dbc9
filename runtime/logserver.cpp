// logserver.cpp - the remote logging session and its factory.
#include "runtime/logserver.h"

#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/services.h"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using storage::FormatText;

// How long a session waits for a new entry before it looks whether its client is still there.
constexpr auto kWakeStep = 250ms;

std::atomic<std::int64_t> g_loginDelayMs{0};

std::chrono::milliseconds LoginFailureDelay() {
    const std::int64_t ms = g_loginDelayMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : logserver::kLoginFailureDelay;
}

// The password of the session's service; empty when the configuration is of another kind.
std::string ConfiguredPassword(const storage::TServiceConfig& config) {
    const auto* log = dynamic_cast<const storage::TLogServiceConfig*>(&config);
    return log != nullptr ? storage::Trim(log->m_Password) : std::string();
}

// The configuration's LocalHost.
std::string LocalHost() {
    if (const storage::TConfig* config = ServerConfig()) {
        return config->Settings()->m_LocalHost;
    }
    return storage::MessageConfig().LocalHost();
}

} // namespace

TLogServer::TLogServer(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config), m_next(LogRingNextSequence()) {
    SetIdleTimeout(logserver::kIdleTimeout);
}

bool TLogServer::Authenticate(const std::string& peer) {
    // The password question waits no longer than any service waits for a command (and less
    // under load): clients that never answer must not lock the administrator out.
    const int configured = Config().m_IdleTimeout;
    SetIdleTimeout(configured > 0 ? configured : kDefaultIdleTimeout);
    std::string answer;
    {
        const TCommandWait wait(*this);
        answer = ReadLine();
    }
    SetIdleTimeout(logserver::kIdleTimeout);
    if (answer.empty() && IsClosed()) {
        return false; // gone without an answer
    }
    const std::string password = ConfiguredPassword(Config());
    // An address that guessed too often is refused without a look at the answer, in the words
    // of a wrong one.
    const bool mayTry = LoginGuard().MayTry(peer);
    if (!mayTry) {
        LogEvent(lcErrors, 0,
                 "Remote log: login from " + peer +
                     " refused unchecked: too many failed logins from this address");
    } else if (password.empty()) {
        LogEvent(lcErrors, 0,
                 "Remote log: login from " + peer + " refused: the service has no password");
    } else if (SecretsEqual(password, storage::Trim(answer))) {
        return true;
    } else {
        LogEvent(lcErrors, 0, "Remote log: failed login from " + peer);
    }
    if (mayTry && LoginGuard().Failed(peer)) {
        LogEvent(lcErrors | lcAlerts, 0,
                 "Too many failed logins from " + peer +
                     ": its logins are refused for the next 10 minutes");
    }
    PauseAfterFailedLogin(*this, LoginFailureDelay());
    WriteLine(logserver::kAccessDenied);
    return false;
}

void TLogServer::Execute() {
    const std::string peer = GetPeerAddress();
    SetStatus(logserver::kSessionState, logserver::kStatusConnecting + peer + ")");
    WriteLine(std::string(kProductName) + logserver::kGreeting + LocalHost() + ")");
    WriteLine(logserver::kAuthenticate);
    if (!Authenticate(peer)) {
        Disconnect();
        return;
    }
    WriteLine(logserver::kOption);
    int option = 0;
    m_textForm = !(storage::TryStrToInt(storage::Trim(ReadLine()), option) &&
                   option == logserver::kRawOption);
    WriteLine(FormatText(logserver::kStarted, peer.c_str(), NowText().c_str()));
    SetStatus(logserver::kSessionState, logserver::kStatusLogging + peer + ")");
    std::vector<std::string> channels;
    for (const auto& [number, description] : OpenSessionChannels()) {
        channels.push_back(FormatText(logserver::kChannelLine, number, description.c_str()));
    }
    WriteLines(channels);
    while (!IsClosed() && !IsAborted() && !ShuttingDown()) {
        if (WaitForLogRing(m_next, kWakeStep)) {
            try {
                SendNewRingEntries();
            } catch (const std::exception&) {
                // Out of memory at worst: the next wake-up tries again.
            }
        }
        // A client that closed the connection ends the session; what it sends is ignored.
        DrainInput();
    }
    Disconnect();
}

bool TLogServer::SendNewRingEntries() {
    std::vector<TLogRingEntry> entries;
    ReadLogRing(m_next, entries);
    if (entries.empty()) {
        return !IsClosed();
    }
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    const std::string time = m_textForm ? storage::FormatTimeHMS(storage::Now()) : std::string();
    for (TLogRingEntry& entry : entries) {
        if (!m_textForm) {
            lines.push_back(std::move(entry.text));
        } else if (entry.text.size() > logserver::kTextFormStart) {
            lines.push_back(
                time + entry.text.substr(logserver::kTextFormStart, logserver::kTextFormLength));
        } else {
            lines.push_back(time);
        }
    }
    return WriteLines(lines);
}

void RegisterLogServerSession() {
    SetSessionFactory(storage::kServiceLog,
                      [](platform::TSocket socket, const storage::TServiceConfig& config) {
                          return std::make_unique<TLogServer>(std::move(socket), config);
                      });
}

void SetLogServerLoginDelayForTest(std::chrono::milliseconds delay) {
    g_loginDelayMs.store(delay.count());
}

} // namespace vorlix::runtime
