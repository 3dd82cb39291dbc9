// reportkinds.h - the server's event reports as the small test tools name them on their command
// lines ("barring", "delivery", "dialup"), and where each one stands in the configuration.
#pragma once

#include "runtime/logging.h"
#include "storage/configstream.h"
#include "tests/e2e/toolargs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix::testtools {

struct TReportKind {
    const char* name;
    std::uint32_t bits;
};
inline constexpr TReportKind kReportKinds[] = {
    {"barring", runtime::rkBarring},
    {"delivery", runtime::rkDelivery},
    {"dialup", runtime::rkDialup},
};

// The kind's bits by its name, or the usage error.
inline std::uint32_t ReportKind(std::string_view name) {
    for (const TReportKind& kind : kReportKinds)
        if (name == kind.name)
            return kind.bits;
    throw TUsageError("unknown report kind \"" + std::string(name) + "\"");
}

// The value of `option` given as KIND=RECIPIENT: the kind's bits and the recipient, or the usage
// error.
inline std::pair<std::uint32_t, std::string> ReportKindAndRecipient(const char* option,
                                                                    const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw TUsageError(std::string(option) + " needs KIND=RECIPIENT, not \"" + text + "\"");
    return {ReportKind(text.substr(0, equals)), text.substr(equals + 1)};
}

// The configuration's report of the kind.
inline std::shared_ptr<storage::TEventReport>& ServerReport(storage::TConfigObjects& objects,
                                                            std::uint32_t kind) {
    if (kind == runtime::rkBarring)
        return objects.m_BarringReport;
    if (kind == runtime::rkDelivery)
        return objects.m_DeliveryReport;
    return objects.m_DialupReport;
}

} // namespace vorlix::testtools
