// configreport.cpp - stream record of TEventReport.
#include "storage/configreport.h"

namespace vorlix::storage {

// Ties a report record to the configuration stream through one item table that loading and saving
// share, so both directions agree on names and fields. The table is built on the first call and
// reused; loading fills a default-constructed record.
const TItemTable<TEventReport>& TEventReport::StreamItems() {
    using R = TEventReport;
    static const TItemTable<R> table = {
        item::Bool("Enabled", &R::m_Enabled),       item::Date("LastSent", &R::m_LastSent),
        item::Date("NextDue", &R::m_NextDue),       item::Int32("Period", &R::m_Period),
        item::String("Recipient", &R::m_Recipient),
    };
    return table;
}

TEventReport TEventReport::CreateFromStream(TConfigReader& reader) {
    TEventReport r;
    ReadItems(r, StreamItems(), reader);
    return r;
}

void TEventReport::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

} // namespace vorlix::storage
