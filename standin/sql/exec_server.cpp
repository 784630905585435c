// The server the stand-in plays: its edition (what SERVERPROPERTY answers and what that edition
// refuses) and the server roles of logins (who may create, open and drop which database).
#include "exec_internal.h"

namespace standin::sql {

bool EngineImpl::canOpen(const std::string& login, ServerRole role, const Database& d) {
    if (role == ServerRole::SysAdmin) return true;
    // master, tempdb and msdb let every login in as their guest user; model does not
    if (d.id == 1 || d.id == 2 || d.id == 4) return true;
    return foldCase(d.owner) == foldCase(login) || userOfLogin(d, login);
}

const DatabaseUser* EngineImpl::userOfLogin(const Database& d, const std::string& login) {
    for (auto& [key, u] : d.users)
        if (!u.login.empty() && foldCase(u.login) == foldCase(login)) return &u;
    return nullptr;
}

bool EngineImpl::canOpen(const SessionImpl& s, const Database& d) { return canOpen(s.login, s.role, d); }

bool EngineImpl::heldByAnother(const Database& d, const SessionImpl* self) const {
    if (d.userAccess != "SINGLE_USER") return false;
    for (SessionImpl* other : sessions_)
        if (other != self && !other->ended && sameDbName(other->db, d.name)) return true;
    return false;
}

void EngineImpl::endSession(SessionImpl& s) {
    if (s.tranCount > 0) undoTo(s, 0);
    s.tranCount = 0;
    s.tranName.clear();
    s.savepoints.clear();
    releaseLocks(s);
    s.ended = true;
    if (s.endConnection) s.endConnection();
    settle();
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
        // only the user access changes. WITH ROLLBACK IMMEDIATE (or AFTER n seconds, taken as at
        // once) ends the others, rolling back their transactions; without it, or for a session
        // waiting for a lock, the change is refused instead of waiting
        std::vector<SessionImpl*> others;
        for (SessionImpl* other : engine.sessions_)
            if (engine.sameDbName(other->db, d->name) && !other->ended && !(access && other == &session))
                others.push_back(other);
        for (SessionImpl* other : others)
            if (!st.flag || other == &session || !other->waitingFor.empty())
                twoErrors(5061, 16, 1,
                          "ALTER DATABASE failed because a lock could not be placed on database '" + d->name +
                              "'. Try again later.",
                          5069, 16, 1, "ALTER DATABASE statement failed.", st);
        for (SessionImpl* other : others) engine.endSession(*other);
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
    snap->users = src->users;
    setMeta(*snap, "users", usersText(*snap));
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
// What db_ddladmin's members may do of the database permissions above.
const std::set<std::string> kDdlAdminPermissions = {
    "ALTER ANY SCHEMA", "CREATE DEFAULT", "CREATE FUNCTION", "CREATE PROCEDURE", "CREATE RULE", "CREATE SCHEMA",
    "CREATE SYNONYM",   "CREATE TABLE",   "CREATE TYPE",     "CREATE VIEW",      "REFERENCES",  "SHOWPLAN"};
// The fixed database roles ALTER ROLE takes.
const std::set<std::string> kDatabaseRoles = {"db_accessadmin",    "db_backupoperator", "db_datareader",
                                              "db_datawriter",     "db_ddladmin",       "db_denydatareader",
                                              "db_denydatawriter", "db_owner",          "db_securityadmin"};

// Upper case without the blanks around.
std::string upperTrimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : upperAscii(s.substr(a, b - a + 1));
}

}  // namespace

bool Exec::hasDatabasePermission(const Database& d, const std::string& permission) const {
    if (isDbo(d)) return true;
    const DatabaseUser* u = EngineImpl::userOfLogin(d, session.login);
    if (!u) return permission == "CONNECT" && EngineImpl::canOpen(session, d);
    if (u->roles.count("db_owner") || u->granted.count("CONTROL") || permission == "CONNECT") return true;
    if (u->roles.count("db_ddladmin") && kDdlAdminPermissions.count(permission)) return true;
    return u->granted.count(permission) > 0;
}

bool Exec::hasSchemaPermission(const Database& d, const std::string& permission) const {
    if (hasDatabasePermission(d, "CONTROL")) return true;
    const DatabaseUser* u = EngineImpl::userOfLogin(d, session.login);
    if (!u) return false;
    // ALTER of the database, or of any schema, is ALTER of this one
    if (permission == "ALTER" && (hasDatabasePermission(d, "ALTER") || hasDatabasePermission(d, "ALTER ANY SCHEMA")))
        return true;
    return u->schemaGranted.count(permission) || u->schemaGranted.count("CONTROL");
}

