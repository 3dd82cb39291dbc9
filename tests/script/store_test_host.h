// store_test_host.h - a script host over a scratch database directory with the stores and
// script databases of its own, as the server's host has them, for the suites that run the
// store, file and database functions. The databases are written back when the host goes.
#pragma once

#include <string>

#include "script/scriptdb.h"
#include "script/templts.h"
#include "storage/afs.h"

namespace vorlix::script::testing {

class TStoreTestHost : public TFolderScriptHost {
public:
    explicit TStoreTestHost(const std::string& root)
        : TFolderScriptHost(root), stores(root), databases(root) {}
    storage::TAFSDatabase* Stores() override { return &stores; }
    TScriptDatabases* Databases() override { return &databases; }

    storage::TAFSDatabase stores;
    TScriptDatabases databases;
};

} // namespace vorlix::script::testing
