// The server the stand-in plays: its edition (what SERVERPROPERTY answers and what that edition
// refuses) and the server roles of logins (who may create, open and drop which database).
#include "exec_internal.h"

namespace standin::sql {

bool EngineImpl::canOpen(const std::string& login, ServerRole role, const Database& d) {
    if (role == ServerRole::SysAdmin) return true;
    // master, tempdb and msdb let every login in as their guest user; model does not
    if (d.id == 1 || d.id == 2 || d.id == 4) return true;
    return foldCase(d.owner) == foldCase(login);
}

bool EngineImpl::canOpen(const SessionImpl& s, const Database& d) { return canOpen(s.login, s.role, d); }

bool EngineImpl::heldByAnother(const Database& d, const SessionImpl* self) const {
    if (d.userAccess != "SINGLE_USER") return false;
    for (SessionImpl* other : sessions_)
        if (other != self && sameDbName(other->db, d.name)) return true;
    return false;
}

}  // namespace standin::sql

namespace standin::sql::exec {

const EditionInfo& editionInfo(Edition e) {
    static const EditionInfo kEditions[] = {
        {"Developer Edition (64-bit)", "3", "16.0.1000.6"},
        {"Enterprise Edition (64-bit)", "3", "16.0.1000.6"},
        {"Standard Edition (64-bit)", "2", "16.0.1000.6"},
        {"Express Edition (64-bit)", "4", "16.0.1000.6"},
        {"SQL Azure", "5", "12.0.2000.8"},
        {"SQL Azure", "8", "16.0.1000.6"},
    };
    return kEditions[static_cast<int>(e)];
}

void Exec::requireAccess(Database& d) {
    if (replayDb || EngineImpl::canOpen(session, d)) return;
    raise(916, 14, 1,
          "The server principal \"" + session.login + "\" is not able to access the database \"" + d.name +
              "\" under the current security context.",
          Abort::Batch);
}

void Exec::checkDatabaseReference(const ObjName& n, Database* d) {
    if (replayDb || n.db.empty() || !d) return;
    requireOnline(*d);
    if (engine.edition_ == Edition::SqlDatabase && d != &cur())
        raise(40515, 16, 1,
              "Reference to database and/or server name in '" + n.text() +
                  "' is not supported in this version of SQL Server.",
              Abort::Batch);
    requireAccess(*d);
}

void Exec::checkCreateDatabase(const Stmt& st) {
    // SQL Database makes databases only from master; in another database nobody has the right
    if (engine.edition_ == Edition::SqlDatabase && cur().id != 1)
        raise(262, 14, 1, "CREATE DATABASE permission denied in database '" + cur().name + "'.");
    if (session.role == ServerRole::Public)
        raise(262, 14, 1, "CREATE DATABASE permission denied in database 'master'.");
    bool fileList = !st.dataFiles.empty() || !st.logFiles.empty();
    if (fileList && engine.edition_ == Edition::SqlDatabase)
        raise(40517, 16, 1, "Keyword or statement option 'ON' is not supported in this version of SQL Server.");
    if (fileList && engine.edition_ == Edition::ManagedInstance)
        raise(41918, 16, 1,
              "Specifying files and filegroups in CREATE DATABASE statement is not supported on SQL Database Managed "
              "Instance.");
}

void Exec::checkDatabaseSize(const std::vector<FileInfo>& files) {
    if (engine.edition_ != Edition::Express) return;
    // Express holds at most 10 GB of data in one database (logs do not count)
    int64_t kb = 0;
    for (auto& f : files)
        if (!f.log) kb += f.sizeKB;
    if (kb > int64_t(10240) * 1024)
        raise(1827, 16, 1,
              "CREATE DATABASE or ALTER DATABASE failed because the resulting cumulative database size would exceed "
              "your licensed limit of 10240 MB per database.");
}

bool Exec::mayDropDatabase(const Database& d) const {
    return session.role != ServerRole::Public || foldCase(d.owner) == foldCase(session.login);
}

void Exec::runAlterDatabase(Stmt& st) {
    if (session.tranCount > 0)
        raise(226, 16, 5, "ALTER DATABASE statement not allowed within multi-statement transaction.");
    Database* d = engine.knownDb(st.obj.name);
    if (!d || !mayDropDatabase(*d))
        raise(5011, 14, 7,
              "User does not have permission to alter database '" + st.obj.name +
                  "', the database does not exist, or the database is not in a state that allows access checks.");
    if (d->id <= 4) raise(5058, 16, 4, "Option '" + st.word + "' cannot be set in database '" + d->name + "'.");
    bool offline = st.word == "OFFLINE" ? true : st.word == "ONLINE" ? false : d->offline;
    bool readOnly = st.word == "READ_ONLY" ? true : st.word == "READ_WRITE" ? false : d->readOnly;
    bool access = st.word == "SINGLE_USER" || st.word == "RESTRICTED_USER" || st.word == "MULTI_USER";
    std::string userAccess = access ? st.word : d->userAccess;
    if (offline != d->offline || readOnly != d->readOnly || userAccess != d->userAccess) {
        // the change needs the database to itself: a session in it holds it, this one too unless
        // only the user access changes. SQL Server would end the others WITH ROLLBACK IMMEDIATE,
        // which the stand-in does not do to a client, so it refuses
        for (SessionImpl* other : engine.sessions_)
            if (engine.sameDbName(other->db, d->name) && !(access && other == &session))
                twoErrors(5061, 16, 1,
                          "ALTER DATABASE failed because a lock could not be placed on database '" + d->name +
                              "'. Try again later.",
                          5069, 16, 1, "ALTER DATABASE statement failed.", st);
    }
    d->offline = offline;
    d->readOnly = readOnly;
    d->userAccess = userAccess;
    setMeta(*d, "offline", offline ? "1" : "0");
    setMeta(*d, "read_only", readOnly ? "1" : "0");
    setMeta(*d, "user_access", userAccess);
    done(false, 0);
}

void Exec::runCreateSnapshot(Stmt& st) {
    const std::string& name = st.obj.name;
    if (engine.knownDb(name))
        raise(1801, 16, 3, "Database '" + name + "' already exists. Choose a different database name.");
    Database* src = engine.findDb(st.objs[0].name);
    if (!src)
        raise(911, 16, 1,
              "Database '" + st.objs[0].name + "' does not exist. Make sure that the name is entered correctly.");
    requireOnline(*src);
    // every data file of the source, by its logical name, gets a file of the snapshot
    std::vector<FileInfo> files;
    for (auto& sf : src->files) {
        if (sf.log) continue;
        const Stmt::DbFile* given = nullptr;
        for (auto& f : st.dataFiles)
            if (sameName(f.name, sf.name)) given = &f;
        if (!given)
            raise(5127, 16, 1,
                  "All files must be specified for database snapshot creation. Missing the file \"" + sf.name + "\".");
        FileInfo fi = sf;
        fi.filename = given->filename;
        files.push_back(fi);
    }
    for (auto& [k, other] : engine.dbs_)
        for (auto& of : other->files)
            for (auto& f : files)
                if (foldCase(of.filename) == foldCase(f.filename))
                    twoErrors(5170, 16, 1,
                              "Cannot create file '" + f.filename +
                                  "' because it already exists. Change the file path or the file name, and retry the "
                                  "operation.",
                              1802, 16, 4,
                              "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                              "errors.",
                              st);
    int dbid = 5;
    for (auto& [k, other] : engine.dbs_) dbid = std::max(dbid, other->id + 1);
    Database* snap =
        engine.createDb(name, files, dbid, src->collation ? src->collation : engine.serverCollation_, src->owner);
    // the source's objects, made again in their order with their ids, then its rows
    SessionImpl maker;
    maker.db = snap->name;
    std::vector<Param> none;
    std::vector<Item> ignored;
    for (auto& [firstId, text] : readDdl(*src)) {
        try {
            auto b = parseBatch(text);
            if (firstId > 0) snap->nextObjectId = firstId;
            // as a replay: every name means the snapshot, whatever database the text names; but
            // the snapshot's row tables and DDL records are written, as it has none yet
            Exec x(engine, maker, none, ignored);
            x.batch = b.get();
            x.replayDb = snap;
            for (auto& stp : b->stmts) x.dispatch(*stp);
        } catch (SqlError&) {}
    }
    snap->nextObjectId = std::max(snap->nextObjectId, src->nextObjectId);
    for (auto& [key, t] : src->tables) {
        auto it = snap->tables.find(key);
        if (it == snap->tables.end()) continue;
        Table& copy = *it->second;
        for (auto& [rowid, row] : t->rows) engine.rawInsert(*snap, copy, rowid, row);
        copy.current = t->current;
        copy.fresh = t->fresh;
        if (copy.identityCol >= 0) putIdentity(*snap, copy);
    }
    snap->sourceId = src->id;
    snap->readOnly = true;
    setMeta(*snap, "source", std::to_string(src->id));
    setMeta(*snap, "read_only", "1");
    done(false, 0);
}

void Exec::requireWritable(const Stmt& st) {
    const ObjName& n =
        !st.objs.empty() && (st.kind == Stmt::DropTable || st.kind == Stmt::DropModule) ? st.objs[0] : st.obj;
    Database* d = n.db.empty() ? &cur() : engine.findDb(n.db);
    if (d && d->readOnly)
        raise(3906, 16, 1, "Failed to update database \"" + d->name + "\" because the database is read-only.");
}

void Exec::requireOnline(Database& d) {
    if (d.offline) raise(942, 14, 4, "Database '" + d.name + "' cannot be opened because it is offline.", Abort::Batch);
    if (!replayDb && engine.heldByAnother(d, &session))
        raise(924, 14, 1, EngineImpl::singleUserText(d.name), Abort::Batch);
}

void Exec::checkUse(Database& d) {
    requireOnline(d);
    if (engine.edition_ == Edition::SqlDatabase && d.id != cur().id)
        raise(40508, 16, 1,
              "USE statement is not supported to switch between databases. Use a new connection to connect to a "
              "different database.",
              Abort::Batch);
    requireAccess(d);
}

bool Exec::isDbo(const Database& d) const {
    return session.role == ServerRole::SysAdmin || foldCase(d.owner) == foldCase(session.login);
}

void Exec::requireCreateRight(const Database& d, const std::string& what, const std::string& name) {
    if (replayDb || isDbo(d) || (!name.empty() && name[0] == '#')) return;
    raise(262, 14, 1, "CREATE " + what + " permission denied in database '" + d.name + "'.");
}

namespace {

// The permissions HAS_PERMS_BY_NAME knows for each securable class, by the names SQL Server gives them.
const std::set<std::string> kServerPermissions = {"ADMINISTER BULK OPERATIONS",
                                                  "ALTER ANY CONNECTION",
                                                  "ALTER ANY DATABASE",
                                                  "ALTER ANY LOGIN",
                                                  "ALTER ANY SERVER ROLE",
                                                  "ALTER SERVER STATE",
                                                  "ALTER SETTINGS",
                                                  "CONNECT ANY DATABASE",
                                                  "CONNECT SQL",
                                                  "CONTROL SERVER",
                                                  "CREATE ANY DATABASE",
                                                  "SHUTDOWN",
                                                  "VIEW ANY DATABASE",
                                                  "VIEW ANY DEFINITION",
                                                  "VIEW SERVER STATE"};
const std::set<std::string> kDatabasePermissions = {"ALTER",           "ALTER ANY SCHEMA", "ALTER ANY USER",
                                                    "ALTER ANY ROLE",  "BACKUP DATABASE",  "BACKUP LOG",
                                                    "CONNECT",         "CONTROL",          "CREATE DEFAULT",
                                                    "CREATE FUNCTION", "CREATE PROCEDURE", "CREATE ROLE",
                                                    "CREATE RULE",     "CREATE SCHEMA",    "CREATE SYNONYM",
                                                    "CREATE TABLE",    "CREATE TYPE",      "CREATE VIEW",
                                                    "DELETE",          "EXECUTE",          "INSERT",
                                                    "REFERENCES",      "SELECT",           "SHOWPLAN",
                                                    "TAKE OWNERSHIP",  "UPDATE",           "VIEW DATABASE STATE",
                                                    "VIEW DEFINITION"};
const std::set<std::string> kSchemaPermissions = {
    "ALTER",          "CONTROL", "CREATE SEQUENCE",      "DELETE",         "EXECUTE", "INSERT", "REFERENCES", "SELECT",
    "TAKE OWNERSHIP", "UPDATE",  "VIEW CHANGE TRACKING", "VIEW DEFINITION"};
const std::set<std::string> kObjectPermissions = {
    "ALTER",          "CONTROL", "DELETE",         "EXECUTE", "INSERT",
    "REFERENCES",     "SELECT",  "TAKE OWNERSHIP", "UPDATE",  "VIEW CHANGE TRACKING",
    "VIEW DEFINITION"};

// Upper case without the blanks around.
std::string upperTrimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : upperAscii(s.substr(a, b - a + 1));
}

}  // namespace

