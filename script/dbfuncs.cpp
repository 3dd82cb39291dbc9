// dbfuncs.cpp - built-in functions on the script databases (scriptdb.h): read, write, list,
// delete and test records. A database name must stay below the "db" folder
// (IsScriptDatabaseName): any other name ends the run with a script error that names the
// function and the name, since names are often built from a request or a message.
#include "script/routines.h"
#include "script/scriptdb.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

TScriptDatabases& DatabasesOf(TLibraryFunction& call) {
    TScriptDatabases* databases = call.Context().Host().Databases();
    if (databases == nullptr)
        throw EScriptError(storage::UpperCase(call.Name()) + ": no script databases are open");
    return *databases;
}

// The first argument, checked to be a database name.
std::string DatabaseName(TLibraryFunction& call) {
    std::string name = call.ArgString(0);
    if (!IsScriptDatabaseName(name))
        throw EScriptError(storage::UpperCase(call.Name()) + ": the database name \"" + name +
                           "\" is not allowed");
    return name;
}

} // namespace

TEvaluationPtr FnDbRead(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    const std::string field = call.ArgString(2);
    return MakeString(DatabasesOf(call).ReadField(database, record, field));
}

TEvaluationPtr FnDbWrite(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    const std::string field = call.ArgString(2);
    const std::string value = call.ArgString(3);
    DatabasesOf(call).WriteField(database, record, field, value);
    return MakeNoValue();
}

TEvaluationPtr FnDbListRecords(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    std::string list = DatabasesOf(call).ListRecords(database);
    CheckScriptTextLength(list.size(), call.Context().Limits().MaxText);
    return MakeString(std::move(list));
}

TEvaluationPtr FnDbDeleteRecord(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    DatabasesOf(call).DeleteRecord(database, record);
    return MakeNoValue();
}

TEvaluationPtr FnDbRecordExists(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    return MakeBoolean(DatabasesOf(call).RecordExists(database, record));
}

} // namespace vorlix::script
