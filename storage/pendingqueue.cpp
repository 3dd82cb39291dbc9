// pendingqueue.cpp - the pending lock, in-use list and event, and the queue writer.
#include "storage/pendingqueue.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace vorlix::storage {

namespace {

constexpr int kNameAttempts = 100;

struct TPendingState {
    platform::TCriticalSection lock;
    std::vector<std::string> inUse; // lower case
    platform::TEvent event{true, false};
};

TPendingState& State() {
    static TPendingState state;
    return state;
}

std::atomic<std::uint64_t> g_tempCounter{0};

bool HasSkipPrefix(const std::string& name) {
    return platform::StartsText(name, kPendingSkipPrefix);
}

// A queue file name for a new unique message name.
std::string DrawPendingName() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = PendingFileName(TMailMessage::MakeMessageName());
        if (!name.empty())
            return name;
    }
    throw std::runtime_error("no usable name for a pending queue file");
}

} // namespace

platform::TCriticalSection& PendingLock() {
    return State().lock;
}

void MarkPendingInUse(const std::string& name) {
    platform::TCriticalSectionGuard guard(State().lock);
    State().inUse.push_back(LowerCase(name));
}

void ReleasePendingName(const std::string& name) {
    platform::TCriticalSectionGuard guard(State().lock);
    auto& list = State().inUse;
    const std::string key = LowerCase(name);
    const auto it = std::find(list.begin(), list.end(), key);
    if (it != list.end())
        list.erase(it);
}

bool IsPendingInUse(const std::string& name) {
    platform::TCriticalSectionGuard guard(State().lock);
    const auto& list = State().inUse;
    return std::find(list.begin(), list.end(), LowerCase(name)) != list.end();
}

platform::TEvent& PendingMailEvent() {
    return State().event;
}

std::string PendingFileName(const std::string& messageName) {
    std::string name = LowerCase(SafeFileName(messageName));
    for (char& c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 32 || c == 0x7F)
            c = '_';
    // A name the router would never take, or one that is no single file name, is not used.
    if (!platform::IsSafeNameComponent(name) || HasSkipPrefix(name))
        return {};
    return name;
}

std::string QueuePendingMessage(const TMailMessage& message) {
    TAFSDatabase* database = MessageDatabase();
    if (!database)
        throw std::logic_error("QueuePendingMessage: no database is set");

    platform::TCriticalSectionGuard guard(PendingLock());
    const std::string folder = database->HostPath(kPendingFolder);
    platform::MakeFolderTree(folder);

    std::string name = PendingFileName(message.GetName());
    if (name.empty())
        name = DrawPendingName();
    MarkPendingInUse(name);

    std::string tempPath;
    bool tempMade = false;
    try {
        // The stored form goes to a new file that the router never takes.
        platform::TFileHandle handle;
        for (int attempt = 0; !handle.IsOpen(); ++attempt) {
            tempPath = platform::JoinPath(
                folder, std::string(kPendingSkipPrefix) + "~" + std::to_string(::getpid()) + "~" +
                            std::to_string(g_tempCounter.fetch_add(1)) + ".tmp");
            try {
                handle = platform::CreateFileExclusive(tempPath);
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists || attempt + 1 >= kNameAttempts)
                    throw;
            }
        }
        tempMade = true;
        platform::TFileStream stream(std::move(handle));
        message.SaveToFileStream(&stream);
        const std::int64_t written = stream.Position();
        if (platform::FileSize(tempPath) != written)
            platform::ThrowSystemError("write", tempPath, EIO);
        stream.Flush();
        stream.Close();

        // Into place without replacing anything: a clash draws a new name.
        for (int attempt = 0;; ++attempt) {
            try {
                platform::RenameNoReplace(tempPath, platform::JoinPath(folder, name), true);
                break;
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists || attempt + 1 >= kNameAttempts)
                    throw;
            }
            ReleasePendingName(name);
            name = DrawPendingName();
            MarkPendingInUse(name);
        }
        tempMade = false;
    } catch (...) {
        if (tempMade)
            platform::DeleteFileQuietly(tempPath);
        ReleasePendingName(name);
        throw;
    }
    ReleasePendingName(name);
    PendingMailEvent().Set();
    return name;
}

} // namespace vorlix::storage