void Exec::requireCreateRight(const Database& d, const std::string& what, const std::string& name) {
    if (replayDb || (!name.empty() && name[0] == '#')) return;
    if (!hasDatabasePermission(d, "CREATE " + what))
        raise(262, 14, 1, "CREATE " + what + " permission denied in database '" + d.name + "'.");
    if (!hasSchemaPermission(d, "ALTER"))
        raise(2760, 16, 1,
              "The specified schema name \"dbo\" either does not exist or you do not have permission to use it.");
}

bool Exec::hasObjectPermission(const Database& d, const std::string& permission) const {
    if (hasDatabasePermission(d, "CONTROL")) return true;
    bool read = permission == "SELECT";
    bool write = permission == "INSERT" || permission == "UPDATE" || permission == "DELETE";
    if (const DatabaseUser* u = EngineImpl::userOfLogin(d, session.login)) {
        if ((read && u->roles.count("db_denydatareader")) || (write && u->roles.count("db_denydatawriter")))
            return false;
        if ((read && u->roles.count("db_datareader")) || (write && u->roles.count("db_datawriter"))) return true;
    }
    return hasDatabasePermission(d, permission) || hasSchemaPermission(d, permission) ||
           hasSchemaPermission(d, "CONTROL");
}

void Exec::requireObjectRight(const Database& d, const std::string& name, const std::string& permission) {
    if (replayDb || viewDepth > 0 || (!name.empty() && name[0] == '#') || hasObjectPermission(d, permission)) return;
    raise(229, 14, 5,
          "The " + permission + " permission was denied on the object '" + name + "', database '" + d.name +
              "', schema 'dbo'.");
}

bool Exec::mayAlter(const Database& d, const std::string& name) const {
    return replayDb || (!name.empty() && name[0] == '#') || hasSchemaPermission(d, "ALTER");
}

void Exec::requireAlterRight(const Database& d, const std::string& name, int number, int state) {
    if (!mayAlter(d, name))
        raise(number, 16, state,
              "Cannot find the object \"" + name + "\" because it does not exist or you do not have permissions.");
}

Value Exec::hasPermsByName(const std::string* securable, const std::string& securableClass,
                           const std::string& permission) {
    std::string cls = upperTrimmed(securableClass), perm = upperTrimmed(permission);
    bool any = perm == "ANY";  // any permission at all on the securable
    auto known = [&](const std::set<std::string>& names) { return any || names.count(perm) > 0; };
    auto bit = [](bool b) { return Value::integer(b ? 1 : 0); };
    if (cls.empty() || cls == "SERVER") {
        // the server is named by NULL; SQL Database has no server-level class to ask about
        if (securable || engine.edition_ == Edition::SqlDatabase || !known(kServerPermissions)) return Value::null();
        // every login may connect and see the databases listed; dbcreator may create them too
        bool dbcreator = session.role == ServerRole::DbCreator && perm == "CREATE ANY DATABASE";
        return bit(session.role == ServerRole::SysAdmin || any || dbcreator || perm == "VIEW ANY DATABASE" ||
                   perm == "CONNECT SQL");
    }
    if (cls == "DATABASE") {
        Database* d = securable ? engine.findDb(*securable) : &cur();
        // an offline database cannot be opened to read its permissions
        if (!d || d->offline || !known(kDatabasePermissions)) return Value::null();
        return bit(EngineImpl::canOpen(session, *d) && hasDatabasePermission(*d, any ? "CONNECT" : perm));
    }
    if (cls == "SCHEMA") {
        // a schema of the current database: dbo, or sys, which only the system changes
        if (!securable || !known(kSchemaPermissions)) return Value::null();
        std::string key = cur().key(*securable);
        if (key == cur().key("sys")) return bit(hasDatabasePermission(cur(), "CONTROL"));
        if (key != cur().key("dbo")) return Value::null();
        if (!any) return bit(hasSchemaPermission(cur(), perm));
        for (auto& p : kSchemaPermissions)
            if (hasSchemaPermission(cur(), p)) return bit(true);
        return bit(false);
    }
    if (cls == "OBJECT") {
        if (!securable || !known(kObjectPermissions)) return Value::null();
        ObjName on = splitName(*securable);
        Database* d = on.db.empty() ? &cur() : engine.findDb(on.db);
        if (!d || d->offline || !dboSchema(on) || !objectIdOf(*d, on.name)) return Value::null();
        // an object's permission comes from the database's, the schema's or a role's
        auto has = [&](const std::string& p) {
            return p == "ALTER" ? mayAlter(*d, on.name) : hasObjectPermission(*d, p);
        };
        if (!any) return bit(has(perm));
        for (auto& p : kObjectPermissions)
            if (has(p)) return bit(true);
        return bit(false);
    }
    return Value::null();
}

