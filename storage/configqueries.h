// configqueries.h - the configuration as the message and address helpers see it: the
// TMessageConfig seam of mailenv.h answered by a TConfig (settings from its snapshot, unique
// names from its counter, mailslots, alternative names, newsgroups, mailboxes created for
// unknown recipients). The program body installs it once the configuration is loaded and
// removes it before the configuration goes.
//
// The queries themselves (barring, routing, rewriting, users, schedules, dial-up accounts) are
// TConfig's own methods, declared in config.h and built in configqueries.cpp. They read the
// settings snapshot without the lock and the object lists under it, and take no mailslot lock
// while they hold the configuration lock unless the lock order allows it.
#pragma once

#include "storage/mailenv.h"

#include <string>
#include <vector>

namespace vorlix::storage {

class TConfig;

class TConfigMessageConfig : public TMessageConfig {
public:
    explicit TConfigMessageConfig(TConfig& config) : m_config(config) {}

    std::string LocalHost() const override;
    std::vector<std::string> Aliases() const override;
    int BounceOption() const override;
    std::string BounceUser() const override;
    std::string BounceSite() const override;
    std::string NewMailboxTemplate() const override;
    bool DescriptiveNames() const override;
    std::string ServerName() const override;

    std::string MakeUniqueId() override;
    std::string GetPostmasterAddress() const override;
    bool MailslotExists(const std::string& name) const override;
    void GetMailslotNames(std::vector<std::string>& names) const override;
    bool AnyMailslotMatchesAlias(const std::string& address) const override;
    bool MailboxHasExtraAddress(const std::string& mailbox,
                                const std::string& address) const override;
    bool IsMailToNewsAddress(const std::string& address) const override;
    bool NewsgroupExists(const std::string& name) const override;
    // A copy of the template mailslot (the defaults when there is none) that nobody can log in
    // to: its password is a random secret, never the template's, and it has no owner.
    bool CreateMailbox(const std::string& name, const std::string& templateName) override;
    void SaveConfiguration() override;

private:
    TConfig& m_config;
};

// Makes the message and address helpers answer from this configuration (SetMessageConfig).
// The adapter lives until the process ends, so a thread that still holds it is safe.
void InstallConfigMessageConfig(TConfig& config);
// Restores the defaults of mailenv.h; the program body calls it before the configuration goes.
void UninstallConfigMessageConfig();

} // namespace vorlix::storage
