// configreport.h - the stored record of an event report (TEventReport): its schedule and
// recipient. Building and mailing the report belong to the runtime's event reports, reached
// through storage/reporthooks.h; here the record loads, saves, copies and defaults.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <string>

namespace vorlix::storage {

class TEventReport {
public:
    static TEventReport CreateFromStream(TConfigReader& reader);
    // Every field copied.
    static TEventReport CreateCopy(const TEventReport& source) { return source; }
    void SaveToStream(TConfigWriter& writer) const;

    static const TItemTable<TEventReport>& StreamItems();

    bool m_Enabled = false;
    TDateTime m_LastSent = 0.0;
    TDateTime m_NextDue = 0.0;
    std::int32_t m_Period = 7; // days
    std::string m_Recipient;   // empty: no mail
};

} // namespace vorlix::storage