namespace {

// Error 15151 for a principal, role or schema not found ("Cannot drop the user 'x', ...").
[[noreturn]] void notFound(const std::string& what, const std::string& name) {
    raise(15151, 16, 1, what + " '" + name + "', because it does not exist or you do not have permission.");
}

}  // namespace

Database& Exec::principalsDb(const Stmt& st, const char* permission) {
    requireWritable(st);
    if (!hasDatabasePermission(cur(), permission))
        raise(15247, 16, 1, "User does not have permission to perform this action.");
    return cur();
}

void Exec::runCreateUser(Stmt& st) {
    Database& d = principalsDb(st, "ALTER ANY USER");
    const std::string& name = st.obj.name;
    static const std::set<std::string> kReserved = {"dbo", "guest", "sys", "information_schema", "public"};
    if (d.users.count(foldCase(name)) || kReserved.count(foldCase(name)) || kDatabaseRoles.count(foldCase(name)))
        raise(15023, 16, 1, "User, group, or role '" + name + "' already exists in the current database.");
    const std::string& login = st.word;
    if (!login.empty()) {
        if (!engine.loginRoles_.count(foldCase(login)))
            raise(15007, 16, 1, "'" + login + "' is not a valid login or you do not have permission.");
        // the owner is there as dbo already; a login has one user in a database
        if (foldCase(d.owner) == foldCase(login) || EngineImpl::userOfLogin(d, login))
            raise(15063, 16, 1, "The login already has an account under a different user name.");
    }
    DatabaseUser u;
    u.name = name;
    u.login = login;
    d.users[foldCase(name)] = std::move(u);
    setMeta(d, "users", usersText(d));
    done(false, 0);
}

void Exec::runDropUser(Stmt& st) {
    Database& d = principalsDb(st, "ALTER ANY USER");
    auto it = d.users.find(foldCase(st.obj.name));
    if (it == d.users.end()) {
        if (!st.flag) notFound("Cannot drop the user", st.obj.name);
    } else {
        d.users.erase(it);
        setMeta(d, "users", usersText(d));
    }
    done(false, 0);
}

void Exec::runAlterRole(Stmt& st) {
    Database& d = principalsDb(st, "ALTER ANY ROLE");
    std::string role = foldCase(st.word);
    if (!kDatabaseRoles.count(role)) notFound("Cannot alter the role", st.word);
    auto it = d.users.find(foldCase(st.obj.name));
    if (it == d.users.end()) notFound(st.flag ? "Cannot add the principal" : "Cannot drop the principal", st.obj.name);
    if (st.flag)
        it->second.roles.insert(role);
    else
        it->second.roles.erase(role);
    setMeta(d, "users", usersText(d));
    done(false, 0);
}

void Exec::runPermission(Stmt& st) {
    Database& d = principalsDb(st, "CONTROL");
    bool onSchema = !st.indexName.empty();
    if (onSchema && d.key(st.indexName) != d.key("dbo")) notFound("Cannot find the schema", st.indexName);
    const std::set<std::string>& known = onSchema ? kSchemaPermissions : kDatabasePermissions;
    for (auto& p : st.words)
        if (!known.count(p)) raise(102, 15, 1, "Incorrect syntax near '" + p + "'.");
    std::vector<DatabaseUser*> to;
    for (auto& n : st.objs) {
        auto it = d.users.find(foldCase(n.name));
        if (it == d.users.end()) notFound("Cannot find the user", n.name);
        to.push_back(&it->second);
    }
    for (DatabaseUser* u : to)
        for (auto& p : st.words) {
            auto& set = onSchema ? u->schemaGranted : u->granted;
            if (st.flag)
                set.insert(p);
            else
                set.erase(p);
        }
    setMeta(d, "users", usersText(d));
    done(false, 0);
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