Value Exec::hasPermsByName(const std::string* securable, const std::string& securableClass,
                           const std::string& permission) {
    std::string cls = upperTrimmed(securableClass), perm = upperTrimmed(permission);
    bool any = perm == "ANY";  // any permission at all on the securable
    auto answer = [&](const std::set<std::string>& known, bool all, std::initializer_list<const char*> granted) {
        if (!any && !known.count(perm)) return Value::null();
        bool has = all;
        for (const char* g : granted) has = has || any || perm == g;
        return Value::integer(has ? 1 : 0);
    };
    if (cls.empty() || cls == "SERVER") {
        // the server is named by NULL; SQL Database has no server-level class to ask about
        if (securable || engine.edition_ == Edition::SqlDatabase) return Value::null();
        if (session.role == ServerRole::DbCreator)
            return answer(kServerPermissions, false, {"CREATE ANY DATABASE", "VIEW ANY DATABASE", "CONNECT SQL"});
        return answer(kServerPermissions, session.role == ServerRole::SysAdmin, {"VIEW ANY DATABASE", "CONNECT SQL"});
    }
    if (cls == "DATABASE") {
        Database* d = securable ? engine.findDb(*securable) : &cur();
        // an offline database cannot be opened to read its permissions
        if (!d || d->offline) return Value::null();
        // a guest (in master, tempdb and msdb) may connect and nothing more; elsewhere it has no user
        bool guest = EngineImpl::canOpen(session, *d);
        if (isDbo(*d)) return answer(kDatabasePermissions, true, {});
        return guest ? answer(kDatabasePermissions, false, {"CONNECT"}) : answer(kDatabasePermissions, false, {});
    }
    if (cls == "SCHEMA") {
        // a schema of the current database: dbo or sys
        if (!securable) return Value::null();
        std::string key = cur().key(*securable);
        if (key != cur().key("dbo") && key != cur().key("sys")) return Value::null();
        return answer(kSchemaPermissions, isDbo(cur()), {});
    }
    if (cls == "OBJECT") {
        if (!securable) return Value::null();
        ObjName on = splitName(*securable);
        Database* d = on.db.empty() ? &cur() : engine.findDb(on.db);
        if (!d || d->offline || !dboSchema(on) || !objectIdOf(*d, on.name)) return Value::null();
        return answer(kObjectPermissions, isDbo(*d), {});
    }
    return Value::null();
}

bool Exec::isSrvRoleMember(const std::string& role, const std::string& login, bool* known) {
    std::string r = foldCase(role);
    static const char* kFixed[] = {"sysadmin",  "serveradmin", "securityadmin", "processadmin", "setupadmin",
                                   "bulkadmin", "diskadmin",   "dbcreator",     "public"};
    *known = false;
    for (const char* f : kFixed) *known = *known || r == f;
    if (!*known) return false;
    ServerRole of = session.role;
    if (!login.empty() && foldCase(login) != foldCase(session.login)) {
        auto it = engine.loginRoles_.find(foldCase(login));
        if (it == engine.loginRoles_.end()) {
            *known = false;
            return false;
        }
        of = it->second;
    }
    if (engine.edition_ == Edition::SqlDatabase) return false;  // there it always answers 0
    if (r == "public") return true;
    if (r == "sysadmin") return of == ServerRole::SysAdmin;
    if (r == "dbcreator") return of == ServerRole::DbCreator;
    return false;
}

}  // namespace standin::sql::exec
