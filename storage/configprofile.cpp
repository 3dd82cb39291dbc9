// configprofile.cpp - the installation wizard's profile: the values the wizard leaves under
// HKEY_LOCAL_MACHINE become settings and objects of the configuration at the next start, and
// the key is deleted, so the profile takes effect once and its plain passwords do not stay.
//
// A value that is missing reads as empty (a text) or false (a yes/no value); a profile is
// applied and deleted whatever it lacks. A key that cannot be opened counts as absent. The
// configuration is saved at the end in every case.
#include "storage/commalist.h"
#include "storage/config.h"
#include "storage/misc.h"
#include "storage/storagelog.h"

#include <mutex>

namespace vorlix::storage {
namespace {

// What the wizard wrote, read whole before anything changes.
struct TInstallProfile {
    std::string m_HostName;
    std::string m_Aliases;
    std::string m_RemoteSMTP;
    std::string m_BackupSMTP;
    std::string m_RASEntry;
    std::string m_RASAccount;
    std::string m_RASPassword;
    std::string m_LocalNetwork;
    bool m_POP3 = false;
    std::string m_POP3Account;
    std::string m_POP3Password;
    bool m_POP3LeaveOnServer = false;
    bool m_Mailbox = false;
    std::string m_MailboxName;
    std::string m_MailboxDescription;
    std::string m_MailboxPassword;
    bool m_News = false;
    std::string m_NewsHost;
    std::string m_NewsAccount;
    std::string m_NewsPassword;
    std::string m_TimeServer;
    std::string m_DNSMachine;
    bool m_HasWebService = false;
    std::string m_WebService;
    std::string m_WebProxy;
};

// A text value; a number written where a text belongs reads as its decimal form.
std::string ReadText(platform::TRegistry& registry, std::string_view name) {
    if (const auto text = registry.QueryString(name))
        return *text;
    if (const auto number = registry.QueryDWord(name))
        return std::to_string(static_cast<std::int32_t>(*number));
    return std::string();
}

// A yes/no value: a non-zero number (or a text holding one); missing means no.
bool ReadFlag(platform::TRegistry& registry, std::string_view name) {
    if (const auto number = registry.QueryDWord(name))
        return *number != 0;
    if (const auto text = registry.QueryString(name))
        return StrToIntDef(Trim(*text), 0) != 0;
    return false;
}

TInstallProfile ReadProfile(platform::TRegistry& registry) {
    TInstallProfile p;
    p.m_HostName = ReadText(registry, "HostName");
    p.m_Aliases = ReadText(registry, "Aliases");
    p.m_RemoteSMTP = ReadText(registry, "RemoteSMTP");
    p.m_BackupSMTP = ReadText(registry, "BackupSMTP");
    p.m_RASEntry = ReadText(registry, "RASEntry");
    p.m_RASAccount = ReadText(registry, "RASAccount");
    p.m_RASPassword = ReadText(registry, "RASPassword");
    p.m_LocalNetwork = ReadText(registry, "LocalNetwork");
    p.m_POP3 = ReadFlag(registry, "POP3");
    p.m_POP3Account = ReadText(registry, "POP3Account");
    p.m_POP3Password = ReadText(registry, "POP3Password");
    p.m_POP3LeaveOnServer = ReadFlag(registry, "POP3LeaveOnServer");
    p.m_Mailbox = ReadFlag(registry, "Mailbox");
    p.m_MailboxName = ReadText(registry, "MailboxName");
    p.m_MailboxDescription = ReadText(registry, "MailboxDescription");
    p.m_MailboxPassword = ReadText(registry, "MailboxPassword");
    p.m_News = ReadFlag(registry, "News");
    p.m_NewsHost = ReadText(registry, "NewsHost");
    p.m_NewsAccount = ReadText(registry, "NewsAccount");
    p.m_NewsPassword = ReadText(registry, "NewsPassword");
    p.m_TimeServer = ReadText(registry, "TimeServer");
    p.m_DNSMachine = ReadText(registry, "DNSMachine");
    p.m_HasWebService = registry.ValueExists("WebService");
    p.m_WebService = ReadText(registry, "WebService");
    p.m_WebProxy = ReadText(registry, "WebProxy");
    return p;
}

} // namespace

void TConfig::ApplyInstallWizardProfile() {
    ApplyInstallWizardProfile(platform::TRegistryStore::Default());
}

void TConfig::ApplyInstallWizardProfile(const std::shared_ptr<platform::TRegistryStore>& store) {
    platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
    bool opened = false;
    TInstallProfile p;
    try {
        opened = registry.OpenKeyReadOnly(kInstallWizardKey);
        if (opened)
            p = ReadProfile(registry);
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Reading the installation profile");
        opened = false;
    }
    if (opened) {
        std::lock_guard lock(m_Lock);
        ChangeSettings([&p](TServerSettings& s) {
            s.m_LocalHost = p.m_HostName;
            s.m_Aliases = ReadCommaList(p.m_Aliases);
            s.m_RemoteSMTP = p.m_RemoteSMTP;
            s.m_BackupSMTP = p.m_BackupSMTP;
            s.m_RASEntry = p.m_RASEntry;
            // The three lists run in parallel: an entry's account and password share its line.
            if (!p.m_RASEntry.empty()) {
                s.m_RASEntries.push_back(p.m_RASEntry);
                s.m_RASUserNames.push_back(p.m_RASAccount);
                s.m_RASPasswords.push_back(p.m_RASPassword);
            }
            s.m_LocalNetwork = ReadCommaList(p.m_LocalNetwork);
            s.m_TimeHost = p.m_TimeServer;
            s.m_MXHost = p.m_DNSMachine;
        });
        if (!m_Objects.m_ServiceList)
            m_Objects.m_ServiceList = std::make_shared<TServiceList>();
        auto& services = m_Objects.m_ServiceList->m_Items;

        // Collected mail is routed by its own recipients: SMTP then admits only the local
        // network, so the server relays for no one outside it.
        std::shared_ptr<TConfigPOP3> account;
        if (p.m_POP3) {
            for (const auto& service : services) {
                if (service && service->Kind() == kServiceSMTP) {
                    service->m_AccessMode = 1;
                    service->NewVersion();
                }
            }
            account = std::make_shared<TConfigPOP3>();
            account->m_Active = true;
            account->m_Account = p.m_POP3Account;
            account->m_Password = p.m_POP3Password;
            account->m_LeaveOnServer = p.m_POP3LeaveOnServer;
            account->m_Routing = true;
            m_Objects.m_POP3Accounts.push_back(account);
        }

        if (p.m_Mailbox && !p.m_MailboxName.empty()) {
            const auto existing = FindMailslot(p.m_MailboxName);
            ReleaseMailslot(existing);
            if (!existing) {
                auto mailbox = std::make_shared<TConfigMailslot>(p.m_MailboxName);
                {
                    std::lock_guard slotLock(mailbox->m_Lock);
                    mailbox->m_Description = p.m_MailboxDescription;
                    mailbox->m_Password = p.m_MailboxPassword;
                }
                // The collected mail goes to the new mailbox only once it exists (a name the
                // store cannot take makes none, and the account keeps routing).
                if (AddMailslot(mailbox)) {
                    if (account) {
                        account->m_Routing = false;
                        account->m_Recipients.push_back(mailbox->Name());
                    }
                } else {
                    StorageLogEvent(kStorageLogErrors, 0,
                                    "Installation profile: mailbox \"" + p.m_MailboxName +
                                        "\" could not be created");
                }
            }
        }

        if (p.m_News) {
            auto host = std::make_shared<TConfigNewsHost>(p.m_NewsHost);
            host->m_Username = p.m_NewsAccount;
            host->m_Password = p.m_NewsPassword;
            AddNewsHost(host);
        }

        // A new web service, started only when the wizard chose one; every web service takes
        // the upstream proxy, and links through it only when one is named.
        auto web = CreateServiceConfig(kServiceHTTP);
        if (p.m_HasWebService)
            web->m_Port = p.m_WebService;
        web->m_Enabled = p.m_HasWebService;
        services.push_back(std::move(web));
        for (const auto& service : services) {
            if (auto* http = dynamic_cast<THTTPServiceConfig*>(service.get())) {
                http->m_UpstreamHost = p.m_WebProxy;
                if (!Trim(p.m_WebProxy).empty())
                    http->m_UpstreamLink = true;
                http->NewVersion();
            }
        }
        MarkChanged();
        SetListChanged(1);

        try {
            platform::TRegistry writer(store, platform::HKEY_LOCAL_MACHINE);
            writer.DeleteKey(kInstallWizardKey);
        } catch (const std::exception& e) {
            StorageLogException(e.what(), "Deleting the installation profile");
        }
        StorageLogEvent(kStorageLogSystemInformation, 0, "Installation profile applied");
    }
    Save();
}

} // namespace vorlix::storage
