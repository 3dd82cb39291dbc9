// finger.cpp - the finger service's session, the finger client threads, the record of the
// automatic finger and the finger window's history.
#include "runtime/finger.h"

#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/services.h"
#include "storage/vfs.h"

#include <cstdio>
#include <vector>

namespace vorlix::runtime {
namespace {

constexpr const char* kFingerTemplate = "finger";
constexpr int kFingerClientState = 39;
// A history longer than this loses its oldest lines before the next separator.
constexpr int kMaxHistoryLines = 1000;
// A history of 1,000 lines is left as it is. One of 1,001 drops to 980 and grows to 981 with the
// separator, so the trimming then rests for several runs.
constexpr int kHistoryLinesDropped = 21;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// An empty line counts as blank too, since the loop then finds nothing to object to.
// RecordFingerAnswer relies on this to discard an answer made of one empty line.
bool IsBlankLine(std::string_view line) {
    for (const char c : line) {
        if (!IsBlank(c)) {
            return false;
        }
    }
    return true;
}

std::string HistoryValueName(int index) {
    return "History" + std::to_string(index);
}

} // namespace

// ---- the service ------------------------------------------------------------------------------

TFingerQuery ParseFingerQuery(std::string_view queryLine) {
    // Lower-casing comes first, so "/W" is recognised as well. For "/W  Bob" the slot becomes "/w
    // bob", start moves from 2 to 4 and "bob" remains with longForm set. No blank is required
    // after the switch: "/wbob" gives the same result, and "/w" alone leaves an empty slot.
    TFingerQuery query{platform::LowerCaseAscii(queryLine)};
    if (query.slot.starts_with("/w")) {
        query.longForm = true;
        std::size_t start = 2;
        while (start < query.slot.size() && IsBlank(query.slot[start])) {
            ++start;
        }
        query.slot.erase(0, start);
    }
    return query;
}

void AnswerFingerQuery(const TFingerQuery& query, platform::TStrings& lines) {
    auto variables = std::make_unique<script::TLFT>();
    variables->AddDataField("SLOT", query.slot).AddField("LONG", query.longForm ? "TRUE" : "FALSE");
    // The query comes from the network: it picks an owner's template only as a plain name.
    const std::string owner =
        platform::IsSafeNameComponent(query.slot) ? query.slot : std::string();
    script::TRunSettings settings;
    settings.Trust = script::TScriptTrust::Trusted;
    script::ExpandTemplateFile(kFingerTemplate, owner, nullptr, lines, std::move(variables),
                               nullptr, settings);
}

void TFingerServer::Execute() {
    // Declared outside the try block so that the handler can name the query. When ReadLine itself
    // throws, the slot is still empty and the log text ends after "for ".
    TFingerQuery query;
    try {
        query = ParseFingerQuery(ReadLine());
        platform::TStringList lines;
        AnswerFingerQuery(query, lines);
        WriteLines(lines);
    } catch (...) {
        LogCurrentException("Answering finger query for " + query.slot);
    }
    Disconnect();
}

void RegisterFingerSession() {
    SetSessionFactory(storage::kServiceFinger,
                      [](platform::TSocket socket, const storage::TServiceConfig& config) {
                          return std::make_unique<TFingerServer>(std::move(socket), config);
                      });
}

// ---- the client -------------------------------------------------------------------------------

TFingerTarget SplitFingerAddress(std::string_view address) {
    const std::size_t at = address.find('@');
    // Without an "@" the whole text is the host. The split is at the first one, so "a@b@c" gives
    // the user "a" and the host "b@c", and "@host" gives an empty user because at is 0.
    if (at == std::string_view::npos) {
        return {"", std::string(address)};
    }
    return {std::string(address.substr(0, at)), std::string(address.substr(at + 1))};
}

// m_target is split from m_address, not from the parameter, which has been moved from by then.
// This depends on m_address being declared before m_target in the class, as members are
// initialised in declaration order.
TFingerThread::TFingerThread(std::string address)
    : TSocketThread(platform::TSocket::CreateTcp(AF_INET)), m_address(std::move(address)),
      m_target(SplitFingerAddress(m_address)) {
    SetSessionName("[Finger] (" + std::to_string(GetSocket()) + ")");
}

void TFingerThread::Execute() {
    // Stays null until the connection stands. Process can thus tell a host that was not reached
    // (null) from one that was reached but sent nothing (an empty list).
    std::unique_ptr<platform::TStringList> answer;
    try {
        SetStatus(kFingerClientState, "Finger|" + m_address);
        platform::TSocketAddress peer;
        if (ResolveAddress("finger", m_target.host, peer) && Connect(peer)) {
            WriteLine(m_target.user);
            answer = std::make_unique<platform::TStringList>();
            // The limit ends the reading even when the peer keeps sending; whatever follows the
            // last line kept is dropped with the connection.
            while (answer->Count() < kMaxFingerAnswerLines) {
                const std::string line = ReadLine();
                // The read that found the connection closed brings no line of the answer.
                if (IsClosed() && line.empty()) {
                    break;
                }
                answer->Add(line);
                // A read that met the close but still brought text has had that text added above,
                // so a last line without a line end is kept before the loop stops.
                if (IsClosed()) {
                    break;
                }
            }
        } else {
            ReportSocketError("Finger");
        }
        const platform::TStrings* result = answer.get();
        // The pointer refers to the list owned by this function's answer, so the callback must
        // have finished before Execute returns and must not keep the pointer for later.
        platform::Synchronize([this, result] { Process(result); });
    } catch (...) {
        LogCurrentException("Finger.Execute");
    }
    Disconnect();
}

void TFingerThread::Process(const platform::TStrings*) {}

void TAutoFinger::Process(const platform::TStrings* answer) {
    try {
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (answer == nullptr || database == nullptr) {
            return;
        }
        RecordFingerAnswer(ServerConfig(), *database, Address(), *answer);
    } catch (...) {
        LogCurrentException("Finger.Process");
    }
}

std::string FingerRecordName(std::string_view address) {
    return "finger\\client\\" + std::string(address);
}

bool RecordFingerAnswer(storage::TConfig* config, storage::TAFSDatabase& database,
                        const std::string& address, const platform::TStrings& answer) {
    if (ShuttingDown() || answer.Count() == 0 ||
        (answer.Count() == 1 && IsBlankLine(answer.Get(0)))) {
        return false;
    }
    // The address becomes the last part of a file path, so this test has to come before HostPath
    // is called with it.
    if (!platform::IsSafeNameComponent(address)) {
        LogEvent(lcErrors, 0,
                 "Finger: the answer of \"" + address + "\" is not recorded: not a file name");
        return false;
    }
    // Without an entry the answer is still recorded. What falls away is the collecting of changes,
    // the update of the entry's fields and the display.
    const std::shared_ptr<storage::TConfigFinger> entry =
        config != nullptr ? config->FindFingerClient(address) : nullptr;
    const std::string path = database.HostPath(FingerRecordName(address));

    storage::TStreamStringList latest;
    latest.AddStrings(answer);
    std::unique_ptr<storage::TStreamStringList> previous;
    std::unique_ptr<storage::TStreamStringList> history;
    platform::TMemoryStream old;
    if (platform::FileExists(path)) {
        old.LoadFromFile(path);
    }
    if (old.Size() > 0) {
        // The record holds two lists one after the other, and both calls read on from the same
        // stream. Their order must match the two WriteToStream calls below, otherwise the latest
        // answer and the history change places.
        previous = storage::TStreamStringList::CreateFromStream(old);
        history = storage::TStreamStringList::CreateFromStream(old);
    } else {
        previous = std::make_unique<storage::TStreamStringList>();
        history = std::make_unique<storage::TStreamStringList>();
    }
    if (history->Count() > 0) {
        if (history->Count() > kMaxHistoryLines) {
            for (int i = 0; i < kHistoryLinesDropped; ++i) {
                history->Delete(0);
            }
        }
        // The separator goes in ahead of the lines this run may add, so its date is the date of
        // those lines. When the last run found no changes, the history still ends with its
        // separator and a second one is not stacked on it; that older date then stays.
        if (!history->Get(history->Count() - 1).starts_with("--")) {
            history->Add("-- " + storage::InternetDateNow());
        }
    }
    // A first answer has nothing to be compared with and adds nothing to the history. After that
    // just new lines count: with "a", "b" before and "a", "c" now, "c" is appended, while the loss
    // of "b" leaves no trace.
    if (entry && entry->m_RecordChanges && previous->Count() > 0) {
        for (int i = 0; i < latest.Count(); ++i) {
            const std::string line = latest.Get(i);
            if (previous->IndexOf(line) < 0) {
                history->Add(line);
            }
        }
    }

    platform::TMemoryStream record;
    latest.WriteToStream(record);
    history->WriteToStream(record);
    platform::TryMakeFolderTree(platform::ParentFolder(path));
    platform::WriteFileAtomic(path, record.View());

    // Reached after the write has succeeded, as a failed one throws, so the entry's time and size
    // describe a record that is on disk.
    if (entry) {
        // Under the configuration lock, so that a save on another thread reads whole values.
        config->WithObjects([&entry, &record](storage::TConfigObjects&) {
            entry->m_LastFinger = storage::Now();
            entry->m_LastSize = static_cast<std::int32_t>(record.Data().size());
        });
        config->MarkChanged();
        if (entry->m_AutoDisplay) {
            ConsoleLink().ShowAutoFingerResult(address);
        }
    }
    return true;
}

int FingerAutomaticAccounts() {
    const storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return 0;
    }
    // The accounts are copied out while the configuration is locked and the threads are started
    // afterwards, so the lock is not held while sockets are made.
    std::vector<std::string> accounts;
    config->WithObjects([&accounts](const storage::TConfigObjects& objects) {
        for (const auto& client : objects.m_FingerClients) {
            if (client && client->m_Automatic) {
                accounts.push_back(client->m_Account);
            }
        }
    });
    int started = 0;
    for (const std::string& account : accounts) {
        // Caught for each account, so that one whose socket or thread cannot be made does not keep
        // the following ones from starting.
        try {
            started += StartSocketThread(std::make_unique<TAutoFinger>(account)) != 0 ? 1 : 0;
        } catch (...) {
            LogCurrentException("FingerAutomaticAccounts");
        }
    }
    return started;
}

