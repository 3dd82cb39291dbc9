// webcrawl.h - the "Web Crawlers and Web Cache" dialog (TFormWebCrawlers): the crawler jobs as
// rows of private copies (edited, added and removed there) and the cache's and crawlers'
// numbers. OK puts the rows back in row order and writes the numbers; "&Crawl Now" does OK's
// work, then starts the selected job, and the dialog stays. Cancel changes nothing: a job
// removed here loses its site map and index files only on OK, and a crawl of it still running
// then writes neither back when it ends.
//
// Jobs that stay are changed in place under the configuration lock (a running crawler holds
// its job and counts itself on it); removed ones are only dropped from the list, so a crawler
// still using one keeps it. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configuser.h"

#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

namespace vorlix::console {

// Starts the named job's crawlers (by default the web service's StartWebCrawlers); tests record.
using TCrawlStarter = std::function<void(const std::string& name)>;
void SetWebCrawlerStarter(TCrawlStarter starter);

class TFormWebCrawlers : public TPropertyDialog {
public:
    explicit TFormWebCrawlers(QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    void ButtonPropertiesClick();
    void ButtonAddClick();
    void ButtonRemoveClick();
    void ButtonCrawlClick();
    void ListViewChange();

    int RowCount() const { return static_cast<int>(m_jobs.size()); }
    const storage::TConfigCrawler& Row(int row) const { return m_jobs[row]; }

    QTreeWidget* ListView = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonRemove = nullptr;
    QPushButton* ButtonCrawl = nullptr;
    QSpinBox* EditOnlineTTL = nullptr;
    QSpinBox* EditOfflineTTL = nullptr;
    QSpinBox* EditCacheSize = nullptr;
    QSpinBox* EditThreads = nullptr;

private:
    void FillRow(int row);
    bool NameTaken(const std::string& name) const;

    std::vector<storage::TConfigCrawler> m_jobs;
    std::vector<std::string> m_removed;
    int m_shown[4] = {};
};

bool ShowWebCrawlers();

} // namespace vorlix::console
