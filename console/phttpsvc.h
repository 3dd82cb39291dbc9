// phttpsvc.h - the "HTTP Service" dialog (TFormPropertiesHTTPService): the common service and
// access pages (the firewall memo editable in every mode but 0), which parts of the web service
// run (proxy, WWW server, web administration with its security time-out), the "WWW Server" page
// (document root and aliases) shown only with the WWW server, and the "WWW Proxy" page (dial-up,
// upstream proxy, outgoing firewall, the cache) shown only with the proxy.
//
// Aliases load as alias (before the first "=") and path (after the last "="), and are written
// "%s=%s". A new alias row has no path, and OK is refused while a row has none, so no alias
// serves the whole file system by default. The cache size is edited in megabytes up to 2,047
// (the stored byte count is 32 bits). The dial-up schedule, the outgoing firewall and the cache
// types are edited on copies written back only on OK. Main thread only.
#pragma once

#include "console/psvcbase.h"
#include "storage/configschedule.h"

#include <QTreeWidget>

#include <string>
#include <vector>

namespace vorlix::storage {
class THTTPServiceConfig;
}

namespace vorlix::console {

inline constexpr const char* kAliasPathMissing = "Please enter the path of every alias";
inline constexpr int kMaxCacheMegabytes = 2047;

class TFormPropertiesHTTPService : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesHTTPService(storage::THTTPServiceConfig& config,
                                        QWidget* parent = nullptr);

    bool ValidateSettings() override;

    void UpdateEnablesClick();
    void ListViewAliasesChange();
    void ButtonAddAliasClick();
    void ButtonDeleteAliasClick();
    void ButtonDialupSettingsClick();
    void ButtonEditProxyFirewallClick();
    void ButtonCacheTypesClick();

    QCheckBox* CheckProxyServer = nullptr;
    QCheckBox* CheckWWWServer = nullptr;
    QCheckBox* CheckWebAdmin = nullptr;
    QSpinBox* EditSecurityTimeout = nullptr;

    QWidget* TabSheetWWW = nullptr;
    QLineEdit* EditServerRoot = nullptr;
    QPushButton* ButtonBrowseServerRoot = nullptr;
    QTreeWidget* ListViewAliases = nullptr;
    QLineEdit* EditRootAlias = nullptr;
    QLineEdit* EditAliasPath = nullptr;
    QPushButton* ButtonAliasBrowse = nullptr;
    QPushButton* ButtonAddAlias = nullptr;
    QPushButton* ButtonDeleteAlias = nullptr;

    QWidget* TabSheetProxy = nullptr;
    QCheckBox* CheckProxyDialup = nullptr;
    QPushButton* ButtonDialupSettings = nullptr;
    QCheckBox* CheckConditional = nullptr;
    QRadioButton* RadioLinkServer = nullptr;
    QRadioButton* RadioLinkProxy = nullptr;
    QLineEdit* EditWebProxy = nullptr;
    QLineEdit* EditWebProxyPort = nullptr;
    QPushButton* ButtonEditProxyFirewall = nullptr;
    QCheckBox* CheckCache = nullptr;
    QSpinBox* EditCacheSize = nullptr;
    QLabel* LabelFileTypes = nullptr;
    QPushButton* ButtonCacheTypes = nullptr;

    // The copies the sub-dialogs edit.
    storage::TSchedule m_schedule;
    std::vector<std::string> m_outgoingFirewall;
    std::vector<std::string> m_cacheTypes;

protected:
    void LoadOwn() override;
    void ApplyOwn() override;

private:
    void ShowPage(QWidget* page, const QString& caption, int index, bool shown);
    void AliasEdited();

    storage::THTTPServiceConfig& m_http;
    TKeptSpin m_securityTimeout;
    TKeptSpin m_cacheSize;
    bool m_loadingAlias = false;
};

bool EditHTTPService(storage::THTTPServiceConfig& config);

} // namespace vorlix::console