// ---- the finger window's history --------------------------------------------------------------

std::string FingerHistoryKey() {
    return std::string(platform::kProductKey) + "\\FormFinger";
}

void UpdateFingerHistory(std::string_view address, platform::TStrings& list) {
    const std::string lower = platform::LowerCaseAscii(address);
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    list.Clear();
    // If the key cannot be opened, the list holds just the new address, or nothing, and no value
    // is written back.
    const bool open = registry.OpenKey(FingerHistoryKey(), true);
    if (open) {
        for (int i = 0; i < kFingerHistorySize; ++i) {
            if (const auto value = registry.QueryString(HistoryValueName(i))) {
                list.Add(*value);
            }
        }
    }
    if (!lower.empty()) {
        // Either branch makes room before the insert: a known address leaves its old place, and a
        // full list of 20 drops to 19, so the count does not exceed kFingerHistorySize.
        const int index = list.IndexOf(lower);
        if (index >= 0) {
            list.Delete(index);
        } else if (list.Count() >= kFingerHistorySize) {
            list.Delete(list.Count() - 1);
        }
        list.Insert(0, lower);
    }
    if (open) {
        for (int i = 0; i < list.Count(); ++i) {
            registry.WriteString(HistoryValueName(i), list.Get(i));
        }
    }
}

} // namespace vorlix::runtime
