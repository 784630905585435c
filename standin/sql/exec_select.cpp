// FROM items (tables, views, catalog views), joins built row by row, and SELECT.
#include "exec_internal.h"

namespace standin::sql::exec {

std::unique_ptr<Src> Exec::openSource(const TableRef& ref) {
    auto src = std::make_unique<Src>();
    src->name = ref.name.name;
    src->alias = ref.alias;
    const ObjName& n = ref.name;
    if (systemView(n, *src)) return src;
    Database* d = nullptr;
    if (Table* t = findTable(n, &d)) {
        requireObjectRight(*d, t->name, "SELECT");
        lockDb(*d, false);
        src->table = t;
        src->caseSensitive = t->caseSensitive;
        for (auto& c : t->cols) src->cols.push_back(Column{c.name, c.type});
        src->rows.reserve(t->rows.size());
        for (auto& [id, row] : t->rows) src->rows.push_back(&row);
        return src;
    }
    if (Module* m = findModule(n, &d); m && m->view) {
        requireObjectRight(*d, m->name, "SELECT");
        if (viewDepth > 16)
            raise(217, 16, 1,
                  "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
        ++viewDepth;
        std::string saved = session.db;
        Result r;
        try {
            if (!replayDb) session.db = d->name;
            r = runSelect(*m->view, nullptr, nullptr, false);
        } catch (...) {
            session.db = saved;
            --viewDepth;
            throw;
        }
        session.db = saved;
        --viewDepth;
        src->cols = r.cols;
        src->caseSensitive = d->caseSensitive;
        for (size_t k = 0; k < m->viewCols.size() && k < src->cols.size(); ++k) src->cols[k].name = m->viewCols[k];
        src->owned = std::move(r.rows);
        for (auto& row : src->owned) src->rows.push_back(&row);
        return src;
    }
    raise(208, 16, 1, "Invalid object name '" + display(n) + "'.", Abort::Batch);
}

void Exec::addRow(Src& src, std::vector<Value> row) { src.owned.push_back(std::move(row)); }

Value Exec::str(const std::string& v) { return Value::string(v); }

Value Exec::num(int64_t v) { return Value::integer(v); }

void Exec::masterFiles(Src& src, Database* only) {
    auto col = [&](const std::string& cn, TypeInfo t) { src.cols.push_back(Column{cn, t}); };
    if (!only) col("database_id", typeOf(Type::Int, 0, 0, 0, false));
    col("file_id", typeOf(Type::Int, 0, 0, 0, false));
    col("type", typeOf(Type::TinyInt, 0, 0, 0, false));
    col("type_desc", typeOf(Type::NVarChar, 60));
    col("data_space_id", typeOf(Type::Int, 0, 0, 0, false));
    col("name", sysname());
    col("physical_name", typeOf(Type::NVarChar, 260, 0, 0, false));
    col("state", typeOf(Type::TinyInt));
    col("state_desc", typeOf(Type::NVarChar, 60));
    col("size", typeOf(Type::Int, 0, 0, 0, false));
    col("max_size", typeOf(Type::Int, 0, 0, 0, false));
    col("growth", typeOf(Type::Int, 0, 0, 0, false));
    col("is_read_only", typeOf(Type::Bit, 0, 0, 0, false));
    col("is_percent_growth", typeOf(Type::Bit, 0, 0, 0, false));
    std::vector<Database*> list;
    if (only)
        list.push_back(only);
    else
        for (auto& [k, db] : engine.dbs_) list.push_back(db.get());
    std::sort(list.begin(), list.end(), [](Database* a, Database* b) { return a->id < b->id; });
    // sys.master_files shows its rows to logins that may create databases, as SQL Server does
    if (!only && session.role == ServerRole::Public) list.clear();
    for (Database* db : list) {
        // --no-master-files hides master's files here as in sp_helpfile
        if (engine.hideMasterFiles_ && db->id == 1) continue;
        std::vector<FileInfo> files = db->files;
        std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return a.fileid < b.fileid; });
        for (auto& f : files) {
            // sizes in 8 KB pages; max_size -1: unlimited; growth: pages, or percent
            Row r;
            if (!only) r.push_back(num(db->id));
            r.insert(r.end(),
                     {num(f.fileid), num(f.log ? 1 : 0), str(f.log ? "LOG" : "ROWS"), num(f.log ? 0 : 1), str(f.name),
                      str(f.filename), num(0), str("ONLINE"), num(f.sizeKB / 8), num(f.maxKB < 0 ? -1 : f.maxKB / 8),
                      num(f.growthPercent ? f.growth : f.growth / 8), num(0), num(f.growthPercent ? 1 : 0)});
            addRow(src, std::move(r));
        }
    }
}

namespace {

// One catalog view being opened: the database it is read in, its name (as the database's
// collation keys it) and the FROM item it fills.
struct ViewCall {
    Exec& x;
    Database* d;
    const std::string& name;
    bool old;  // the old form (dbo.sysobjects) rather than the sys. or INFORMATION_SCHEMA one
    Src& src;

