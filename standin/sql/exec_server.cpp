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
    if (offline != d->offline || readOnly != d->readOnly) {
        // the change needs the database to itself (a session in it, this one too, holds it); SQL
        // Server would end the others WITH ROLLBACK IMMEDIATE, which the stand-in does not do to a
        // client, so it refuses
        for (SessionImpl* other : engine.sessions_)
            if (engine.sameDbName(other->db, d->name))
                twoErrors(5061, 16, 1,
                          "ALTER DATABASE failed because a lock could not be placed on database '" + d->name +
                              "'. Try again later.",
                          5069, 16, 1, "ALTER DATABASE statement failed.", st);
    }
    d->offline = offline;
    d->readOnly = readOnly;
    setMeta(*d, "offline", offline ? "1" : "0");
    setMeta(*d, "read_only", readOnly ? "1" : "0");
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
