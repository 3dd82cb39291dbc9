// dialupsim.cpp - the simulated dial-up line and its steering file.
#include "platform/dialupsim.h"

#include "platform/files.h"
#include "platform/phonebook.h"
#include "platform/stringlist.h"

#include <cstdlib>
#include <sstream>

namespace vorlix::platform {
namespace {

constexpr const char* kDeviceType = "modem";
constexpr const char* kDeviceName = "Simulated line";

std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    return rest;
}

} // namespace

TSimulatedDialup::TSimulatedDialup(std::string steeringFile)
    : m_steeringFile(std::move(steeringFile)) {}

TSimulatedDialup::~TSimulatedDialup() {
    CloseLines();
}

TSimulatedDialup::TEntry* TSimulatedDialup::FindEntry(const std::string& name) {
    for (TEntry& entry : m_entries) {
        if (SameText(entry.name, name))
            return &entry;
    }
    return nullptr;
}

void TSimulatedDialup::AddEntry(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_worldMutex);
    if (FindEntry(entry) == nullptr)
        m_entries.push_back({entry, {}, 0, false});
}

void TSimulatedDialup::SetConnectDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_worldMutex);
    m_delay = delay;
}

void TSimulatedDialup::SetFailure(const std::string& entry, int code) {
    AddEntry(entry);
    std::lock_guard<std::mutex> lock(m_worldMutex);
    FindEntry(entry)->failure = code;
}

void TSimulatedDialup::BringUp(const std::string& entry) {
    AddEntry(entry);
    std::lock_guard<std::mutex> lock(m_worldMutex);
    FindEntry(entry)->up = true;
}

void TSimulatedDialup::TakeDown(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_worldMutex);
    if (TEntry* found = FindEntry(entry))
        found->up = false;
}

void TSimulatedDialup::Drop(const std::string& entry) {
    DropLines(entry);
}

void TSimulatedDialup::BeforeCall() {
    if (m_steeringFile.empty() || !FileExists(m_steeringFile))
        return;
    std::string text;
    try {
        text = ReadWholeFile(m_steeringFile);
    } catch (const std::exception&) {
        return; // gone between the look and the read: the line stays as it was
    }
    std::vector<std::string> drops;
    {
        std::lock_guard<std::mutex> lock(m_worldMutex);
        if (m_steered && text == m_steeringText)
            return;
        m_steered = true;
        m_steeringText = text;
        m_entries.clear();
        m_delay = std::chrono::milliseconds(0);
        auto entry = [&](const std::string& name) -> TEntry& {
            if (TEntry* found = FindEntry(name))
                return *found;
            m_entries.push_back({name, {}, 0, false});
            return m_entries.back();
        };
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            std::string keyword;
            if (!(in >> keyword) || keyword.front() == '#')
                continue;
            if (keyword == "entry") {
                if (const std::string name = Rest(in); !name.empty())
                    entry(name);
            } else if (keyword == "delay") {
                long milliseconds = 0;
                if (in >> milliseconds && milliseconds >= 0)
                    m_delay = std::chrono::milliseconds(milliseconds);
            } else if (keyword == "fail") {
                int code = 0;
                if (in >> code) {
                    if (const std::string name = Rest(in); !name.empty())
                        entry(name).failure = code;
                }
            } else if (keyword == "up") {
                if (const std::string name = Rest(in); !name.empty())
                    entry(name).up = true;
            } else if (keyword == "drop") {
                if (const std::string name = Rest(in); !name.empty())
                    drops.push_back(name);
            }
        }
    }
    for (const std::string& name : drops)
        DropLines(name);
}

int TSimulatedDialup::PrepareDial(const std::string& /*phoneBook*/, const TRasDialParams& params,
                                  TLine& line) {
    std::lock_guard<std::mutex> lock(m_worldMutex);
    const TEntry* entry = FindEntry(params.entryName);
    if (entry == nullptr)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    line.properties = entry->properties;
    line.deviceType = kDeviceType;
    line.deviceName = kDeviceName;
    return 0;
}

int TSimulatedDialup::Dial(const std::shared_ptr<TLine>& line, TRasDialParams& /*params*/,
                           const TProgress& progress) {
    progress(RASCS_ConnectDevice);
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(m_worldMutex);
        delay = m_delay;
    }
    if (WaitCancelled(line, delay))
        return RAS_ERROR_USER_DISCONNECTION;
    int failure = 0;
    {
        std::lock_guard<std::mutex> lock(m_worldMutex);
        if (const TEntry* entry = FindEntry(line->entry))
            failure = entry->failure;
    }
    if (failure != 0)
        return failure;
    progress(RASCS_Authenticate);
    progress(RASCS_Authenticated);
    return 0;
}

int TSimulatedDialup::HangUpLine(const TLine& line) {
    if (line.phase == TPhase::Outside)
        TakeDown(line.entry);
    return 0;
}

bool TSimulatedDialup::IsLineUp(const TLine& line) {
    if (line.phase != TPhase::Outside)
        return !line.dropped;
    std::lock_guard<std::mutex> lock(m_worldMutex);
    const TEntry* entry = FindEntry(line.entry);
    return entry != nullptr && entry->up;
}

std::vector<TDialupLines::TUpEntry> TSimulatedDialup::UpEntries() {
    std::lock_guard<std::mutex> lock(m_worldMutex);
    std::vector<TUpEntry> up;
    for (const TEntry& entry : m_entries) {
        if (entry.up)
            up.push_back({entry.name, {}, entry.properties, kDeviceType, kDeviceName});
    }
    return up;
}

int TSimulatedDialup::RasEnumEntries(const std::string& /*phoneBook*/,
                                     std::vector<std::string>& entries) {
    entries.clear();
    BeforeCall();
    std::lock_guard<std::mutex> lock(m_worldMutex);
    for (const TEntry& entry : m_entries)
        entries.push_back(entry.name);
    return 0;
}

int TSimulatedDialup::RasCreatePhonebookEntry(const std::string& /*phoneBook*/,
                                              const std::string& entry,
                                              const TRasEntryProperties& properties) {
    BeforeCall();
    if (!TPhoneBook::IsValidEntryName(entry))
        return kRasInvalidName;
    std::lock_guard<std::mutex> lock(m_worldMutex);
    if (FindEntry(entry) != nullptr)
        return kRasAlreadyExists;
    m_entries.push_back({entry, properties, 0, false});
    return 0;
}

int TSimulatedDialup::RasEditPhonebookEntry(const std::string& /*phoneBook*/,
                                            const std::string& entry,
                                            const TRasEntryProperties& properties) {
    BeforeCall();
    std::lock_guard<std::mutex> lock(m_worldMutex);
    TEntry* found = FindEntry(entry);
    if (found == nullptr)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    found->properties = properties;
    return 0;
}

int TSimulatedDialup::RasGetEntryProperties(const std::string& /*phoneBook*/,
                                            const std::string& entry,
                                            TRasEntryProperties& properties) {
    BeforeCall();
    std::lock_guard<std::mutex> lock(m_worldMutex);
    const TEntry* found = FindEntry(entry);
    if (found == nullptr)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    properties = found->properties;
    return 0;
}

} // namespace vorlix::platform
