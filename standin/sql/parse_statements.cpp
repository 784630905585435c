// The parser's statements and queries: the batch, DDL (CREATE/ALTER/DROP of databases, tables,
// indexes, views, procedures, functions, triggers and types), data types and constraints, DML,
// control of flow, SET and transactions, and SELECT with its FROM clause.
#include <algorithm>
#include <cstring>
#include <set>

#include "parser.h"

namespace standin::sql {
namespace parse {

std::shared_ptr<Batch> Parser::batch() {
    auto b = std::make_shared<Batch>();
    b->text = src_;
    while (true) {
        while (isOp(";")) ++p_;
        if (peek().kind == Token::End) break;
        b->stmts.push_back(statement(b->stmts.empty()));
    }
    return b;
}

std::vector<Param> Parser::declarations() {
    std::vector<Param> out;
    while (peek().kind != Token::End) {
        if (peek().kind != Token::Variable) syntaxError();
        Param prm;
        prm.name = next().text;
        acceptKw("AS");
        parameterTypes_ = true;
        prm.type = dataType();
        parameterTypes_ = false;
        if (acceptKw("OUTPUT") || acceptKw("OUT")) prm.output = true;
        out.push_back(std::move(prm));
        if (!acceptOp(",")) break;
    }
    if (peek().kind != Token::End) syntaxError();
    return out;
}

TypeInfo Parser::typeOnly() {
    TypeInfo t = dataType();
    if (peek().kind != Token::End) syntaxError();
    return t;
}

ObjName Parser::objName() {
    std::vector<std::string> parts;
    parts.push_back(name());
    while (isOp(".")) {
        ++p_;
        if (isOp(".")) {
            parts.push_back("");
            continue;
        }  // db..name
        parts.push_back(name());
    }
    if (parts.size() > 3) {
        // server.db.schema.name: linked servers are not available
        compileError(7202, 11, 2, "Could not find server '" + parts[0] + "' in sys.servers.", peek().line);
    }
    ObjName n;
    n.name = parts.back();
    if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
    if (parts.size() == 3) n.db = parts[0];
    return n;
}

// name [, name ...], each of one part.
std::vector<ObjName> Parser::nameList() {
    std::vector<ObjName> out;
    do {
        ObjName n;
        n.name = name();
        out.push_back(n);
    } while (acceptOp(","));
    return out;
}

StmtPtr Parser::make(Stmt::Kind k, const Token& first) {
    auto s = std::make_shared<Stmt>();
    s->kind = k;
    s->begin = first.pos;
    s->line = first.line;
    return s;
}

// CREATE USER name [{FOR | FROM} LOGIN login | WITHOUT LOGIN] [WITH DEFAULT_SCHEMA = schema]: a
// login without a name of its own is the user's.
StmtPtr Parser::createUser(const Token& startTok) {
    auto s = make(Stmt::CreateUser, startTok);
    s->obj.name = name();
    s->word = s->obj.name;
    if (acceptKw("FOR") || acceptKw("FROM")) {
        expectKw("LOGIN");
        s->word = name();
    } else if (acceptKw("WITHOUT")) {
        expectKw("LOGIN");
        s->word.clear();
    }
    if (acceptKw("WITH")) {
        expectKw("DEFAULT_SCHEMA");
        expectOp("=");
        name();
    }
    return s;
}

// GRANT | REVOKE permission [, ...] [ON SCHEMA::name] {TO | FROM} principal [, ...]: the
// permissions of a database or of its schema, given to its users.
StmtPtr Parser::permissionStmt() {
    const Token& startTok = next();
    auto s = make(Stmt::Permission, startTok);
    s->flag = upperAscii(startTok.text) == "GRANT";
    do {
        std::string permission = upperAscii(anyWord());
        while (peek().kind == Token::Ident && !isOp(",") && !isKw("ON") && !isKw("TO") && !isKw("FROM"))
            permission += " " + upperAscii(next().text);
        s->words.push_back(permission);
    } while (acceptOp(","));
    if (acceptKw("ON")) {
        expectKw("SCHEMA");
        expectOp("::");
        s->indexName = name();
    }
    if (!acceptKw("TO") && !(s->flag == false && acceptKw("FROM"))) syntaxError();
    s->objs = nameList();
    return s;
}

StmtPtr Parser::statement(bool first) {
    const Token& t = peek();
    if (t.kind != Token::Ident) syntaxError();
    std::string kw = upperAscii(t.text);
    StmtPtr s;
    if (kw == "USE")
        s = useStmt();
    else if (kw == "SET")
        s = setStmt();
    else if (kw == "CREATE")
        s = createStmt(first, false);
    else if (kw == "ALTER")
        s = alterStmt(first);
    else if (kw == "DROP")
        s = dropStmt();
    else if (kw == "GRANT" || kw == "REVOKE")
        s = permissionStmt();
    else if (kw == "INSERT")
        s = insertStmt();
    else if (kw == "SELECT") {
        s = make(Stmt::Select, t);
        s->select = select();
    } else if (kw == "DELETE")
        s = deleteStmt();
    else if (kw == "UPDATE")
        s = updateStmt();
    else if (kw == "EXEC" || kw == "EXECUTE")
        s = execStmt();
    else if (kw == "IF")
        s = ifStmt();
    else if (kw == "BEGIN")
        s = beginStmt();
    else if (kw == "COMMIT" || kw == "ROLLBACK") {
        s = make(kw == "COMMIT" ? Stmt::CommitTran : Stmt::RollbackTran, t);
        next();
        if (acceptKw("TRAN") || acceptKw("TRANSACTION")) {
            if (isName() && !isStatementStart()) s->word = transactionName();
        } else
            acceptKw("WORK");
    } else if (kw == "SAVE") {
        s = make(Stmt::SaveTran, t);
        next();
        if (!acceptKw("TRAN") && !acceptKw("TRANSACTION")) syntaxError();
        if (!isName() || isStatementStart()) syntaxError();
        s->word = transactionName();
    } else if (kw == "PRINT") {
        s = make(Stmt::Print, t);
        next();
        s->cond = expr();
    } else if (first && t.kind == Token::Ident && reservedWords().count(kw) == 0)
        s = execStmt(false);  // a batch that begins with a procedure's name runs it as EXEC
    else
        syntaxError();
    s->end = stmtEnd();
    return s;
}

bool Parser::isStatementStart() const {
    static const char* starts[] = {"USE",      "SET",    "CREATE", "ALTER",   "DROP", "INSERT", "SELECT",
                                   "DELETE",   "UPDATE", "EXEC",   "EXECUTE", "IF",   "BEGIN",  "COMMIT",
                                   "ROLLBACK", "PRINT",  "END",    "ELSE",    "SAVE", nullptr};
    for (int k = 0; starts[k]; ++k)
        if (isKw(starts[k])) return true;
    return false;
}

// A transaction or savepoint name: an identifier of at most 32 characters.
std::string Parser::transactionName() {
    const Token& t = next();
    if (utf16Length(t.text) > 32)
        compileError(103, 15, 4,
                     "The identifier that starts with '" + t.text.substr(0, 128) +
                         "' is too long. Maximum length is 32.",
                     t.line);
    return t.text;
}

StmtPtr Parser::useStmt() {
    auto s = make(Stmt::Use, next());
    s->obj.name = name();
    return s;
}

// ON or OFF: true for ON; anything else is a syntax error.
bool Parser::onOrOff() {
    if (acceptKw("ON")) return true;
    expectKw("OFF");
    return false;
}

StmtPtr Parser::setStmt() {
    auto s = make(Stmt::Set, next());
    if (peek().kind == Token::Variable) syntaxError();  // variables are not supported
    if (acceptKw("IDENTITY_INSERT")) {
        s->kind = Stmt::SetIdentityInsert;
        s->obj = objName();
        s->flag = onOrOff();
        return s;
    }
    if (acceptKw("TRANSACTION")) {
        expectKw("ISOLATION");
        expectKw("LEVEL");
        s->word = "TRANSACTION ISOLATION LEVEL";
        if (acceptKw("READ")) {
            if (!acceptKw("COMMITTED") && !acceptKw("UNCOMMITTED")) syntaxError();
        } else if (acceptKw("REPEATABLE"))
            expectKw("READ");
        else if (!acceptKw("SNAPSHOT") && !acceptKw("SERIALIZABLE"))
            syntaxError();
        return s;
    }
    if (peek().kind != Token::Ident) syntaxError();
    std::string opt = upperAscii(peek().text);
    // clang-format off
    static const std::set<std::string> onOff = {
        "ANSI_NULLS", "ANSI_NULL_DFLT_ON", "ANSI_NULL_DFLT_OFF", "ANSI_PADDING", "ANSI_WARNINGS",
        "ANSI_DEFAULTS", "ARITHABORT", "ARITHIGNORE", "CONCAT_NULL_YIELDS_NULL",
        "CURSOR_CLOSE_ON_COMMIT", "FMTONLY", "FORCEPLAN", "IMPLICIT_TRANSACTIONS", "NOCOUNT", "NOEXEC",
        "NUMERIC_ROUNDABORT", "PARSEONLY", "QUOTED_IDENTIFIER", "REMOTE_PROC_TRANSACTIONS",
        "SHOWPLAN_ALL", "SHOWPLAN_TEXT", "SHOWPLAN_XML", "XACT_ABORT", "NO_BROWSETABLE"};
    // clang-format on
    static const std::set<std::string> valued = {
        "TEXTSIZE",     "DATEFORMAT",        "DATEFIRST", "LANGUAGE",
        "LOCK_TIMEOUT", "DEADLOCK_PRIORITY", "ROWCOUNT",  "QUERY_GOVERNOR_COST_LIMIT"};
    if (opt == "STATISTICS") {
        next();
        std::string what = upperAscii(anyWord());
        if (what != "IO" && what != "TIME" && what != "XML" && what != "PROFILE") syntaxError();
        s->words.push_back("STATISTICS " + what);
    } else if (onOff.count(opt)) {
        next();
        s->words.push_back(opt);
        while (acceptOp(",")) {
            std::string o = upperAscii(anyWord());
            if (!onOff.count(o)) compileError(195, 15, 1, "'" + o + "' is not a recognized SET option.", peek().line);
            s->words.push_back(o);
        }
    } else if (valued.count(opt)) {
        next();
        s->word = opt;
        if (acceptOp("-")) {
            if (peek().kind != Token::Number) syntaxError();
            s->body = "-" + next().text;
        } else if (peek().kind == Token::Number || peek().kind == Token::String || peek().kind == Token::Ident ||
                   peek().kind == Token::QuotedIdent) {
            s->body = next().text;
        } else
            syntaxError();
        return s;
    } else {
        compileError(195, 15, 1, "'" + peek().text + "' is not a recognized SET option.", peek().line);
    }
    s->flag = onOrOff();
    return s;
}

// WITH (PAD_INDEX = OFF, FILLFACTOR = 90, ...) or the old WITH FILLFACTOR = 90 of an index or a
// key constraint, and WITH (DATA_COMPRESSION = PAGE, ...) of a table: only the options SQL
// Server knows, each with its values. An unknown name is 155, a value outside its domain 102.
// The options are checked, not applied.
void Parser::indexOptions(bool table) {
    if (!isKw("WITH")) return;
    struct Known {
        const char* name;
        OptionValue value;
        bool index, table;
    };
    static const Known known[] = {
        {"PAD_INDEX", OptionValue::OnOff, true, false},
        {"FILLFACTOR", OptionValue::Percent, true, false},
        {"IGNORE_DUP_KEY", OptionValue::OnOff, true, false},
        {"STATISTICS_NORECOMPUTE", OptionValue::OnOff, true, false},
        {"STATISTICS_INCREMENTAL", OptionValue::OnOff, true, false},
        {"ALLOW_ROW_LOCKS", OptionValue::OnOff, true, false},
        {"ALLOW_PAGE_LOCKS", OptionValue::OnOff, true, false},
        {"OPTIMIZE_FOR_SEQUENTIAL_KEY", OptionValue::OnOff, true, false},
        {"SORT_IN_TEMPDB", OptionValue::OnOff, true, false},
        {"DROP_EXISTING", OptionValue::OnOff, true, false},
        {"ONLINE", OptionValue::OnOff, true, false},
        {"RESUMABLE", OptionValue::OnOff, true, false},
        {"MAXDOP", OptionValue::Count, true, false},
        {"DATA_COMPRESSION", OptionValue::Compression, true, true},
        {"XML_COMPRESSION", OptionValue::OnOff, true, true},
        {"MEMORY_OPTIMIZED", OptionValue::OnOff, false, true},
        {"DURABILITY", OptionValue::Durability, false, true},
    };
    auto value = [&](OptionValue kind) {
        const Token& v = peek();
        std::string word = v.kind == Token::Ident ? upperAscii(v.text) : std::string();
        bool ok = false;
        switch (kind) {
        case OptionValue::OnOff: ok = word == "ON" || word == "OFF"; break;
        case OptionValue::Compression: ok = word == "NONE" || word == "ROW" || word == "PAGE"; break;
        case OptionValue::Durability: ok = word == "SCHEMA_ONLY" || word == "SCHEMA_AND_DATA"; break;
        case OptionValue::Percent:
        case OptionValue::Count: {
            bool digits = v.kind == Token::Number && !v.text.empty() &&
                          v.text.find_first_not_of("0123456789") == std::string::npos && v.text.size() <= 5;
            int n = digits ? std::atoi(v.text.c_str()) : -1;
            ok = digits && (kind == OptionValue::Percent ? n <= 100 : n <= 32767);
            break;
        }
        }
        if (!ok) syntaxError();
        next();
    };
    auto option = [&](bool oldForm) {
        const Token& n = peek();
        if (n.kind != Token::Ident && n.kind != Token::QuotedIdent) syntaxError();
        std::string upper = upperAscii(n.text);
        const Known* k = nullptr;
        for (const auto& o : known)
            if (upper == o.name && (table ? o.table : o.index)) k = &o;
        if (!k) compileError(155, 15, 1, "'" + n.text + "' is not a recognized " + optionContext_ + " option.", n.line);
        next();
        // the old form names ON/OFF options alone: WITH PAD_INDEX, FILLFACTOR = 90
        if (oldForm && k->value == OptionValue::OnOff && !isOp("=")) return;
        expectOp("=");
        value(k->value);
    };
    if (isOp("(", 1)) {
        next();
        next();
        while (true) {
            option(false);
            if (acceptOp(",")) continue;
            expectOp(")");
            break;
        }
    } else if (isKw("FILLFACTOR", 1) || isKw("PAD_INDEX", 1) || isKw("IGNORE_DUP_KEY", 1)) {
        next();
        do option(true);
        while (acceptOp(","));
    }
}

void Parser::onFilegroup() {
    if (isKw("ON")) {
        next();
        if (acceptKw("PRIMARY")) return;
        if (peek().kind == Token::QuotedIdent || isName())
            next();
        else
            syntaxError();
    }
}

StmtPtr Parser::createStmt(bool first, bool orAlter) {
    const Token& startTok = peek();
    next();  // CREATE or ALTER
    if (!orAlter && isKw("OR") && isKw("ALTER", 1)) {
        next();
        next();
        orAlter = true;
    }
    if (acceptKw("DATABASE")) return createDatabase(startTok);
    if (acceptKw("TABLE")) return createTable(startTok);
    if (!orAlter && acceptKw("USER")) return createUser(startTok);
    bool unique = acceptKw("UNIQUE");
    bool clustered = false;
    if (acceptKw("CLUSTERED"))
        clustered = true;
    else
        acceptKw("NONCLUSTERED");
    if (acceptKw("INDEX")) return createIndex(startTok, unique, clustered);
    if (unique || clustered) syntaxError();
    std::string kind;
    if (isKw("VIEW"))
        kind = "VIEW";
    else if (isKw("PROC") || isKw("PROCEDURE"))
        kind = "PROCEDURE";
    else if (isKw("FUNCTION"))
        kind = "FUNCTION";
    else if (isKw("TRIGGER"))
        kind = "TRIGGER";
    else
        syntaxError();
    if (!first)
        compileError(111, 15, 1, "'CREATE " + kind + "' must be the first statement in a query batch.", peek().line);
    next();
    auto s = make(kind == "VIEW" ? Stmt::CreateView : Stmt::CreateModule, startTok);
    s->word = kind;
    s->flag = orAlter;
    s->obj = objName();
    if (kind == "VIEW") {
        if (acceptOp("(")) {
            do s->cols.push_back(name());
            while (acceptOp(","));
            expectOp(")");
        }
        if (acceptKw("WITH")) {
            do anyWord();
            while (acceptOp(","));
        }
        expectKw("AS");
        s->select = select();
        if (isKw("WITH") && isKw("CHECK", 1)) {
            next();
            next();
            expectKw("OPTION");
        }
        while (acceptOp(";")) {}
        if (peek().kind != Token::End) syntaxError();
    } else {
        if (kind == "TRIGGER") {
            expectKw("ON");
            ObjName target = objName();
            s->objs.push_back(target);
        }
        // The rest of the batch is the module's body; it is kept, not run.
        while (peek().kind != Token::End) next();
    }
    s->body = src_.substr(s->begin);
    return s;
}

int64_t Parser::sizeKB() {
    if (peek().kind != Token::Number) syntaxError();
    double v = std::strtod(next().text.c_str(), nullptr);
    double mult = 1024;
    if (acceptKw("KB"))
        mult = 1;
    else if (acceptKw("MB"))
        mult = 1024;
    else if (acceptKw("GB"))
        mult = 1024.0 * 1024;
    else if (acceptKw("TB"))
        mult = 1024.0 * 1024 * 1024;
    return static_cast<int64_t>(v * mult);
}

void Parser::fileSpecs(std::vector<Stmt::DbFile>& out) {
    do {
        expectOp("(");
        Stmt::DbFile f;
        bool haveFile = false;
        while (true) {
            std::string opt = upperAscii(anyWord());
            expectOp("=");
            if (opt == "NAME") {
                if (peek().kind == Token::String)
                    f.name = next().text;
                else
                    f.name = name();
            } else if (opt == "FILENAME") {
                if (peek().kind != Token::String) syntaxError();
                f.filename = next().text;
                haveFile = true;
            } else if (opt == "SIZE")
                f.sizeKB = sizeKB();
            else if (opt == "MAXSIZE") {
                if (acceptKw("UNLIMITED"))
                    f.maxKB = -1;
                else
                    f.maxKB = sizeKB();
            } else if (opt == "FILEGROWTH") {
                if (peek().kind != Token::Number) syntaxError();
                if (isOp("%", 1)) {
                    f.growthKB = std::stoll(next().text);
                    next();
                    f.growthPercent = true;
                } else
                    f.growthKB = sizeKB();
            } else if (opt == "NEWNAME" || opt == "OFFLINE")
                syntaxError();
            else
                syntaxError();
            if (acceptOp(",")) continue;
            expectOp(")");
            break;
        }
        if (!haveFile)
            compileError(5105, 16, 2, "A file activation error occurred. The physical file name '' may be incorrect.",
                         peek().line);
        out.push_back(f);
    } while (acceptOp(","));
}

StmtPtr Parser::createDatabase(const Token& startTok) {
    auto s = make(Stmt::CreateDatabase, startTok);
    s->obj.name = name();
    if (acceptKw("ON")) {
        acceptKw("PRIMARY");
        fileSpecs(s->dataFiles);
        if (acceptKw("LOG")) {
            expectKw("ON");
            fileSpecs(s->logFiles);
        }
        if (acceptKw("AS")) {  // AS SNAPSHOT OF source
            expectKw("SNAPSHOT");
            expectKw("OF");
            ObjName source;
            source.name = name();
            s->objs.push_back(source);
        }
    }
    if (acceptKw("COLLATE")) s->word = anyWord();
    return s;
}

TypeInfo Parser::dataType() {
    std::string tn;
    if (peek().kind == Token::Ident || peek().kind == Token::QuotedIdent)
        tn = upperAscii(next().text);
    else
        syntaxError();
    if (isOp(".") && (tn == "SYS" || tn == "DBO")) {  // [sys].[int]
        next();
        tn = upperAscii(anyWord());
    }
    int line = peek().line;
    TypeInfo t;
    std::vector<std::string> args;
    if (isOp("(")) {
        next();
        while (true) {
            if (peek().kind == Token::Number)
                args.push_back(next().text);
            else if (isKw("MAX")) {
                next();
                args.push_back("MAX");
            } else
                syntaxError();
            if (acceptOp(",")) continue;
            expectOp(")");
            break;
        }
    }
    auto num = [&](size_t k) {
        if (args[k] == "MAX") compileError(102, 15, 1, "Incorrect syntax near 'max'.", line);
        return std::atoi(args[k].c_str());
    };
    auto noArgs = [&]() {
        if (!args.empty())
            compileError(2716, 16, 1,
                         "Column, parameter, or variable #1: Cannot specify a column width on data type " +
                             upperAscii(tn) + ".",
                         line);
    };
    // Types that take no size, and the length, precision and scale they always have.
    struct FixedType {
        const char* name;
        Type type;
        int length, precision, scale;
    };
    static const FixedType kFixed[] = {
        {"INT", Type::Int, 0, 0, 0},
        {"INTEGER", Type::Int, 0, 0, 0},
        {"SMALLINT", Type::SmallInt, 0, 0, 0},
        {"TINYINT", Type::TinyInt, 0, 0, 0},
        {"BIGINT", Type::BigInt, 0, 0, 0},
        {"BIT", Type::Bit, 0, 0, 0},
        {"MONEY", Type::Money, 0, 19, 4},
        {"SMALLMONEY", Type::SmallMoney, 0, 10, 4},
        {"REAL", Type::Real, 0, 0, 0},
        {"TEXT", Type::Text, -1, 0, 0},
        {"NTEXT", Type::NText, -1, 0, 0},
        {"DATETIME", Type::DateTime, 0, 0, 0},
        {"SMALLDATETIME", Type::SmallDateTime, 0, 0, 0},
        {"DATE", Type::Date, 0, 0, 0},
    };
    const FixedType* fixed = nullptr;
    for (const FixedType& k : kFixed)
        if (tn == k.name) fixed = &k;
    if (fixed) {
        noArgs();
        t.type = fixed->type;
        t.length = fixed->length;
        t.precision = fixed->precision;
        t.scale = fixed->scale;
    } else if (tn == "FLOAT") {
        t.type = Type::Float;
        if (!args.empty()) {
            int n = num(0);
            if (n < 1 || n > 53)
                compileError(2750, 16, 1,
                             "Column or parameter #1: Specified column precision " + std::to_string(n) +
                                 " is greater than the maximum precision of 53.",
                             line);
            if (n <= 24) t.type = Type::Real;
        }
    } else if (tn == "DECIMAL" || tn == "DEC" || tn == "NUMERIC") {
        t.type = tn == "NUMERIC" ? Type::Numeric : Type::Decimal;
        t.precision = args.empty() ? 18 : num(0);
        t.scale = args.size() > 1 ? num(1) : 0;
        if (args.size() > 2) compileError(102, 15, 1, "Incorrect syntax near ','.", line);
        if (t.precision < 1 || t.precision > 38)
            compileError(2750, 16, 1,
                         "Column or parameter #1: Specified column precision " + std::to_string(t.precision) +
                             " is greater than the maximum precision of 38.",
                         line);
        if (t.scale > t.precision)
            compileError(2751, 16, 1,
                         "Column or parameter #1: Specified column scale " + std::to_string(t.scale) +
                             " is greater than the specified precision of " + std::to_string(t.precision) + ".",
                         line);
    } else if (tn == "CHAR" || tn == "CHARACTER" || tn == "VARCHAR" || tn == "NCHAR" || tn == "NVARCHAR" ||
               tn == "SYSNAME") {
        bool var = tn == "VARCHAR" || tn == "NVARCHAR" || tn == "SYSNAME";
        bool uni = tn[0] == 'N' || tn == "SYSNAME";
        t.type = uni ? (var ? Type::NVarChar : Type::NChar) : (var ? Type::VarChar : Type::Char);
        if (tn == "SYSNAME") {
            noArgs();
            t.length = 128;
            t.nullable = false;
        } else if (args.empty())
            t.length = 1;
        else if (args[0] == "MAX") {
            if (!var) compileError(102, 15, 1, "Incorrect syntax near 'max'.", line);
            t.length = -1;
        } else {
            t.length = num(0);
            int maxLen = uni ? 4000 : 8000;
            // Both texts are SQL Server's own messages 1001 and 131, word for word, as clients see them.
            if (t.length < 1 || t.length > maxLen)
                compileError(t.length < 1 ? 1001 : 131, 15, 3,
                             t.length < 1 ? "Line 1: Length or precision specification 0 is invalid."
                                          : "The size (" + std::to_string(t.length) + ") given to the type '" +
                                                typeName(t) + "' exceeds the maximum allowed for any data type (" +
                                                std::to_string(maxLen) + ").",
                             line);
        }
    } else if (tn == "DATETIME2" || (parameterTypes_ && (tn == "TIME" || tn == "DATETIMEOFFSET"))) {
        t.type = Type::DateTime2;
        t.scale = args.empty() ? 7 : num(0);
        if (t.scale < 0 || t.scale > 7)
            compileError(1002, 16, 1, "Line 1: Specified scale " + std::to_string(t.scale) + " is invalid.", line);
    } else {
        compileError(2715, 16, 6, "Column, parameter, or variable #1: Cannot find data type " + tn + ".", line);
    }
    return t;
}

ConstraintSpec Parser::keyBody(ConstraintSpec c, bool tableLevel) {
    if (acceptKw("CLUSTERED")) {
        c.clustered = true;
        c.clusteredGiven = true;
    } else if (acceptKw("NONCLUSTERED")) {
        c.clustered = false;
        c.clusteredGiven = true;
    } else
        c.clustered = c.kind == ConstraintSpec::PrimaryKey;
    if (tableLevel || isOp("(")) {
        expectOp("(");
        do {
            c.cols.push_back(name());
            bool d = false;
            if (acceptKw("DESC"))
                d = true;
            else
                acceptKw("ASC");
            c.desc.push_back(d);
        } while (acceptOp(","));
        expectOp(")");
    }
    indexOptions();
    onFilegroup();
    return c;
}

ConstraintSpec Parser::referencesBody(ConstraintSpec c) {
    expectKw("REFERENCES");
    c.refTable = objName();
    if (acceptOp("(")) {
        do c.refCols.push_back(name());
        while (acceptOp(","));
        expectOp(")");
    }
    while (isKw("ON") && (isKw("DELETE", 1) || isKw("UPDATE", 1))) {
        next();
        bool del = upperAscii(next().text) == "DELETE";
        std::string action;
        if (acceptKw("CASCADE"))
            action = "CASCADE";
        else if (acceptKw("NO")) {
            expectKw("ACTION");
            action = "NO ACTION";
        } else if (acceptKw("SET")) {
            if (acceptKw("NULL"))
                action = "SET NULL";
            else if (acceptKw("DEFAULT"))
                action = "SET DEFAULT";
            else
                syntaxError();
        } else
            syntaxError();
        (del ? c.onDelete : c.onUpdate) = action;
    }
    if (isKw("NOT") && isKw("FOR", 1)) {
        next();
        next();
        expectKw("REPLICATION");
    }
    return c;
}

// A constraint after its optional CONSTRAINT name: PRIMARY KEY, UNIQUE, FOREIGN KEY, CHECK, DEFAULT.
bool Parser::constraintBody(ConstraintSpec& c, bool tableLevel) {
    if (isKw("PRIMARY")) {
        next();
        expectKw("KEY");
        c.kind = ConstraintSpec::PrimaryKey;
        c = keyBody(c, tableLevel);
    } else if (acceptKw("UNIQUE")) {
        c.kind = ConstraintSpec::Unique;
        c = keyBody(c, tableLevel);
    } else if (isKw("FOREIGN") || isKw("REFERENCES")) {
        c.kind = ConstraintSpec::ForeignKey;
        if (acceptKw("FOREIGN")) {
            expectKw("KEY");
            if (tableLevel || isOp("(")) {
                expectOp("(");
                do c.cols.push_back(name());
                while (acceptOp(","));
                expectOp(")");
            }
        }
        c = referencesBody(c);
    } else if (acceptKw("CHECK")) {
        c.kind = ConstraintSpec::Check;
        if (isKw("NOT") && isKw("FOR", 1)) {
            next();
            next();
            expectKw("REPLICATION");
        }
        size_t from = peek().pos;
        expectOp("(");
        c.expr = expr();
        expectOp(")");
        c.expr->text = src_.substr(from, stmtEnd() - from);
    } else if (acceptKw("DEFAULT")) {
        c.kind = ConstraintSpec::Default;
        size_t from = peek().pos;
        c.expr = expr();
        c.expr->text = src_.substr(from, stmtEnd() - from);
        if (tableLevel) {
            expectKw("FOR");
            c.forColumn = name();
        }
        if (acceptKw("WITH")) expectKw("VALUES");
    } else
        return false;
    return true;
}

ColumnSpec Parser::columnDef() {
    ColumnSpec c;
    c.name = name();
    if (isKw("AS"))
        compileError(102, 15, 1, "Incorrect syntax near the keyword 'AS'.", peek().line);  // computed columns
    c.type = dataType();
    c.type.nullable = true;
    while (true) {
        if (acceptKw("COLLATE"))
            c.collation = anyWord();
        else if (acceptKw("NULL")) {
            c.type.nullable = true;
            c.nullGiven = true;
        } else if (isKw("NOT") && isKw("NULL", 1)) {
            next();
            next();
            c.type.nullable = false;
            c.nullGiven = true;
        } else if (isKw("NOT") && isKw("FOR", 1)) {
            next();
            next();
            expectKw("REPLICATION");
        } else if (acceptKw("IDENTITY")) {
            c.identity = true;
            if (acceptOp("(")) {
                c.seed = signedInt();
                expectOp(",");
                c.increment = signedInt();
                expectOp(")");
            }
        } else if (acceptKw("ROWGUIDCOL") || acceptKw("SPARSE")) {
        } else {
            ConstraintSpec k;
            if (acceptKw("CONSTRAINT")) k.name = name();
            if (!constraintBody(k, false)) {
                if (!k.name.empty()) syntaxError();
                break;
            }
            c.constraints.push_back(std::move(k));
        }
    }
    return c;
}

int64_t Parser::signedInt() {
    bool neg = acceptOp("-");
    if (!neg) acceptOp("+");
    if (peek().kind != Token::Number) syntaxError();
    std::string t = next().text;
    if (t.find_first_not_of("0123456789") != std::string::npos) syntaxError();
    int64_t v = std::stoll(t);
    return neg ? -v : v;
}

StmtPtr Parser::createTable(const Token& startTok) {
    optionContext_ = "CREATE TABLE";
    auto s = make(Stmt::CreateTable, startTok);
    s->obj = objName();
    expectOp("(");
    while (true) {
        if (isKw("CONSTRAINT") || isKw("PRIMARY") || isKw("UNIQUE") || isKw("FOREIGN") || isKw("CHECK")) {
            ConstraintSpec k;
            if (acceptKw("CONSTRAINT")) k.name = name();
            if (!constraintBody(k, true) || k.kind == ConstraintSpec::Default) syntaxError();
            s->constraints.push_back(std::move(k));
        } else {
            s->columns.push_back(columnDef());
        }
        if (acceptOp(",")) {
            if (isOp(")")) break;  // a comma before the closing parenthesis is allowed
            continue;
        }
        break;
    }
    expectOp(")");
    while (true) {
        if (isKw("ON"))
            onFilegroup();
        else if (acceptKw("TEXTIMAGE_ON")) {
            if (!acceptKw("PRIMARY")) name();
        } else if (isKw("WITH") && isOp("(", 1))
            indexOptions(true);
        else
            break;
    }
    return s;
}

StmtPtr Parser::createIndex(const Token& startTok, bool unique, bool clustered) {
    optionContext_ = "CREATE INDEX";
    auto s = make(Stmt::CreateIndex, startTok);
    s->flag = unique;
    s->clustered = clustered;
    s->indexName = name();
    expectKw("ON");
    s->obj = objName();
    expectOp("(");
    do {
        s->cols.push_back(name());
        bool d = false;
        if (acceptKw("DESC"))
            d = true;
        else
            acceptKw("ASC");
        s->desc.push_back(d);
    } while (acceptOp(","));
    expectOp(")");
    if (acceptKw("INCLUDE")) {
        expectOp("(");
        do name();
        while (acceptOp(","));
        expectOp(")");
    }
    indexOptions();
    onFilegroup();
    return s;
}

StmtPtr Parser::alterStmt(bool first) {
    const Token& startTok = peek();
    if (isKw("PROC", 1) || isKw("PROCEDURE", 1) || isKw("FUNCTION", 1) || isKw("TRIGGER", 1) || isKw("VIEW", 1)) {
        auto s = createStmt(first, true);
        return s;
    }
    next();
    if (acceptKw("ROLE")) {
        // ALTER ROLE role {ADD | DROP} MEMBER user
        auto s = make(Stmt::AlterRole, startTok);
        s->word = name();
        s->flag = acceptKw("ADD");
        if (!s->flag) expectKw("DROP");
        expectKw("MEMBER");
        s->obj.name = name();
        return s;
    }
    if (acceptKw("DATABASE")) {
        auto s = make(Stmt::AlterDatabase, startTok);
        s->obj.name = name();
        expectKw("SET");
        s->word = upperAscii(anyWord());
        static const std::set<std::string> options = {"OFFLINE",     "ONLINE",          "READ_ONLY", "READ_WRITE",
                                                      "SINGLE_USER", "RESTRICTED_USER", "MULTI_USER"};
        if (!options.count(s->word)) syntaxError();
        if (acceptKw("WITH")) {
            if (acceptKw("ROLLBACK")) {
                // ROLLBACK IMMEDIATE or ROLLBACK AFTER n [SECONDS]
                if (acceptKw("AFTER")) {
                    if (peek().kind != Token::Number) syntaxError();
                    next();
                    acceptKw("SECONDS");
                } else
                    expectKw("IMMEDIATE");
                s->flag = true;
            } else {
                expectKw("NO_WAIT");
            }
        }
        return s;
    }
    expectKw("TABLE");
    optionContext_ = "ALTER TABLE";
    auto s = make(Stmt::AlterAddConstraints, startTok);
    s->obj = objName();
    if (acceptKw("WITH")) {
        if (acceptKw("CHECK"))
            s->withCheck = true;
        else if (acceptKw("NOCHECK"))
            s->withCheck = false;
        else
            syntaxError();
    } else
        s->withCheck = true;
    if (acceptKw("ADD")) {
        bool constraints = isKw("CONSTRAINT") || isKw("PRIMARY") || isKw("UNIQUE") || isKw("FOREIGN") ||
                           isKw("CHECK") || isKw("DEFAULT");
        if (constraints) {
            do {
                ConstraintSpec k;
                if (acceptKw("CONSTRAINT")) k.name = name();
                if (!constraintBody(k, true)) syntaxError();
                s->constraints.push_back(std::move(k));
            } while (acceptOp(","));
        } else {
            s->kind = Stmt::AlterAddColumns;
            do s->columns.push_back(columnDef());
            while (acceptOp(","));
        }
        return s;
    }
    if (isKw("CHECK") || isKw("NOCHECK")) {
        s->kind = Stmt::AlterCheckConstraint;
        s->flag = upperAscii(next().text) == "CHECK";
        expectKw("CONSTRAINT");
        if (acceptKw("ALL"))
            s->words.push_back("");
        else
            do s->words.push_back(name());
            while (acceptOp(","));
        return s;
    }
    if (acceptKw("DROP")) {
        s->kind = Stmt::AlterDropConstraint;
        expectKw("CONSTRAINT");
        do s->words.push_back(name());
        while (acceptOp(","));
        return s;
    }
    syntaxError();
}

StmtPtr Parser::dropStmt() {
    const Token& startTok = next();
    StmtPtr s;
    if (acceptKw("DATABASE")) {
        s = make(Stmt::DropDatabase, startTok);
        s->objs = nameList();
        return s;
    }
    if (acceptKw("USER")) {
        s = make(Stmt::DropUser, startTok);
        if (isKw("IF") && isKw("EXISTS", 1)) {
            next();
            next();
            s->flag = true;
        }
        s->obj.name = name();
        return s;
    }
    if (acceptKw("TABLE"))
        s = make(Stmt::DropTable, startTok);
    else if (acceptKw("INDEX")) {
        s = make(Stmt::DropIndex, startTok);
        ObjName n = objName();
        if (acceptKw("ON")) {
            s->indexName = n.name;
            s->obj = objName();
        } else {
            // table.index
            s->indexName = n.name;
            s->obj.name = n.schema;
            s->obj.db = "";
            if (n.schema.empty()) syntaxError();
        }
        return s;
    } else {
        s = make(Stmt::DropModule, startTok);
        if (isKw("VIEW"))
            s->word = "VIEW";
        else if (isKw("PROC") || isKw("PROCEDURE"))
            s->word = "PROCEDURE";
        else if (isKw("FUNCTION"))
            s->word = "FUNCTION";
        else if (isKw("TRIGGER"))
            s->word = "TRIGGER";
        else
            syntaxError();
        next();
    }
    if (isKw("IF") && isKw("EXISTS", 1)) {
        next();
        next();
        s->flag = true;
    }
    do s->objs.push_back(objName());
    while (acceptOp(","));
    return s;
}

// INSERT BULK table (column type [COLLATE name] [NULL | NOT NULL], ...) [WITH (option, ...)]. The
// types are those the client will send; the rows' own TYPE_INFOs are what is read, so the
// words of each type are passed over.
StmtPtr Parser::insertBulkStmt(const Token& first) {
    auto s = make(Stmt::InsertBulk, first);
    expectKw("BULK");
    s->obj = objName();
    expectOp("(");
    do {
        s->cols.push_back(name());
        int depth = 0;
        if (isOp(",") || isOp(")")) syntaxError();  // a column without a type
        while (depth > 0 || (!isOp(",") && !isOp(")"))) {
            if (peek().kind == Token::End) syntaxError();
            if (isOp("(")) ++depth;
            if (isOp(")")) --depth;
            next();
        }
    } while (acceptOp(","));
    expectOp(")");
    if (acceptKw("WITH")) {
        expectOp("(");
        do {
            std::string opt = upperAscii(anyWord());
            if (opt == "ROWS_PER_BATCH" || opt == "KILOBYTES_PER_BATCH") {
                expectOp("=");
                if (peek().kind != Token::Number) syntaxError();
                next();
            } else if (opt == "ORDER") {
                expectOp("(");
                do {
                    name();
                    if (!acceptKw("ASC")) acceptKw("DESC");
                } while (acceptOp(","));
                expectOp(")");
            } else if (opt != "CHECK_CONSTRAINTS" && opt != "FIRE_TRIGGERS" && opt != "KEEP_NULLS" &&
                       opt != "KEEPIDENTITY" && opt != "TABLOCK") {
                --p_;
                syntaxError();
            }
            s->words.push_back(opt);
        } while (acceptOp(","));
        expectOp(")");
    }
    return s;
}

StmtPtr Parser::insertStmt() {
    if (isKw("BULK", 1)) {
        const Token& first = next();
        return insertBulkStmt(first);
    }
    auto s = make(Stmt::Insert, next());
    acceptKw("INTO");
    s->obj = objName();
    if (isOp("(")) {
        next();
        do s->cols.push_back(name());
        while (acceptOp(","));
        expectOp(")");
    }
    if (acceptKw("VALUES")) {
        do {
            expectOp("(");
            std::vector<ExprPtr> row;
            do {
                if (isKw("DEFAULT")) {
                    next();
                    row.push_back(nullptr);  // the column's default
                } else
                    row.push_back(expr());
            } while (acceptOp(","));
            expectOp(")");
            s->values.push_back(std::move(row));
        } while (acceptOp(","));
        // SQL Server takes at most 1,000 rows in one VALUES list, whatever the parameter count.
        if (s->values.size() > 1000)
            compileError(10738, 15, 1,
                         "The number of row value expressions in the INSERT statement exceeds the maximum allowed "
                         "number of 1000 row values.",
                         s->line);
    } else if (isKw("SELECT")) {
        s->select = select();
    } else if (isKw("DEFAULT")) {
        next();
        expectKw("VALUES");
        s->defaultValues = true;
    } else
        syntaxError();
    return s;
}

// The TOP (n) of a DELETE or UPDATE, null when there is none.
ExprPtr Parser::dmlTop() {
    if (!acceptKw("TOP")) return nullptr;
    expectOp("(");
    ExprPtr n = expr();
    expectOp(")");
    return n;
}

StmtPtr Parser::deleteStmt() {
    auto s = make(Stmt::Delete, next());
    s->top = dmlTop();
    acceptKw("FROM");
    s->obj = objName();
    if (acceptKw("WHERE")) s->where = expr();
    return s;
}

StmtPtr Parser::updateStmt() {
    auto s = make(Stmt::Update, next());
    s->top = dmlTop();
    s->obj = objName();
    expectKw("SET");
    do {
        std::string col = name();
        if (acceptOp(".")) col = name();
        expectOp("=");
        s->assignments.emplace_back(col, expr());
    } while (acceptOp(","));
    if (acceptKw("WHERE")) s->where = expr();
    return s;
}

// EXEC name args; without `keyword`, the name is the statement's first token.
StmtPtr Parser::execStmt(bool keyword) {
    auto s = make(Stmt::Exec, keyword ? next() : peek());
    if (peek().kind == Token::Variable && isOp("=", 1)) syntaxError();  // return status variables
    if (isOp("(")) syntaxError();                                       // EXEC ('...') dynamic text is not supported
    s->obj = objName();
    while (peek().kind != Token::End && !isOp(";") && !isStatementStart()) {
        std::string argName;
        if (peek().kind == Token::Variable && isOp("=", 1)) {
            argName = next().text;
            next();
        }
        ExprPtr e;
        if (isKw("DEFAULT")) {
            next();
            e = nullptr;
        } else if (isName() && !isOp(".", 1) && !isOp("(", 1)) {
            // a bare word is a character string argument
            e = std::make_shared<Expr>();
            e->kind = Expr::Literal;
            e->lit.v = Value::string(next().text);
            e->lit.t.type = Type::NVarChar;
            e->lit.t.length = static_cast<int>(e->lit.v.s.size());
        } else
            e = expr();
        if (acceptKw("OUTPUT") || acceptKw("OUT")) {}
        s->args.emplace_back(argName, e);
        if (!acceptOp(",")) break;
    }
    return s;
}

StmtPtr Parser::ifStmt() {
    auto s = make(Stmt::If, next());
    s->cond = expr();
    s->body1.push_back(innerStatement());
    if (acceptKw("ELSE")) s->body2.push_back(innerStatement());
    return s;
}

StmtPtr Parser::innerStatement() {
    DepthGuard guard(*this);
    while (acceptOp(";")) {}
    if (isKw("CREATE") &&
        (isKw("VIEW", 1) || isKw("PROC", 1) || isKw("PROCEDURE", 1) || isKw("FUNCTION", 1) || isKw("TRIGGER", 1)))
        compileError(156, 15, 1, "Incorrect syntax near the keyword '" + peek(1).text + "'.", peek().line);
    return statement(false);
}

StmtPtr Parser::beginStmt() {
    const Token& startTok = next();
    if (acceptKw("TRAN") || acceptKw("TRANSACTION")) {
        auto s = make(Stmt::BeginTran, startTok);
        if (isName() && !isStatementStart()) s->word = transactionName();
        return s;
    }
    if (isKw("TRY") || isKw("DISTRIBUTED")) syntaxError();
    auto s = make(Stmt::Block, startTok);
    while (true) {
        while (acceptOp(";")) {}
        if (acceptKw("END")) break;
        if (peek().kind == Token::End) syntaxError();
        s->body1.push_back(innerStatement());
    }
    return s;
}

// SELECT [DISTINCT] [TOP n] items [FROM ...] [WHERE ...] [GROUP BY ...] [ORDER BY ...]
std::shared_ptr<Select> Parser::select() {
    DepthGuard guard(*this);
    expectKw("SELECT");
    auto sel = std::make_shared<Select>();
    if (acceptKw("ALL")) {
    } else if (acceptKw("DISTINCT"))
        sel->distinct = true;
    if (acceptKw("TOP")) {
        if (acceptOp("(")) {
            sel->top = expr();
            expectOp(")");
        } else
            sel->top = primary();
        if (isKw("PERCENT") || isKw("WITH")) syntaxError();
    }
    do {
        SelectItem it;
        if (isOp("*")) {
            next();
            it.star = true;
        } else if (isName() && isOp(".", 1) && isOp("*", 2)) {
            it.starQualifier = next().text;
            next();
            next();
            it.star = true;
        } else if (isName() && isOp("=", 1) && !isOp("=", 2)) {
            // alias = expression
            it.alias = next().text;
            next();
            it.e = expr();
        } else {
            it.e = expr();
            if (acceptKw("AS")) {
                if (peek().kind == Token::String)
                    it.alias = next().text;
                else
                    it.alias = name();
            } else if (isName() || peek().kind == Token::String) {
                it.alias = next().text;
            }
        }
        sel->items.push_back(std::move(it));
    } while (acceptOp(","));
    if (acceptKw("INTO")) syntaxError();
    if (acceptKw("FROM")) {
        sel->hasFrom = true;
        sel->from = tableRef();
        while (true) {
            JoinClause j;
            // "a, b" and "a CROSS JOIN b"
            bool comma = acceptOp(",");
            if (comma || acceptKw("CROSS")) {
                if (!comma) expectKw("JOIN");
                j.kind = JoinClause::Cross;
                j.ref = tableRef();
                sel->joins.push_back(j);
                continue;
            }
            if (isKw("INNER")) {
                next();
                expectKw("JOIN");
                j.kind = JoinClause::Inner;
            } else if (isKw("JOIN")) {
                next();
                j.kind = JoinClause::Inner;
            } else if (isKw("LEFT") || isKw("RIGHT")) {
                j.kind = isKw("LEFT") ? JoinClause::Left : JoinClause::Right;
                next();
                acceptKw("OUTER");
                expectKw("JOIN");
            } else
                break;
            j.ref = tableRef();
            expectKw("ON");
            j.on = expr();
            sel->joins.push_back(j);
        }
    }
    if (acceptKw("WHERE")) sel->where = expr();
    if (isKw("GROUP")) {
        next();
        expectKw("BY");
        do sel->groupBy.push_back(expr());
        while (acceptOp(","));
    }
    if (isKw("HAVING")) syntaxError();
    if (isKw("ORDER")) {
        next();
        expectKw("BY");
        do {
            OrderItem o;
            o.e = expr();
            if (acceptKw("DESC"))
                o.desc = true;
            else
                acceptKw("ASC");
            sel->order.push_back(o);
        } while (acceptOp(","));
    }
    if (isKw("UNION") || isKw("EXCEPT") || isKw("INTERSECT") || isKw("FOR") || isKw("OPTION")) syntaxError();
    return sel;
}

TableRef Parser::tableRef() {
    TableRef r;
    if (isOp("(")) syntaxError();  // derived tables are not supported
    r.name = objName();
    if (acceptKw("AS"))
        r.alias = name();
    else if (isName())
        r.alias = next().text;
    if (isKw("WITH") && isOp("(", 1)) {  // table hints
        next();
        next();
        do anyWord();
        while (acceptOp(","));
        expectOp(")");
    }
    return r;
}

}  // namespace parse

std::shared_ptr<Batch> parseBatch(const std::string& text) {
    parse::Parser p(text);
    return p.batch();
}

std::vector<Param> parseDeclarationList(const std::string& text) {
    parse::Parser p(text);
    return p.declarations();
}

TypeInfo parseTypeText(const std::string& text) {
    parse::Parser p(text);
    return p.typeOnly();
}

}  // namespace standin::sql
