// configbutton.cpp - console buttons and automatic scripts.
#include "storage/configbutton.h"

namespace vorlix::storage {

TConfigButton::TConfigButton(std::int32_t buttonType) : m_ButtonType(buttonType) {
    if (buttonType == kMenuSeparator)
        m_Caption = "-";
}

const TItemTable<TConfigButton>& TConfigButton::StreamItems() {
    using B = TConfigButton;
    static const TItemTable<B> table = {
        item::Int32("ButtonType", &B::m_ButtonType),
        item::String("Caption", &B::m_Caption),
        item::String("Hint", &B::m_Hint),
        item::Int32("Image", &B::m_Image),
        item::Strings("Script", &B::m_Script),
    };
    return table;
}

TConfigButton TConfigButton::CreateFromStream(TConfigReader& reader) {
    TConfigButton b;
    ReadItems(b, StreamItems(), reader);
    return b;
}

void TConfigButton::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::vector<std::shared_ptr<TConfigButton>> DefaultButtonBar() {
    struct Entry {
        const char* caption; // nullptr: a toolbar separator
        int image;
        const char* hint;
        const char* menu;
    };
    static constexpr Entry kEntries[] = {
        {"Server", 0, "Server Properties|Configure the Server Properties", "Server..."},
        {"Mail", 20, "Inbound Mail Policy|Configure the Local Mail System", "Incoming Mail..."},
        {"Delivery", 31, "Mail Delivery Properties|Configure the Mail Delivery System",
         "Outgoing Mail..."},
        {"News", 16, "News Settings|Configure news collection and subscriptions", "News..."},
        {"Dialup", 7, "Dial-up Options|Configure the Dial-up Networking Facilities", "Dial-up..."},
        {nullptr, 0, nullptr, nullptr},
        {"Mailbox", 8, "New Mailbox|Create New User Mailbox", "User Mailbox"},
        {"List", 13, "New List|Create New Mailing List", "Mailing List"},
        {"Archive", 19, "New Archive|Create New Archive", "Mail Archive"},
        {"Group", 15, "New Mail Group|Create New Mail Group", "Mail Group"},
        {nullptr, 0, nullptr, nullptr},
        {"Properties", 34,
         "View/Modify Settings|Edit the settings for the currently selected object",
         "Properties..."},
        {"Delete", 35, "Delete objects|Delete the currently selected objects", "Delete"},
        {"Search", 36, "Search for objects|Search for an object that appears in the tree view",
         "Search for object..."},
    };
    std::vector<std::shared_ptr<TConfigButton>> bar;
    for (const Entry& e : kEntries) {
        if (!e.caption) {
            bar.push_back(std::make_shared<TConfigButton>(TConfigButton::kToolbarSeparator));
            continue;
        }
        auto b = std::make_shared<TConfigButton>(TConfigButton::kToolbarButton);
        b->m_Caption = e.caption;
        b->m_Image = e.image;
        b->m_Hint = e.hint;
        b->m_Script = {std::string("ConsoleMenuCommand(\"") + e.menu + "\")"};
        bar.push_back(std::move(b));
    }
    return bar;
}

TAutoScript::TAutoScript() : m_LastExec(Now()) {}

const TItemTable<TAutoScript>& TAutoScript::StreamItems() {
    using A = TAutoScript;
    static const TItemTable<A> table = {
        item::Bool("Active", &A::m_Active),
        item::String("Description", &A::m_Description),
        item::String("Script", &A::m_Script),
        item::Date("LastExec", &A::m_LastExec),
        item::Strings("Property", &A::m_Property),
        // Before 305 two bytes stood here: "on message" and "on schedule".
        item::Int32("TriggerKind", &A::m_TriggerKind)
            .Legacy(305,
                    [](A& a, TConfigReader& rd) {
                        rd.ReadBool(); // "on message": implied by the kind 0
                        a.m_TriggerKind = rd.ReadBool() ? kOnSchedule : kOnMessage;
                    })
            .NoIni(),
        item::Bool("DisableAfterExec", &A::m_DisableAfterExec),
        item::Bool("EnableFilter", &A::m_EnableFilter),
        item::String("Filter", &A::m_Filter),
        item::Int32("ExecWhen", &A::m_ExecWhen),
        item::Bool("Asynchronous", &A::m_Asynchronous),
        item::Bool("Handoff", &A::m_Handoff),
        item::Record<A>(
            "Schedules",
            [](A& a, TConfigReader& rd) {
                const std::int32_t count = rd.ReadCount();
                a.m_Schedules.clear();
                for (std::int32_t i = 0; i < count; ++i)
                    a.m_Schedules.push_back(TScheduleEvent::CreateFromStream(rd));
            },
            [](const A& a, TConfigWriter& w) {
                w.WriteInt32(static_cast<std::int32_t>(a.m_Schedules.size()));
                for (const TScheduleEvent& e : a.m_Schedules)
                    e.SaveToStream(w);
            }),
        item::Bool("IgnoreMissedSchedules", &A::m_IgnoreMissedSchedules),
    };
    return table;
}

TAutoScript TAutoScript::CreateFromStream(TConfigReader& reader) {
    TAutoScript a;
    ReadItems(a, StreamItems(), reader);
    return a;
}

void TAutoScript::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

} // namespace vorlix::storage
