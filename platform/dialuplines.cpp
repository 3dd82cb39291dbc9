// dialuplines.cpp - the line table, the dial threads and the connection list the working dial-up
// back-ends share.
#include "platform/dialuplines.h"

#include "platform/process.h"
#include "platform/stringlist.h"

#include <set>
#include <utility>

namespace vorlix::platform {
namespace {

// Overwrites a secret before its memory is given back.
void WipeText(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = '\0';
    text.clear();
}

void JoinOrLeave(std::thread& worker) {
    if (!worker.joinable())
        return;
    // A callback that hangs up its own line runs on the line's thread: that thread ends by
    // itself once the callback returns.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

} // namespace

int TDialupLines::RasDial(const std::string& phoneBook, const TRasDialParams& params,
                          TRasDialFunc callback, HRASCONN& handle) {
    handle = 0;
    BeforeCall();
    auto line = std::make_shared<TLine>();
    line->entry = params.entryName;
    line->phoneBook = phoneBook;
    if (const int code = PrepareDial(phoneBook, params, *line); code != 0)
        return code;
    std::lock_guard<std::mutex> lock(m_mutex);
    line->handle = ++m_nextHandle;
    m_lines[line->handle] = line;
    try {
        line->worker = std::thread(&TDialupLines::RunDial, this, line, params, std::move(callback));
    } catch (...) {
        m_lines.erase(line->handle);
        throw;
    }
    handle = line->handle;
    line->released = true;
    line->wake.notify_all();
    return 0;
}

void TDialupLines::RunDial(std::shared_ptr<TLine> line, TRasDialParams params,
                           TRasDialFunc callback) {
    const HRASCONN handle = line->handle;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        line->wake.wait(lock, [&] { return line->released || line->cancelled; });
        if (line->cancelled) {
            WipeText(params.password);
            return;
        }
    }
    const TProgress progress = [&](std::uint32_t state) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (line->cancelled)
                return;
            line->state = state;
        }
        if (callback)
            callback(handle, state, 0);
    };
    progress(RASCS_OpenPort);
    const int code = Dial(line, params, progress);
    WipeText(params.password);
    std::uint32_t state = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (line->cancelled)
            return;
        if (code == 0) {
            line->phase = TPhase::Connected;
            line->state = RASCS_Connected;
        } else {
            line->phase = TPhase::Failed;
            line->error = code;
        }
        state = line->state;
    }
    // The last use of this object: a callback that hangs up this line leaves the thread to end
    // by itself.
    if (callback)
        callback(handle, state, code);
}

int TDialupLines::RasHangUp(HRASCONN handle) {
    BeforeCall();
    std::shared_ptr<TLine> line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_lines.find(handle);
        if (found == m_lines.end())
            return kRasInvalidHandle;
        line = found->second;
        m_lines.erase(found);
        line->cancelled = true;
        if (line->child != nullptr)
            line->child->Terminate();
        line->wake.notify_all();
    }
    JoinOrLeave(line->worker);
    return HangUpLine(*line);
}

int TDialupLines::RasEnumConnections(std::vector<TRasConn>& connections) {
    connections.clear();
    BeforeCall();
    const std::vector<TUpEntry> up = UpEntries();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<HRASCONN> listed;
    auto list = [&](const TLine& line) {
        connections.push_back({line.handle, line.entry, line.deviceType, line.deviceName});
        listed.insert(line.handle);
    };
    auto isListed = [&](const std::string& entry) {
        for (const TRasConn& connection : connections) {
            if (SameText(connection.entryName, entry))
                return true;
        }
        return false;
    };
    for (const auto& [handle, line] : m_lines) {
        if (line->phase == TPhase::Connected && IsLineUp(*line))
            list(*line);
    }
    for (const TUpEntry& entry : up) {
        if (isListed(entry.entry))
            continue;
        std::shared_ptr<TLine> outside;
        for (const auto& [handle, line] : m_lines) {
            if (line->phase == TPhase::Outside && SameText(line->entry, entry.entry))
                outside = line;
        }
        if (!outside) {
            outside = std::make_shared<TLine>();
            outside->handle = ++m_nextHandle;
            outside->entry = entry.entry;
            outside->phase = TPhase::Outside;
            outside->state = RASCS_Connected;
            m_lines[outside->handle] = outside;
        }
        outside->phoneBook = entry.phoneBook;
        outside->properties = entry.properties;
        outside->deviceType = entry.deviceType;
        outside->deviceName = entry.deviceName;
        list(*outside);
    }
    // An outside connection that is no longer up (or is now one dialled here) goes.
    std::erase_if(m_lines, [&](const auto& item) {
        return item.second->phase == TPhase::Outside && listed.count(item.first) == 0;
    });
    return 0;
}

int TDialupLines::RasGetConnectStatus(HRASCONN handle, TRasConnStatus& status) {
    BeforeCall();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_lines.find(handle);
    if (found == m_lines.end())
        return kRasInvalidHandle;
    TLine& line = *found->second;
    status.deviceType = line.deviceType;
    status.deviceName = line.deviceName;
    status.error = 0;
    switch (line.phase) {
    case TPhase::Dialling:
        status.state = line.state;
        break;
    case TPhase::Failed:
        status.state = line.state;
        status.error = line.error;
        break;
    case TPhase::Connected:
    case TPhase::Outside:
        status.state = IsLineUp(line) ? RASCS_Connected : RASCS_Disconnected;
        break;
    }
    return 0;
}

void TDialupLines::CloseLines() {
    std::vector<std::shared_ptr<TLine>> dials;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [handle, line] : m_lines) {
            if (!line->worker.joinable())
                continue;
            line->cancelled = true;
            if (line->child != nullptr)
                line->child->Terminate();
            line->wake.notify_all();
            dials.push_back(line);
        }
    }
    for (const auto& line : dials)
        JoinOrLeave(line->worker);
}

void TDialupLines::DropLines(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [handle, line] : m_lines) {
        if (line->phase == TPhase::Connected && SameText(line->entry, entry))
            line->dropped = true;
    }
}

bool TDialupLines::WaitCancelled(const std::shared_ptr<TLine>& line,
                                 std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return line->wake.wait_for(lock, time, [&] { return line->cancelled; });
}

} // namespace vorlix::platform
