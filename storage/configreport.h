// configreport.h - the stored record of an event report (TEventReport): its schedule and
// recipient. Building and sending the report is the logging unit's behaviour; here the
// record loads, saves and defaults.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <string>

namespace vorlix::storage {

class TEventReport {
public:
    static TEventReport CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;

    static const TItemTable<TEventReport>& StreamItems();

    bool m_Enabled = false;
    TDateTime m_LastSent = 0.0;
    TDateTime m_NextDue = 0.0;
    std::int32_t m_Period = 7; // days
    std::string m_Recipient;   // empty: no mail
};

} // namespace vorlix::storage
