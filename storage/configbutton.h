// configbutton.h - console buttons (TConfigButton) and automatic scripts (TAutoScript): their
// fields, defaults, the default button bar, and their stream records. Running a script on an
// event is the scripting side's behaviour; here the records load, save and default.
#pragma once

#include "storage/configrecord.h"
#include "storage/configschedule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {

class TConfigButton {
public:
    // Button types.
    static constexpr std::int32_t kToolbarButton = 0;
    static constexpr std::int32_t kMenuEntry = 1;
    static constexpr std::int32_t kToolbarSeparator = 2;
    static constexpr std::int32_t kMenuSeparator = 3;

    // Creation values: caption "-" for a menu separator, else empty.
    explicit TConfigButton(std::int32_t buttonType = kToolbarButton);

    static TConfigButton CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigButton>& StreamItems();

    std::int32_t m_ButtonType = kToolbarButton;
    std::string m_Caption;
    std::string m_Hint; // tooltip "|" status-bar text
    std::int32_t m_Image = 0;
    TConfigLines m_Script;
};

// The 14 entries of the default button bar, in order.
std::vector<std::shared_ptr<TConfigButton>> DefaultButtonBar();

class TAutoScript {
public:
    // Trigger kinds.
    static constexpr std::int32_t kOnMessage = 0;
    static constexpr std::int32_t kOnSchedule = 1;
    static constexpr std::int32_t kOnConnect = 2;
    static constexpr std::int32_t kOnDisconnect = 3;
    static constexpr std::int32_t kOnEvent260 = 4;

    // Creation values: active, "New Event", LastExec now.
    TAutoScript();

    static TAutoScript CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TAutoScript>& StreamItems();

    bool m_Active = true;
    std::string m_Description = "New Event";
    std::string m_Script;
    TDateTime m_LastExec = 0.0;
    TConfigLines m_Property; // name=value lines given to the script
    std::int32_t m_TriggerKind = kOnMessage;
    bool m_DisableAfterExec = false;
    bool m_EnableFilter = false;
    std::string m_Filter;
    std::int32_t m_ExecWhen = 0; // message stage 0..6
    bool m_Asynchronous = false;
    bool m_Handoff = false;
    std::vector<TScheduleEvent> m_Schedules;
    bool m_IgnoreMissedSchedules = false;
};

} // namespace vorlix::storage
