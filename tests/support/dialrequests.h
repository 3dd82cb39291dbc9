// dialrequests.h - dial requests recorded for the session tests: each as "schedule|reason",
// with "in progress" answered once asked more than a given number of times (-1: never).
#pragma once

#include "runtime/dialrequests.h"
#include "storage/configschedule.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::testsupport {

class TRecordingDialRequests final : public runtime::TDialRequests {
public:
    void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason) override {
        std::lock_guard guard(lock);
        requests.push_back(schedule.m_Name + "|" + reason);
    }
    bool AutoDialupInProgress() override {
        const int asked = ++progressAsked;
        const int after = inProgressAfter.load();
        return after >= 0 && asked > after;
    }
    void GoOnline() override { ++online; }
    void GoOffline() override { ++offline; }

    std::size_t Count() {
        std::lock_guard guard(lock);
        return requests.size();
    }

    std::mutex lock;
    std::vector<std::string> requests;
    std::atomic<int> progressAsked{0};
    std::atomic<int> inProgressAfter{-1};
    std::atomic<int> online{0};
    std::atomic<int> offline{0};
};

} // namespace vorlix::testsupport
