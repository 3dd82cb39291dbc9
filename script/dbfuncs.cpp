// dbfuncs.cpp - built-in functions on the script databases (scriptdb.h): read, write, list,
// delete and test records. A database name must stay below the "db" folder
// (IsScriptDatabaseName): any other name ends the run with a script error that names the
// function and the name, since names are often built from a request or a message. A record or
// field name that the file cannot hold, and a database file that cannot be read, end the run
// the same way, naming the function.
#include <stdexcept>
#include <system_error>

#include "script/routines.h"
#include "script/scriptdb.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

// The first argument, checked to be a database name; evaluated before the other arguments.
std::string DatabaseName(TLibraryFunction& call) {
    std::string name = call.ArgString(0);
    if (!IsScriptDatabaseName(name))
        throw EScriptError(storage::UpperCase(call.Name()) + ": the database name \"" + name +
                           "\" is not allowed");
    return name;
}

// Calls the operation on the process's databases; what they refuse (a record or field name
// the file cannot hold, a file that cannot be read) becomes a script error naming the function.
template <typename Operation> auto OnDatabases(TLibraryFunction& call, Operation operation) {
    const std::string function = storage::UpperCase(call.Name());
    TScriptDatabases* databases = call.Context().Host().Databases();
    if (databases == nullptr)
        throw EScriptError(function + ": no script databases are open");
    try {
        return operation(*databases);
    } catch (const std::invalid_argument& e) {
        throw EScriptError(function + ": " + e.what());
    } catch (const std::system_error& e) {
        throw EScriptError(function + ": " + e.what());
    }
}

} // namespace

TEvaluationPtr FnDbRead(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    const std::string field = call.ArgString(2);
    return MakeString(OnDatabases(call, [&](TScriptDatabases& databases) {
        return databases.ReadField(database, record, field);
    }));
}

TEvaluationPtr FnDbWrite(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    const std::string field = call.ArgString(2);
    const std::string value = call.ArgString(3);
    OnDatabases(call, [&](TScriptDatabases& databases) {
        databases.WriteField(database, record, field, value);
    });
    return MakeNoValue();
}

TEvaluationPtr FnDbListRecords(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    std::string list = OnDatabases(
        call, [&](TScriptDatabases& databases) { return databases.ListRecords(database); });
    CheckScriptTextLength(list.size(), call.Context().Limits().MaxText);
    return MakeString(std::move(list));
}

TEvaluationPtr FnDbDeleteRecord(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    OnDatabases(call,
                [&](TScriptDatabases& databases) { databases.DeleteRecord(database, record); });
    return MakeNoValue();
}

TEvaluationPtr FnDbRecordExists(TLibraryFunction& call) {
    const std::string database = DatabaseName(call);
    const std::string record = call.ArgString(1);
    return MakeBoolean(OnDatabases(call, [&](TScriptDatabases& databases) {
        return databases.RecordExists(database, record);
    }));
}

} // namespace vorlix::script