    void col(const std::string& cn, TypeInfo t) const { src.cols.push_back(Column{cn, t}); }
    void add(Row r) const { x.addRow(src, std::move(r)); }
    // The three columns that name a table in the INFORMATION_SCHEMA views.
    void tableNameColumns() const {
        col("TABLE_CATALOG", sysname(true));
        col("TABLE_SCHEMA", sysname(true));
        col("TABLE_NAME", sysname());
    }
};

// Fills the view's columns and rows; false when there is no such view here after all.
using ViewHandler = bool (*)(const ViewCall&);

Value str(const std::string& v) { return Exec::str(v); }
Value num(int64_t v) { return Exec::num(v); }

// A creation time text "YYYY-MM-DD hh:mm:ss" as a datetime value.
Value dateOf(const std::string& text) {
    DateTimeValue dt;
    sscanf(text.c_str(), "%d-%d-%d", &dt.year, &dt.month, &dt.day);
    int h = 0, mi = 0, se = 0;
    if (text.size() > 11) sscanf(text.c_str() + 11, "%d:%d:%d", &h, &mi, &se);
    dt.nanos = ((h * 60LL + mi) * 60 + se) * 1000000000LL;
    return Value::datetime(dt);
}

// dbo.sysdatabases and sys.databases.
bool databasesView(const ViewCall& v) {
    bool old = v.old;
    EngineImpl& engine = v.x.engine;
    v.col("name", sysname(true));
    v.col(old ? "dbid" : "database_id", typeOf(old ? Type::SmallInt : Type::Int, 0, 0, 0, false));
    v.col(old ? "crdate" : "create_date", typeOf(Type::DateTime, 0, 0, 0, false));
    if (old) {
        v.col("filename", typeOf(Type::NVarChar, 260));
    } else {
        v.col("collation_name", sysname(true));
        v.col("state", typeOf(Type::TinyInt));
        v.col("state_desc", typeOf(Type::NVarChar, 60));
        v.col("user_access_desc", typeOf(Type::NVarChar, 60));
        v.col("is_read_only", typeOf(Type::Bit));
        v.col("source_database_id", typeOf(Type::Int));
    }
    std::vector<Database*> list;
    // SQL Database lists master and the current database only, outside master
    bool justTwo = engine.edition_ == Edition::SqlDatabase && v.d->id != 1;
    for (auto& [k, db] : engine.dbs_)
        if (!justTwo || db->id == 1 || db.get() == v.d) list.push_back(db.get());
    std::sort(list.begin(), list.end(), [](Database* a, Database* b) { return a->id < b->id; });
    for (Database* db : list) {
        Row r{str(db->name), num(db->id), dateOf(db->created)};
        std::string file;
        for (auto& f : db->files)
            if (!f.log) {
                file = f.filename;
                break;
            }
        if (old) {
            r.push_back(str(file));
        } else {
            r.insert(r.end(), {str(CollationById(engine.collationOf(db)).name), num(db->offline ? 6 : 0),
                               str(db->offline ? "OFFLINE" : "ONLINE"), str(db->userAccess), num(db->readOnly ? 1 : 0),
                               db->sourceId ? num(db->sourceId) : Value::null()});
        }
        v.add(r);
    }
    return true;
}

// sys.master_files (not in SQL Database) and sys.database_files.
bool filesView(const ViewCall& v) {
    bool all = v.name == "master_files";
    if (all && v.x.engine.edition_ == Edition::SqlDatabase) return false;
    v.x.masterFiles(v.src, all ? nullptr : v.d);
    return true;
}

// An entry of sys.objects.
struct Obj {
    std::string name, type;
    int64_t id, parent;
    std::string created;
};

// The objects of a database in the order of their ids: tables, their constraints, and modules.
std::vector<Obj> objectsOf(Database* d) {
    std::vector<Obj> list;
    for (auto& [k, t] : d->tables) {
        list.push_back({t->name, "U", t->objectId, 0, t->created});
        for (auto& key : t->keys)
            if (key.kind != KeyDef::Index)
                list.push_back(
                    {key.name, key.kind == KeyDef::Primary ? "PK" : "UQ", key.objectId, t->objectId, t->created});
        for (auto& fk : t->fks) list.push_back({fk.name, "F", fk.objectId, t->objectId, t->created});
        for (auto& c : t->checks) list.push_back({c.name, "C", c.objectId, t->objectId, t->created});
        for (auto& c : t->cols)
            if (c.def) list.push_back({c.defName, "D", c.defId, t->objectId, t->created});
    }
    for (auto& [k, m] : d->modules) {
        int64_t parent = 0;
        if (!m->parentTable.empty()) {
            auto it = d->tables.find(m->parentTable);
            if (it != d->tables.end()) parent = it->second->objectId;
        }
        list.push_back({m->name, Exec::moduleType(*m), m->objectId, parent, d->created});
    }
    std::sort(list.begin(), list.end(), [](const Obj& a, const Obj& b) { return a.id < b.id; });
    return list;
}

const char* typeDesc(const std::string& t) {
    if (t == "U") return "USER_TABLE";
    if (t == "V") return "VIEW";
    if (t == "P") return "SQL_STORED_PROCEDURE";
    if (t == "TR") return "SQL_TRIGGER";
    if (t == "FN") return "SQL_SCALAR_FUNCTION";
    if (t == "PK") return "PRIMARY_KEY_CONSTRAINT";
    if (t == "UQ") return "UNIQUE_CONSTRAINT";
    if (t == "F") return "FOREIGN_KEY_CONSTRAINT";
    if (t == "C") return "CHECK_CONSTRAINT";
    return "DEFAULT_CONSTRAINT";
}

// sys.objects and the views that show some of its rows (sys.tables, sys.views, ...).
bool objectsView(const ViewCall& v) {
    const std::string& name = v.name;
    v.col("name", sysname());
    v.col("object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("principal_id", typeOf(Type::Int));
    v.col("schema_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("parent_object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("type", typeOf(Type::Char, 2, 0, 0, true));
    v.col("type_desc", typeOf(Type::NVarChar, 60, 0, 0, true));
    v.col("create_date", typeOf(Type::DateTime, 0, 0, 0, false));
    v.col("is_ms_shipped", typeOf(Type::Bit, 0, 0, 0, false));
    for (auto& o : objectsOf(v.d)) {
        bool keep =
            name == "objects" || (name == "tables" && o.type == "U") || (name == "views" && o.type == "V") ||
            (name == "procedures" && o.type == "P") || (name == "foreign_keys" && o.type == "F") ||
            (name == "check_constraints" && o.type == "C") || (name == "default_constraints" && o.type == "D") ||
            (name == "key_constraints" && (o.type == "PK" || o.type == "UQ")) || (name == "triggers" && o.type == "TR");
        if (!keep) continue;
        std::string ty = o.type.size() == 1 ? o.type + " " : o.type;
        v.add(Row{str(o.name), num(o.id), Value::null(), num(1), num(o.parent), str(ty), str(typeDesc(o.type)),
                  dateOf(o.created), num(0)});
    }
    return true;
}

// dbo.sysobjects.
bool sysobjectsView(const ViewCall& v) {
    v.col("name", sysname());
    v.col("id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("xtype", typeOf(Type::Char, 2, 0, 0, false));
    v.col("type", typeOf(Type::Char, 2, 0, 0, true));
    v.col("uid", typeOf(Type::SmallInt));
    v.col("parent_obj", typeOf(Type::Int, 0, 0, 0, false));
    v.col("crdate", typeOf(Type::DateTime, 0, 0, 0, false));
    for (auto& o : objectsOf(v.d)) {
        std::string ty = o.type.size() == 1 ? o.type + " " : o.type;
        std::string oldType = o.type == "PK" || o.type == "UQ" ? "K " : ty;
        v.add(Row{str(o.name), num(o.id), str(ty), str(oldType), num(1), num(o.parent), dateOf(o.created)});
    }
    return true;
}

// sys.dm_exec_connections: one row per client session; every client comes over TCP with a SQL login.
bool connectionsView(const ViewCall& v) {
    v.col("session_id", typeOf(Type::Int));
    v.col("net_transport", typeOf(Type::NVarChar, 40, 0, 0, false));
    v.col("protocol_type", typeOf(Type::NVarChar, 40));
    v.col("encrypt_option", typeOf(Type::NVarChar, 40, 0, 0, false));
    v.col("auth_scheme", typeOf(Type::NVarChar, 40, 0, 0, false));
    v.col("client_net_address", typeOf(Type::VarChar, 48));
    std::vector<SessionImpl*> list(v.x.engine.sessions_.begin(), v.x.engine.sessions_.end());
    std::sort(list.begin(), list.end(), [](SessionImpl* a, SessionImpl* b) { return a->spid < b->spid; });
    for (SessionImpl* s : list)
        v.add(Row{num(s->spid), str("TCP"), str("TSQL"), str(s->encrypted() ? "TRUE" : "FALSE"), str("SQL"),
                  str("127.0.0.1")});
    return true;
}

bool schemasView(const ViewCall& v) {
    v.col("name", sysname());
    v.col("schema_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("principal_id", typeOf(Type::Int));
    v.add(Row{str("dbo"), num(1), num(1)});
    v.add(Row{str("sys"), num(4), num(4)});
    return true;
}

bool columnsView(const ViewCall& v) {
    v.col("object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("name", sysname(true));
    v.col("column_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("max_length", typeOf(Type::SmallInt, 0, 0, 0, false));
    v.col("precision", typeOf(Type::TinyInt, 0, 0, 0, false));
    v.col("scale", typeOf(Type::TinyInt, 0, 0, 0, false));
    v.col("is_nullable", typeOf(Type::Bit));
    v.col("is_identity", typeOf(Type::Bit, 0, 0, 0, false));
    for (auto& [k, t] : v.d->tables)
        for (size_t c = 0; c < t->cols.size(); ++c) {
            const TypeInfo& ty = t->cols[c].type;
            int64_t len = isString(ty.type) ? (ty.length < 0 ? -1 : ty.length * (isUnicode(ty.type) ? 2 : 1)) : 8;
            v.add(Row{num(t->objectId), str(t->cols[c].name), num(static_cast<int64_t>(c) + 1), num(len),
                      num(ty.precision), num(ty.scale), num(ty.nullable), num(ty.identity)});
        }
    return true;
}

bool indexesView(const ViewCall& v) {
    v.col("object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("name", sysname(true));
    v.col("index_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("type_desc", typeOf(Type::NVarChar, 60));
    v.col("is_unique", typeOf(Type::Bit));
    v.col("is_primary_key", typeOf(Type::Bit));
    v.col("is_unique_constraint", typeOf(Type::Bit));
    for (auto& [k, t] : v.d->tables) {
        int next = 2;
        for (auto& key : t->keys) {
            int id = key.clustered ? 1 : next++;
            v.add(Row{num(t->objectId), str(key.name), num(id), str(key.clustered ? "CLUSTERED" : "NONCLUSTERED"),
                      num(key.unique), num(key.kind == KeyDef::Primary), num(key.kind == KeyDef::UniqueConstraint)});
        }
    }
    return true;
}

// sys.types: the system data types (the stand-in has no CREATE TYPE, so there are no others),
// with SQL Server's ids, sizes and precisions.
bool typesView(const ViewCall& v) {
    struct SystemType {
        const char* name;
        int system, user, maxLength, precision, scale;
        bool text, nullable;
    };
    static const SystemType kTypes[] = {
        {"image", 34, 34, 16, 0, 0, false, true},
        {"text", 35, 35, 16, 0, 0, true, true},
        {"uniqueidentifier", 36, 36, 16, 0, 0, false, true},
        {"date", 40, 40, 3, 10, 0, false, true},
        {"time", 41, 41, 5, 16, 7, false, true},
        {"datetime2", 42, 42, 8, 27, 7, false, true},
        {"datetimeoffset", 43, 43, 10, 34, 7, false, true},
        {"tinyint", 48, 48, 1, 3, 0, false, true},
        {"smallint", 52, 52, 2, 5, 0, false, true},
        {"int", 56, 56, 4, 10, 0, false, true},
        {"smalldatetime", 58, 58, 4, 16, 0, false, true},
        {"real", 59, 59, 4, 24, 0, false, true},
        {"money", 60, 60, 8, 19, 4, false, true},
        {"datetime", 61, 61, 8, 23, 3, false, true},
        {"float", 62, 62, 8, 53, 0, false, true},
        {"sql_variant", 98, 98, 8016, 0, 0, false, true},
        {"ntext", 99, 99, 16, 0, 0, true, true},
        {"bit", 104, 104, 1, 1, 0, false, true},
        {"decimal", 106, 106, 17, 38, 38, false, true},
        {"numeric", 108, 108, 17, 38, 38, false, true},
        {"smallmoney", 122, 122, 4, 10, 4, false, true},
        {"bigint", 127, 127, 8, 19, 0, false, true},
        {"varbinary", 165, 165, 8000, 0, 0, false, true},
        {"varchar", 167, 167, 8000, 0, 0, true, true},
        {"binary", 173, 173, 8000, 0, 0, false, true},
        {"char", 175, 175, 8000, 0, 0, true, true},
        {"timestamp", 189, 189, 8, 0, 0, false, false},
        {"nvarchar", 231, 231, 8000, 0, 0, true, true},
        {"nchar", 239, 239, 8000, 0, 0, true, true},
        {"xml", 241, 241, -1, 0, 0, false, true},
        {"sysname", 231, 256, 256, 0, 0, true, false},
    };
    v.col("name", sysname());
    v.col("system_type_id", typeOf(Type::TinyInt, 0, 0, 0, false));
    v.col("user_type_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("schema_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("principal_id", typeOf(Type::Int));
    v.col("max_length", typeOf(Type::SmallInt, 0, 0, 0, false));
    v.col("precision", typeOf(Type::TinyInt, 0, 0, 0, false));
    v.col("scale", typeOf(Type::TinyInt, 0, 0, 0, false));
    v.col("collation_name", sysname(true));
    v.col("is_nullable", typeOf(Type::Bit));
    v.col("is_user_defined", typeOf(Type::Bit, 0, 0, 0, false));
    v.col("is_assembly_type", typeOf(Type::Bit, 0, 0, 0, false));
    v.col("default_object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("rule_object_id", typeOf(Type::Int, 0, 0, 0, false));
    v.col("is_table_type", typeOf(Type::Bit, 0, 0, 0, false));
    // the character types carry the database's collation
    Value collation = str(CollationById(v.x.engine.collationOf(v.d)).name);
    for (const SystemType& t : kTypes)
        v.add(Row{str(t.name), num(t.system), num(t.user), num(4), Value::null(), num(t.maxLength), num(t.precision),
                  num(t.scale), t.text ? collation : Value::null(), num(t.nullable), num(0), num(0), num(0), num(0),
                  num(0)});
    return true;
}

// INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.VIEWS.
bool infoTablesView(const ViewCall& v) {
    Database* d = v.d;
    v.tableNameColumns();
    v.col("TABLE_TYPE", typeOf(Type::VarChar, 10));
    if (v.name == d->key("TABLES"))
        for (auto& [k, t] : d->tables) v.add(Row{str(d->name), str("dbo"), str(t->name), str("BASE TABLE")});
    for (auto& [k, m] : d->modules)
        if (m->kind == "VIEW") v.add(Row{str(d->name), str("dbo"), str(m->name), str("VIEW")});
    return true;
}

bool infoColumnsView(const ViewCall& v) {
    Database* d = v.d;
    v.tableNameColumns();
    v.col("COLUMN_NAME", sysname(true));
    v.col("ORDINAL_POSITION", typeOf(Type::Int));
    v.col("IS_NULLABLE", typeOf(Type::VarChar, 3));
    v.col("DATA_TYPE", typeOf(Type::NVarChar, 128));
    v.col("CHARACTER_MAXIMUM_LENGTH", typeOf(Type::Int));
    v.col("NUMERIC_PRECISION", typeOf(Type::TinyInt));
    v.col("NUMERIC_SCALE", typeOf(Type::Int));
    for (auto& [k, t] : d->tables)
        for (size_t c = 0; c < t->cols.size(); ++c) {
            const TypeInfo& ty = t->cols[c].type;
            v.add(Row{str(d->name), str("dbo"), str(t->name), str(t->cols[c].name), num(static_cast<int64_t>(c) + 1),
                      str(ty.nullable ? "YES" : "NO"), str(typeName(ty)),
                      isString(ty.type) ? num(ty.length) : Value::null(),
                      isExactNumeric(ty.type) ? num(ty.precision) : Value::null(),
                      isExactNumeric(ty.type) ? num(ty.scale) : Value::null()});
        }
    return true;
}

// Where a catalog view lives: sys., the old names under dbo (or no schema), INFORMATION_SCHEMA.
enum class ViewSchema { Sys, Old, Info };

// The catalog views by schema and name as SQL Server spells them (sys. ones in lower case,
// INFORMATION_SCHEMA ones in capitals); built once.
const std::map<std::pair<ViewSchema, std::string>, ViewHandler>& catalogViews() {
    static const std::map<std::pair<ViewSchema, std::string>, ViewHandler> table = {
        {{ViewSchema::Old, "sysdatabases"}, databasesView},
        {{ViewSchema::Sys, "databases"}, databasesView},
        {{ViewSchema::Sys, "master_files"}, filesView},
        {{ViewSchema::Sys, "database_files"}, filesView},
        {{ViewSchema::Sys, "objects"}, objectsView},
        {{ViewSchema::Sys, "tables"}, objectsView},
        {{ViewSchema::Sys, "views"}, objectsView},
        {{ViewSchema::Sys, "procedures"}, objectsView},
        {{ViewSchema::Sys, "foreign_keys"}, objectsView},
        {{ViewSchema::Sys, "check_constraints"}, objectsView},
        {{ViewSchema::Sys, "default_constraints"}, objectsView},
        {{ViewSchema::Sys, "key_constraints"}, objectsView},
        {{ViewSchema::Sys, "triggers"}, objectsView},
        {{ViewSchema::Old, "sysobjects"}, sysobjectsView},
        {{ViewSchema::Sys, "dm_exec_connections"}, connectionsView},
        {{ViewSchema::Sys, "schemas"}, schemasView},
        {{ViewSchema::Sys, "columns"}, columnsView},
        {{ViewSchema::Sys, "indexes"}, indexesView},
        {{ViewSchema::Sys, "types"}, typesView},
        {{ViewSchema::Info, "TABLES"}, infoTablesView},
        {{ViewSchema::Info, "VIEWS"}, infoTablesView},
        {{ViewSchema::Info, "COLUMNS"}, infoColumnsView},
    };
    return table;
}

}  // namespace

bool Exec::systemView(const ObjName& n, Src& src) {
    Database* d = n.db.empty() ? &cur() : engine.findDb(n.db);
    if (!d) return false;
    // under a collation that compares with case the catalog's names must be written as they are
    std::string schema = d->key(n.schema), name = d->key(n.name);
    bool sys = schema == "sys";
    bool info = schema == d->key("INFORMATION_SCHEMA");
    bool old = schema.empty() || schema == "dbo";
    if (!sys && !info && !old) return false;
    checkDatabaseReference(n, d);
    src.caseSensitive = d->caseSensitive;
    // a key folded by the database's collation finds the capitals of INFORMATION_SCHEMA's names
    ViewSchema where = sys ? ViewSchema::Sys : info ? ViewSchema::Info : ViewSchema::Old;
    std::string spelt = info && !d->caseSensitive ? upperAscii(name) : name;
    auto it = catalogViews().find({where, spelt});
    if (it == catalogViews().end() || !it->second(ViewCall{*this, d, name, old, src})) return false;
    for (auto& r : src.owned) src.rows.push_back(&r);
    return true;
}

Result Exec::runSelect(Select& sel, const Scope* parent, const Frame* outer, bool metaOnly) {
    // What this query keeps is given back when it returns: its caller holds the result.
    struct Release {
        size_t& held;
        size_t mark;
        ~Release() { held = mark; }
    } release{held, held};
    std::vector<std::unique_ptr<Src>> srcs;
    Scope sc;
    sc.parent = parent;
    if (sel.hasFrom) {
        srcs.push_back(openSource(sel.from));
        for (auto& j : sel.joins) srcs.push_back(openSource(j.ref));
    }
    for (auto& src : srcs) {
        sc.srcs.push_back(src.get());
        sc.offsets.push_back(sc.width);
        sc.width += static_cast<int>(src->cols.size());
    }
    // outer joins make the columns of the optional side nullable
    for (size_t k = 0; k < sel.joins.size(); ++k) {
        auto kind = sel.joins[k].kind;
        if (kind == JoinClause::Left)
            for (auto& c : srcs[k + 1]->cols) c.type.nullable = true;
        if (kind == JoinClause::Right)
            for (size_t p = 0; p <= k; ++p)
                for (auto& c : srcs[p]->cols) c.type.nullable = true;
    }
    // the select list, with * expanded
    struct OutItem {
        Expr* e;
        ExprPtr owned;
        std::string name;
        std::string alias;
    };
    std::vector<OutItem> items;
    for (auto& it : sel.items) {
        if (it.star) {
            if (srcs.empty()) raise(263, 16, 1, "Must specify table to select from.", Abort::Batch);
            bool any = false;
            for (size_t k = 0; k < srcs.size(); ++k) {
                Src& src = *srcs[k];
                if (!it.starQualifier.empty() &&
                    !cur().same(src.alias.empty() ? src.name : src.alias, it.starQualifier))
                    continue;
                any = true;
                for (size_t c = 0; c < src.cols.size(); ++c) {
                    auto e = std::make_shared<Expr>();
                    e->kind = Expr::Column;
                    e->name = src.cols[c].name;
                    e->slot = sc.offsets[k] + static_cast<int>(c);
                    e->lit.t = src.cols[c].type;
                    items.push_back({e.get(), e, src.cols[c].name, ""});
                }
            }
            if (!any)
                raise(4104, 16, 1, "The multi-part identifier \"" + it.starQualifier + "\" could not be bound.",
                      Abort::Batch);
            continue;
        }
        bind(it.e.get(), &sc);
        std::string name = !it.alias.empty() ? it.alias : it.e->kind == Expr::Column ? it.e->name : "";
        items.push_back({it.e.get(), nullptr, name, it.alias});
    }
    for (size_t k = 0; k < sel.joins.size(); ++k) bind(sel.joins[k].on.get(), &sc);
    bind(sel.where.get(), &sc);
    for (auto& g : sel.groupBy) bind(g.get(), &sc);
    // ORDER BY: a position, a select-list name, or an expression over the FROM items
    std::vector<int> orderOut(sel.order.size(), -1);
    for (size_t k = 0; k < sel.order.size(); ++k) {
        Expr* o = sel.order[k].e.get();
        if (o->kind == Expr::Literal && o->lit.v.kind == Value::Kind::Int) {
            int64_t pos = o->lit.v.i;
            if (pos < 1 || pos > static_cast<int64_t>(items.size()))
                raise(108, 15, 1,
                      "The ORDER BY position number " + std::to_string(pos) +
                          " is out of range of the number of items in the select list.",
                      Abort::Batch);
            orderOut[k] = static_cast<int>(pos - 1);
            continue;
        }
        if (o->kind == Expr::Column && o->qualifier.empty()) {
            for (size_t i = 0; i < items.size(); ++i)
                if (!items[i].alias.empty() && cur().same(items[i].alias, o->name)) {
                    orderOut[k] = static_cast<int>(i);
                    break;
                }
            if (orderOut[k] >= 0) continue;
        }
        bind(o, &sc);
    }
    Result res;
    for (auto& it : items) {
        TypeInfo t = exprType(it.e, &sc);
        if (it.e->kind != Expr::Column) t.identity = false;
        res.cols.push_back(Column{it.name, t});
    }
    if (metaOnly) return res;

    // rows of the FROM clause (joined), then WHERE
    std::vector<Row> joined;
    std::vector<const Row*> rows;
    static const Row empty;
    if (srcs.empty())
        rows.push_back(&empty);
    else if (srcs.size() == 1) {
        rows = srcs[0]->rows;
    } else {
        joinRows(sel, srcs, sc, outer, joined);
        for (auto& r : joined) rows.push_back(&r);
    }
    if (sel.where && srcs.size() <= 1) {
        if (isConstant(sel.where.get())) {
            Frame f{nullptr, outer, nullptr, &sc};
            if (truth(sel.where.get(), f) != 1) rows.clear();
        } else {
            std::vector<const Row*> kept;
            for (const Row* r : rows) {
                tick();
                Frame f{r, outer, nullptr, &sc};
                if (truth(sel.where.get(), f) == 1) kept.push_back(r);
            }
            rows.swap(kept);
        }
    }

    if (srcs.size() == 1 && srcs[0]->table && sel.order.empty()) clusteredOrder(*srcs[0]->table, rows);

    struct OutRow {
        Row vals, keys;
    };
    std::vector<OutRow> outRows;
    auto produce = [&](const Frame& f) {
        tick();
        OutRow o;
        o.vals.reserve(items.size());
        for (size_t k = 0; k < items.size(); ++k) {
            Typed v = eval(items[k].e, f);
            if (!v.v.isNull() && v.v.kind != kindOf(res.cols[k].type.type))
                v.v = convert(v.v, v.t, res.cols[k].type, session.conv);
            o.vals.push_back(std::move(v.v));
        }
        for (size_t k = 0; k < sel.order.size(); ++k)
            o.keys.push_back(orderOut[k] >= 0 ? o.vals[orderOut[k]] : eval(sel.order[k].e.get(), f).v);
        hold(o.vals);
        if (!o.keys.empty()) hold(o.keys);
        outRows.push_back(std::move(o));
    };
    bool grouped = !sel.groupBy.empty();
    for (auto& it : items) grouped = grouped || hasAggregate(it.e);
    if (grouped) {
        // every column outside an aggregate must be one the rows are grouped by
        std::set<int> groupSlots;
        for (auto& g : sel.groupBy)
            if (g->kind == Expr::Column && g->depth == 0) groupSlots.insert(g->slot);
        std::function<const Expr*(const Expr*)> loose = [&](const Expr* x) -> const Expr* {
            if (!x) return nullptr;
            if (x->kind == Expr::Func && isAggregate(x->name)) return nullptr;
            for (auto& g : sel.groupBy)
                if (g.get() == x) return nullptr;
            if (x->kind == Expr::Column) return x->depth == 0 && !groupSlots.count(x->slot) ? x : nullptr;
            for (auto& a : x->args)
                if (const Expr* c = loose(a.get())) return c;
            return nullptr;
        };
        auto complain = [&](const Expr* c, const char* clause) {
            std::string label = c->qualifier.empty() ? std::string() : c->qualifier + ".";
            for (size_t k = 0; k < srcs.size() && label.empty(); ++k)
                if (c->slot >= sc.offsets[k] && c->slot < sc.offsets[k] + static_cast<int>(srcs[k]->cols.size()))
                    label = (srcs[k]->alias.empty() ? srcs[k]->name : srcs[k]->alias) + ".";
            raise(8120, 16, 1,
                  "Column '" + label + c->name + "' is invalid in the " + clause +
                      " because it is not contained in either an aggregate function or the GROUP BY clause.",
                  Abort::Batch);
        };
        for (auto& it : items)
            if (const Expr* c = loose(it.e)) complain(c, "select list");
        for (size_t k = 0; k < sel.order.size(); ++k)
            if (orderOut[k] < 0)
                if (const Expr* c = loose(sel.order[k].e.get())) complain(c, "ORDER BY clause");
    }
    if (grouped) {
        std::vector<std::vector<const Row*>> groups;
        if (sel.groupBy.empty())
            groups.emplace_back(rows);
        else {
            std::unordered_map<std::string, size_t> index;
            for (const Row* r : rows) {
                Frame f{r, outer, nullptr, &sc};
                std::string key;
                for (auto& g : sel.groupBy) {
                    Typed v = eval(g.get(), f);
                    appendKey(key, v.v, comparisonCollation(v.t, v.t, session.conv.collation));
                }
                auto it = index.find(key);
                if (it == index.end()) {
                    index.emplace(key, groups.size());
                    groups.push_back({r});
                } else
                    groups[it->second].push_back(r);
            }
        }
        for (auto& g : groups) {
            Frame f{g.empty() ? nullptr : g[0], outer, &g, &sc};
            produce(f);
        }
    } else {
        outRows.reserve(rows.size());
        for (const Row* r : rows) {
            Frame f{r, outer, nullptr, &sc};
            produce(f);
        }
    }
    // strings sort by their column's collation, else the current database's
    auto collationOfItem = [&](size_t k) {
        return comparisonCollation(res.cols[k].type, res.cols[k].type, session.conv.collation);
    };
    if (!sel.order.empty()) {
        std::vector<uint8_t> orderCollation(sel.order.size(), session.conv.collation);
        for (size_t k = 0; k < sel.order.size(); ++k) {
            const Expr* oe = sel.order[k].e.get();
            if (orderOut[k] >= 0)
                orderCollation[k] = collationOfItem(size_t(orderOut[k]));
            else if (oe->kind == Expr::Column)
                orderCollation[k] = comparisonCollation(oe->lit.t, oe->lit.t, session.conv.collation);
        }
        std::stable_sort(outRows.begin(), outRows.end(), [&](const OutRow& a, const OutRow& b) {
            for (size_t k = 0; k < sel.order.size(); ++k) {
                int c = compareForSort(a.keys[k], b.keys[k], orderCollation[k]);
                if (c != 0) return sel.order[k].desc ? c > 0 : c < 0;
            }
            return false;
        });
    }
    if (sel.distinct) {
        std::unordered_set<std::string> seen;
        std::vector<OutRow> kept;
        std::vector<int> all(items.size());
        for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
        for (auto& o : outRows) {
            std::string key;
            for (size_t k = 0; k < items.size(); ++k) appendKey(key, o.vals[k], collationOfItem(k));
            if (seen.insert(key).second) kept.push_back(std::move(o));
        }
        outRows.swap(kept);
    }
    if (sel.top) {
        Frame f{nullptr, outer, nullptr, &sc};
        int64_t n = intArg(sel.top.get(), f);
        if (n < 0)
            raise(1060, 16, 1,
                  "The number of rows provided for a TOP or FETCH clauses row count parameter must be an integer.");
        if (static_cast<int64_t>(outRows.size()) > n) outRows.resize(static_cast<size_t>(n));
    }
    res.rows.reserve(outRows.size());
    for (auto& o : outRows) res.rows.push_back(std::move(o.vals));
    return res;
}

void Exec::joinRows(Select& sel, std::vector<std::unique_ptr<Src>>& srcs, const Scope& sc, const Frame* outer,
                    std::vector<Row>& kept) {
    Expr* where = sel.where.get();
    if (where && isConstant(where)) {
        Frame f{nullptr, outer, nullptr, &sc};
        if (truth(where, f) != 1) return;
        where = nullptr;
    }
    Row cand(static_cast<size_t>(sc.width));
    auto place = [&](size_t level, const Row* r) {
        size_t at = static_cast<size_t>(sc.offsets[level]);
        size_t width = srcs[level]->cols.size();
        for (size_t c = 0; c < width; ++c) cand[at + c] = r ? (*r)[c] : Value::null();
    };
    std::vector<std::vector<bool>> rightHit(sel.joins.size());
    for (size_t k = 0; k < sel.joins.size(); ++k)
        if (sel.joins[k].kind == JoinClause::Right) rightHit[k].assign(srcs[k + 1]->rows.size(), false);
    // cand holds the sources before `level`; adds every matching row of that source in turn.
    std::function<void(size_t)> extend = [&](size_t level) {
        tick();
        if (level == srcs.size()) {
            Frame f{&cand, outer, nullptr, &sc};
            if (!where || truth(where, f) == 1) {
                hold(cand);
                kept.push_back(cand);
            }
            return;
        }
        const JoinClause& j = sel.joins[level - 1];
        const Src& right = *srcs[level];
        bool hit = false;
        for (size_t ri = 0; ri < right.rows.size(); ++ri) {
            place(level, right.rows[ri]);
            Frame f{&cand, outer, nullptr, &sc};
            if (j.kind == JoinClause::Cross || truth(j.on.get(), f) == 1) {
                hit = true;
                if (j.kind == JoinClause::Right) rightHit[level - 1][ri] = true;
                extend(level + 1);
            }
        }
        if (!hit && j.kind == JoinClause::Left) {
            place(level, nullptr);
            extend(level + 1);
        }
    };
    for (const Row* r : srcs[0]->rows) {
        place(0, r);
        extend(1);
    }
    for (size_t k = 0; k < sel.joins.size(); ++k) {
        if (sel.joins[k].kind != JoinClause::Right) continue;
        const Src& right = *srcs[k + 1];
        for (size_t ri = 0; ri < right.rows.size(); ++ri) {
            if (rightHit[k][ri]) continue;
            for (size_t p = 0; p <= k; ++p) place(p, nullptr);
            place(k + 1, right.rows[ri]);
            extend(k + 2);
        }
    }
}

void Exec::clusteredOrder(Table& t, std::vector<const Row*>& rows) {
    const KeyDef* ck = nullptr;
    for (auto& k : t.keys)
        if (k.clustered) ck = &k;
    if (!ck || rows.size() < 2) return;
    std::stable_sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) {
        for (size_t i = 0; i < ck->cols.size(); ++i) {
            int c = compareForSort((*a)[ck->cols[i]], (*b)[ck->cols[i]], t.columnCollation(ck->cols[i]));
            if (c != 0) return (i < ck->desc.size() && ck->desc[i]) ? c > 0 : c < 0;
        }
        return false;
    });
}

}  // namespace standin::sql::exec
