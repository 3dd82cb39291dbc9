// serviceports.h - points named services at test ports ("finger=7979,time=3737") through
// VORLIX_SERVICE_PORTS for the object's life, then puts back what was there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorlix::testsupport {

class TServicePorts {
public:
    explicit TServicePorts(const std::string& value) {
        if (const char* before = std::getenv("VORLIX_SERVICE_PORTS")) {
            m_before = before;
        }
        ::setenv("VORLIX_SERVICE_PORTS", value.c_str(), 1);
    }
    ~TServicePorts() {
        if (m_before) {
            ::setenv("VORLIX_SERVICE_PORTS", m_before->c_str(), 1);
        } else {
            ::unsetenv("VORLIX_SERVICE_PORTS");
        }
    }
    TServicePorts(const TServicePorts&) = delete;
    TServicePorts& operator=(const TServicePorts&) = delete;

private:
    std::optional<std::string> m_before;
};

} // namespace vorlix::testsupport
