// afstestsupport.h - what the archive store's tests share: a fresh database folder per test
// (tests/support/tempfolder.h), an events object that records the notices and log calls the
// store makes, and a fixture holding a database root on a replaced clock.
#pragma once

#include "platform/clock.h"
#include "platform/files.h"
#include "storage/afs.h"
#include "tests/support/lines.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorlix::storage::afstest {

using testsupport::Lines;
using testsupport::TTempFolder;

struct TNotice {
    int code;
    int value;
    TAFSDirectory* store;
};

// Records every notice; mailboxes named in m_newMail count new mail.
class TRecordingEvents : public TAFSEvents {
public:
    void DirectoryNotice(int code, int value, TAFSDirectory* store) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back({code, value, store});
    }
    void MailCountNotice(int outbox, int change) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mailCounts.emplace_back(outbox, change);
    }
    bool IsNewMailMailbox(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_newMail.count(name) > 0;
    }
    void LogEvent(uint32_t classes, uint32_t channel, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::to_string(classes) + "/" + std::to_string(channel) + " " + text);
    }
    void LogException(const std::string& message, const std::string& place) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exceptions.push_back("EXCEPTION (" + message + ") @ " + place);
    }

    std::mutex m_mutex;
    std::vector<TNotice> m_notices;
    std::vector<std::pair<int, int>> m_mailCounts;
    std::set<std::string> m_newMail;
    std::vector<std::string> m_events;
    std::vector<std::string> m_exceptions;
};

// Writes an entry whole and closes it; false when any step failed.
inline bool WriteEntry(TAFSDirectory* store, const std::string& name, const std::string& data,
                       const std::string& description = "", int32_t attribute = 0) {
    TAFSFile* file = store->CreateFile(name, description, attribute);
    if (!file)
        return false;
    file->WriteText(data);
    return store->CloseFile(file);
}

// The entry's bytes, or "<none>" when it cannot be opened.
inline std::string ReadEntry(TAFSDirectory* store, const std::string& name) {
    TAFSFile* file = store->OpenFile(name);
    if (!file)
        return "<none>";
    std::string data(static_cast<size_t>(file->Size()), '\0');
    data.resize(static_cast<size_t>(file->Read(data.data(), file->Size())));
    store->CloseFile(file);
    return data;
}

// A database root in a fresh folder, its clock replaced and its notices recorded; the cache
// bound is 10 while the test runs and after it.
class TStoreFixture : public ::testing::Test {
protected:
    explicit TStoreFixture(std::chrono::system_clock::time_point now) : m_clock(now) {
        platform::SetClockForTest(&m_clock);
        SetAFSCacheCount(10);
        Reopen();
    }
    ~TStoreFixture() override {
        m_db.reset();
        SetAFSCacheCount(10);
        platform::SetClockForTest(nullptr);
    }

    // A new root on the same folder, as after a restart (the old one flushes on its way).
    void Reopen() {
        m_db.reset();
        m_db = std::make_unique<TAFSDatabase>(m_root);
        m_db->SetEvents(&m_events);
    }
    std::string File(const std::string& name) const { return m_root + "/" + name; }

    TTempFolder m_temp;
    std::string m_root = m_temp / "db";
    platform::ManualClock m_clock;
    TRecordingEvents m_events;
    std::unique_ptr<TAFSDatabase> m_db;
};

} // namespace vorlix::storage::afstest
