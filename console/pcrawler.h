// pcrawler.h - the "Web Crawler Properties" dialog (TFormPropertiesCrawler): one crawler job's
// name, description, root address, owner and visibility, its crawl limits and its connection.
//
// The name can be typed only for a new job (one without a name): letters, digits, "-" and "_",
// other characters removed with a warning on leaving the field; OK needs a name that no other
// job has (letter case ignored: both would share one site map). A root address without "://"
// gets "http://" in front. The automatic update interval is kept in hours and edited in whole
// days; a stored interval that is not whole days is kept unless the user changes it. On OK the
// option bits are rebuilt from the boxes, "cache the downloaded files" (0x1) always set. Main
// thread only.
#pragma once

#include "console/propdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace vorlix::storage {
class TConfigCrawler;
}

namespace vorlix::console {

inline constexpr const char* kCrawlerNameTaken = "A web crawler of this name exists already";

// Crawler option bits.
inline constexpr std::int32_t kCrawlCache = 0x1;
inline constexpr std::int32_t kCrawlIndex = 0x2;
inline constexpr std::int32_t kCrawlUseProxy = 0x4;
inline constexpr std::int32_t kCrawlOtherSites = 0x8;
inline constexpr std::int32_t kCrawlLimitFiles = 0x10;
inline constexpr std::int32_t kCrawlLimitDepth = 0x20;
inline constexpr std::int32_t kCrawlAutomatic = 0x40;

// "http://" in front of an address without "://".
std::string CompleteRootURL(const std::string& url);

class TFormPropertiesCrawler : public TPropertyDialog {
public:
    // nameTaken answers whether another job has the name (a new job's name is checked);
    // empty: the configured jobs are asked.
    explicit TFormPropertiesCrawler(storage::TConfigCrawler& job,
                                    std::function<bool(const std::string&)> nameTaken = {},
                                    QWidget* parent = nullptr);

    void LoadSettings() override;
    bool ValidateSettings() override;
    void ApplySettings() override;

    void EditNameChange();
    void EditNameExit();

    QTabWidget* PageControl = nullptr;
    QLineEdit* EditName = nullptr;
    QLineEdit* EditDescription = nullptr;
    QLineEdit* EditRootURL = nullptr;
    QComboBox* ComboOwner = nullptr;
    QComboBox* ComboDirectory = nullptr;
    QCheckBox* CheckIndex = nullptr;
    QCheckBox* CheckLimitSite = nullptr;
    QCheckBox* CheckLimitDepth = nullptr;
    QSpinBox* EditDepth = nullptr;
    QCheckBox* CheckFileCount = nullptr;
    QSpinBox* EditFileCount = nullptr;
    QCheckBox* CheckAuto = nullptr;
    QSpinBox* EditFrequency = nullptr;
    QPlainTextEdit* MemoURLs = nullptr;
    QRadioButton* RadioNoProxy = nullptr;
    QRadioButton* RadioUseProxy = nullptr;
    QLineEdit* EditProxyServer = nullptr;
    QLineEdit* EditProxyPort = nullptr;

private:
    storage::TConfigCrawler& m_job;
    std::function<bool(const std::string&)> m_nameTaken;
    bool m_newJob = false;
    int m_shownDays = 0;
};

bool EditCrawlerProperties(storage::TConfigCrawler& job);

} // namespace vorlix::console
