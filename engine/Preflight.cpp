// The pre-flight of the target database and of a new database.
#include "Preflight.h"

#include "Cp1251.h"
#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "DistributionFiles.h"
#include "DistributionRules.h"
#include "NewDatabase.h"
#include "ScriptText.h"

#include <algorithm>
#include <optional>

namespace {

// How many objects one question names: far below the columns a SELECT may have.
constexpr int kObjectsPerQuery = 200;
// How many existing objects a message names.
constexpr int kObjectsShown = 5;

// --- Reading the script's CREATE statements ----------------------------------------------------

struct Token {
    // End is the default type, so an empty Token, as the scanner returns once the text runs out,
    // ends the reading loops.
    enum class Type { Word, Quoted, String, Punct, End };
    Type type = Type::End;
    QString text;  // a word, or a quoted identifier without its quotes; the character of a Punct

    // Quoted identifiers do not match: a table named [Create] or "View" is not mistaken for the
    // keyword. Keywords match in either case.
    bool isWord(const char* word) const {
        return type == Type::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(char16_t c) const { return type == Type::Punct && text.size() == 1 && text[0] == c; }
    bool isIdentifier() const { return type == Type::Word || type == Type::Quoted; }
};

// The tokens of one batch, as far as names are concerned: comments and whitespace are skipped,
// string literals are one token each, [..] and ".." identifiers keep their text.
class Scanner {
public:
    // The scanner keeps a view and does not copy the text, so the batch must outlive it.
    explicit Scanner(QStringView text) : s_(text) {}

    Token next() {
        const qsizetype n = s_.size();
        // The loop starts again after a comment, because more blanks or another comment may follow
        // before the next token.
        for (;;) {
            while (i_ < n && s_[i_].isSpace()) ++i_;
            if (i_ >= n) return {};
            const QChar c = s_[i_];
            // At the last character the lookahead is a null QChar, so the two-character tests
            // below fail there without reading past the end.
            const QChar after = i_ + 1 < n ? s_[i_ + 1] : QChar();
            // The scan stops on the line break itself, which the next pass skips as whitespace. A
            // comment on the last line runs to the end of the text.
            if (c == u'-' && after == u'-') {
                while (i_ < n && s_[i_] != u'\n') ++i_;
                continue;
            }
            if (c == u'/' && after == u'*') {
                skipBlockComment();
                continue;
            }
            // The N of N'text' is read before this as a word of its own. Text inside the literal,
            // even the word CREATE, stays in one String token and so starts no statement.
            if (c == u'\'') return {Token::Type::String, delimited(u'\'')};
            if (c == u'[') return {Token::Type::Quoted, delimited(u']')};
            if (c == u'"') return {Token::Type::Quoted, delimited(u'"')};
            // Digits, '@', '#' and '$' count as word characters, so #tmp comes out as one word
            // with its '#'. AddObjectsOfBatch relies on that to recognise temporary tables.
            if (isWordChar(c)) {
                const qsizetype start = i_;
                while (i_ < n && isWordChar(s_[i_])) ++i_;
                return {Token::Type::Word, s_.mid(start, i_ - start).toString()};
            }
            // Any other character is a token by itself. The index must move on here, or the same
            // character would be read again without end.
            ++i_;
            return {Token::Type::Punct, QString(c)};
        }
    }

private:
    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#' || c == u'$'; }

    // Block comments nest in T-SQL.
    void skipBlockComment() {
        const qsizetype n = s_.size();
        int depth = 0;
        while (i_ < n) {
            if (s_[i_] == u'/' && i_ + 1 < n && s_[i_ + 1] == u'*') {
                ++depth;
                i_ += 2;
            } else if (s_[i_] == u'*' && i_ + 1 < n && s_[i_ + 1] == u'/') {
                i_ += 2;
                if (--depth == 0) return;
            } else {
                ++i_;
            }
        }
    }

    // The text up to the closing character (doubled inside), the opening one at i_.
    QString delimited(char16_t close) {
        const qsizetype n = s_.size();
        QString text;
        // Steps over the opening character. When the closing one is missing, the token takes the
        // rest of the text and the next call returns End.
        ++i_;
        while (i_ < n) {
            if (s_[i_] == close) {
                // A doubled closing character stands for one of it and does not end the token:
                // [a]]b] gives a]b, and 'it''s' gives it's.
                if (i_ + 1 < n && s_[i_ + 1] == close) {
                    text += close;
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            text += s_[i_++];
        }
        return text;
    }

    QStringView s_;
    qsizetype i_ = 0;
};

// Gives nothing for a word that is not one of these kinds, quoted words included. The caller then
// goes on scanning from that same word.
std::optional<ScriptObject::Kind> KindOf(const Token& t) {
    using K = ScriptObject::Kind;
    if (t.isWord("TABLE")) return K::Table;
    if (t.isWord("VIEW")) return K::View;
    if (t.isWord("PROCEDURE") || t.isWord("PROC")) return K::Procedure;
    if (t.isWord("FUNCTION")) return K::Function;
    if (t.isWord("TRIGGER")) return K::Trigger;
    if (t.isWord("TYPE")) return K::Type;
    return std::nullopt;
}

// A module (view, procedure, function, trigger) must open its batch, and the rest of the batch is
// its body.
bool IsModule(ScriptObject::Kind kind) { return kind != ScriptObject::Kind::Table && kind != ScriptObject::Kind::Type; }

// Reads a name of up to four parts ("db..name" has an empty schema); `t` is the token after it.
QStringList ReadName(Scanner& scanner, Token& t) {
    // For "db..name" the first dot is consumed after db, and the second, met where a part should
    // be, adds an empty part: the result is db, "", name. A leading dot gives no parts at all,
    // since an empty part is added only after a first one.
    QStringList parts;
    t = scanner.next();
    for (;;) {
        if (t.isIdentifier()) {
            parts << t.text;
            t = scanner.next();
            if (!t.isPunct(u'.')) break;
            t = scanner.next();
        } else if (t.isPunct(u'.') && !parts.isEmpty()) {
            parts << QString();
            t = scanner.next();
        } else {
            if (!parts.isEmpty()) parts << QString();  // a name that ends in a dot
            break;
        }
    }
    return parts;
}

// Walks the batch once, looking for the word CREATE wherever it stands, inside an IF block too.
// Several tables and types may come from one batch, but the first module ends the walk.
void AddObjectsOfBatch(QStringView batch, QList<ScriptObject>& objects) {
    Scanner scanner(batch);
    Token t = scanner.next();
    while (t.type != Token::Type::End) {
        if (!t.isWord("CREATE")) {
            t = scanner.next();
            continue;
        }
        Token k = scanner.next();
        bool orAlter = false;
        if (k.isWord("OR")) {
            orAlter = true;
            (void)scanner.next();  // ALTER
            k = scanner.next();
        }
        const std::optional<ScriptObject::Kind> kind = KindOf(k);
        if (!kind) {
            // The word itself becomes the current token and is not skipped, so an End or another
            // CREATE standing here is still noticed by the loop.
            t = k;  // CREATE INDEX, DATABASE, ...: the words after it are looked at as any others
            continue;
        }
        // A module takes the rest of the batch as its body even when it is not listed, so the walk
        // must end here too, or a CREATE TABLE inside the body would count as one of the script's
        // own objects.
        if (orAlter) {
            if (IsModule(*kind)) return;
            t = scanner.next();
            continue;
        }
        const QStringList parts = ReadName(scanner, t);
        // A name that could not be read, one that ends in a dot, and a temporary table are passed
        // over. The scan still goes on from the token after the name.
        if (!parts.isEmpty() && !parts.last().isEmpty() && !parts.last().startsWith(u'#')) {
            ScriptObject o;
            o.kind = *kind;
            o.name = parts.last();
            // Parts are counted from the end, because the name comes last however many parts there
            // are. Of srv.db.dbo.T the name is T, the schema dbo and the database db; the fourth
            // part from the end is dropped.
            if (parts.size() >= 2) o.schema = parts[parts.size() - 2];
            if (parts.size() >= 3) o.database = parts[parts.size() - 3];
            objects.append(o);
        }
        if (IsModule(*kind)) return;
    }
}

QString KindName(ScriptObject::Kind kind) {
    switch (kind) {
    case ScriptObject::Kind::Table: return QStringLiteral("таблица");
    case ScriptObject::Kind::View: return QStringLiteral("представление");
    case ScriptObject::Kind::Procedure: return QStringLiteral("процедура");
    case ScriptObject::Kind::Function: return QStringLiteral("функция");
    case ScriptObject::Kind::Trigger: return QStringLiteral("триггер");
    case ScriptObject::Kind::Type: return QStringLiteral("тип");
    }
    return QString();
}

// The right a CREATE of this kind needs in the database; empty for a trigger (ALTER on its table's
// schema is what it needs).
QString CreateRight(ScriptObject::Kind kind) {
    switch (kind) {
    case ScriptObject::Kind::Table: return QStringLiteral("CREATE TABLE");
    case ScriptObject::Kind::View: return QStringLiteral("CREATE VIEW");
    case ScriptObject::Kind::Procedure: return QStringLiteral("CREATE PROCEDURE");
    case ScriptObject::Kind::Function: return QStringLiteral("CREATE FUNCTION");
    case ScriptObject::Kind::Type: return QStringLiteral("CREATE TYPE");
    case ScriptObject::Kind::Trigger: return QString();
    }
    return QString();
}

// N'text': a Unicode string literal, every apostrophe doubled.
QString UnicodeLiteral(const QString& text) { return u'N' + QuoteStringLiteral(text); }

// The server's words for a failed question, on one line.
QString Reason(const std::exception& e) { return ErrorMessage(e).replace(u'\n', u' '); }

// --- The questions --------------------------------------------------------------------------------

// The columns that look up a group of objects: OBJECT_ID for tables and modules, TYPE_ID for types.
QString ObjectColumns(const QList<ScriptObject>& objects, const QList<int>& group, bool types) {
    QString columns;
    // The label numbers the place in the group, not in the object list. For the group {3, 7} the
    // columns are o0 and o1, and ReadObjects maps the second answer back to object 7 by the same
    // place.
    for (int i = 0; i < group.size(); ++i) {
        if (i > 0) columns += QStringLiteral(", ");
        columns += QStringLiteral("%1(%2) AS o%3")
                       .arg(types ? QStringLiteral("TYPE_ID") : QStringLiteral("OBJECT_ID"),
                            UnicodeLiteral(objects[group[i]].quotedName()), QString::number(i));
    }
    return columns;
}

// Reads the group's answers from the query's row, its columns from `first` on.
void ReadObjects(DatabaseQuery& query, const QList<int>& group, int first, QList<int>& found,
                 PreflightReport& report) {
    // An id that is not NULL means the name is taken. The lookup passes no kind, so a view that
    // already bears the name of a table in the script is found as well.
    if (!query.isEmpty())
        for (int i = 0; i < group.size(); ++i)
            if (!query.fieldIsNull(first + i)) found << group[i];
    report.objectsChecked += int(group.size());
}

void AddExisting(const QList<ScriptObject>& objects, QList<int> found, PreflightReport& report) {
    // Types are asked after everything else, so their indexes arrive last. Sorting restores the
    // script's order: a table at 4 and a type at 0 are found as 4, 0 and reported as 0, 4.
    std::sort(found.begin(), found.end());
    for (int i : found) report.existing << objects[i];
}

// Looks the objects up, OBJECT_ID for the objects and TYPE_ID for the types, in groups.
void AskObjects(DatabaseQuery& query, const QList<ScriptObject>& objects, PreflightReport& report) {
    QList<int> found;
    for (const bool types : {false, true}) {
        QList<int> group;
        // Sends the group gathered so far and empties it. A failure is caught for each group, so
        // one refused question leaves the answers of the other groups standing.
        const auto askGroup = [&] {
            // The closing call may find nothing left, for example after exactly 400 tables, and a
            // SELECT without columns would be an error.
            if (group.isEmpty()) return;
            try {
                ScopedRowset rowset(query, QStringLiteral("SELECT ") + ObjectColumns(objects, group, types));
                ReadObjects(query, group, 0, found, report);
            } catch (const std::exception& e) {
                report.unanswered << QStringLiteral("объекты сценария (%1): %2")
                                         .arg(types ? QStringLiteral("типы") : QStringLiteral("таблицы и модули"),
                                              Reason(e));
            }
            // Runs after a failure too. Otherwise the group would keep its refused objects and
            // grow past the limit, since the size test below looks for the exact number.
            group.clear();
        };
        for (int i = 0; i < objects.size(); ++i) {
            if ((objects[i].kind == ScriptObject::Kind::Type) != types) continue;
            group << i;
            if (group.size() == kObjectsPerQuery) askGroup();
        }
        // Sends the remainder: 450 tables go as 200, 200 and these last 50.
        askGroup();
    }
    AddExisting(objects, found, report);
}

// The rights the objects need: CREATE <kind> in the database for each kind; ALTER on each schema
// they go into, and where tables go, SELECT and INSERT too (the data stage reads a table's columns
// and inserts its rows; objects in a schema belong to its owner, not to who made them).
class RightsQuestion {
public:
    // Fixes the columns and their order once. The same object then serves the combined SELECT and
    // the separate one, and read() finds each answer by its place alone.
    explicit RightsQuestion(const QList<ScriptObject>& objects) {
        struct SchemaUse {
            QString name;  // empty: the login's default schema
            bool tables = false;
        };
        QList<SchemaUse> schemas;
        for (const ScriptObject& o : objects) {
            const QString right = CreateRight(o.kind);
            if (!right.isEmpty() && !rights_.contains(right)) rights_ << right;
            // Schemas are compared without regard to case, so dbo and DBO share one entry under
            // the first spelling met. An empty name, the default schema, has an entry of its own.
            auto use = std::find_if(schemas.begin(), schemas.end(), [&](const SchemaUse& u) {
                return u.name.compare(o.schema, Qt::CaseInsensitive) == 0;
            });
            if (use == schemas.end()) use = schemas.insert(schemas.end(), SchemaUse{o.schema});
            // Once a table has gone into the schema the mark stays, whatever kinds follow it.
            use->tables |= o.kind == ScriptObject::Kind::Table;
        }
        // A script with no listed objects still gets a check of the rights: four common CREATE
        // rights, and the default schema treated as if tables went into it.
        if (objects.isEmpty()) {
            rights_ = {QStringLiteral("CREATE TABLE"), QStringLiteral("CREATE VIEW"),
                       QStringLiteral("CREATE PROCEDURE"), QStringLiteral("CREATE FUNCTION")};
            schemas = {SchemaUse{QString(), true}};
        }
        // One column per right, after the default schema's name; the labels name the schema later.
        columns_ = QStringLiteral("CAST(SCHEMA_NAME() AS nvarchar(128)) AS default_schema");
        // One counter runs through both loops. For table dbo.A and procedure dbo.P, r0 and r1 are
        // the two CREATE rights, and r2 to r4 are ALTER, SELECT and INSERT on dbo.
        int column = 0;
        for (const QString& right : rights_)
            columns_ += QStringLiteral(", HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', %1) AS r%2")
                            .arg(QuoteStringLiteral(right), QString::number(column++));
        for (const SchemaUse& use : schemas) {
            QStringList permissions{QStringLiteral("ALTER")};
            if (use.tables) permissions << QStringLiteral("SELECT") << QStringLiteral("INSERT");
            for (const QString& permission : permissions) {
                // This list must grow in step with the columns, because read() pairs the two by
                // position.
                schemaRights_ << SchemaRight{use.name, permission};
                columns_ += QStringLiteral(", HAS_PERMS_BY_NAME(%1, 'SCHEMA', %2) AS r%3")
                                .arg(use.name.isEmpty() ? QStringLiteral("SCHEMA_NAME()") : UnicodeLiteral(use.name),
                                     QuoteStringLiteral(permission), QString::number(column++));
            }
        }
    }

    const QString& columns() const { return columns_; }
    // The extra one is the default schema's name. In the example of a table and a procedure in dbo
    // this gives 1 + 2 + 3 = 6, and AskAllAtOnce uses it to find where the state columns begin.
    int columnCount() const { return 1 + int(rights_.size() + schemaRights_.size()); }

    // Reads the answers from the query's row, its columns from `first` on.
    void read(DatabaseQuery& query, int first, PreflightReport& report) const {
        if (query.isEmpty()) {
            report.unanswered << QStringLiteral("права учетной записи: сервер не вернул ни одной строки");
            return;
        }
        // The labels follow the order of the columns: the database rights first, then the schema
        // rights. The default schema is shown under the name the server gave in the first column.
        QStringList labels = rights_;
        for (const SchemaRight& r : schemaRights_)
            labels << QStringLiteral("%1 на схему %2")
                          .arg(r.permission, r.schema.isEmpty() ? query.fieldText(first) : r.schema);
        for (int i = 0; i < labels.size(); ++i) {
            // When the script writes both dbo.A and plain B and the default schema is dbo, two
            // columns bear the same label. The second is skipped, but the index still moves on, so
            // later labels stay with their columns.
            if (report.rightsChecked.contains(labels[i], Qt::CaseInsensitive)) continue;  // dbo named and default
            const int field = first + i + 1;
            // A NULL is neither a yes nor a no: it is noted as unanswered and does not count as a
            // missing right, so it does not refuse the installation.
            if (query.fieldIsNull(field)) {
                report.unanswered << QStringLiteral("право %1: сервер не дал ответа").arg(labels[i]);
                continue;
            }
            report.rightsChecked << labels[i];
            if (query.fieldText(field).toInt() != 1) report.rightsMissing << labels[i];
        }
    }

private:
    struct SchemaRight {
        QString schema;  // empty: the default schema
        QString permission;
    };
    // Matches the first columns after default_schema; schemaRights_ matches those that follow.
    QStringList rights_;
    QList<SchemaRight> schemaRights_;
    QString columns_;
};

void AskRights(DatabaseQuery& query, const RightsQuestion& rights, PreflightReport& report) {
    try {
        ScopedRowset rowset(query, QStringLiteral("SELECT ") + rights.columns());
        rights.read(query, 0, report);
    } catch (const std::exception& e) {
        report.unanswered << QStringLiteral("права учетной записи: %1").arg(Reason(e));
    }
}

// Whether the database is online and may be written to.
const QLatin1String kStateColumns("CAST(DATABASEPROPERTYEX(DB_NAME(), 'Status') AS nvarchar(128)) AS status, "
                                  "CAST(DATABASEPROPERTYEX(DB_NAME(), 'Updateability') AS nvarchar(128)) AS "
                                  "updateability");

// Reads the state from the query's row, its two columns from `first` on.
void ReadState(DatabaseQuery& query, int first, PreflightReport& report) {
    if (query.isEmpty()) return;
    const QString status = query.fieldText(first);
    const QString updateability = query.fieldText(first + 1);
    // Both values are needed for the state to count as known, yet one of them alone can still
    // refuse below.
    if (query.fieldIsNull(first) || query.fieldIsNull(first + 1))
        report.unanswered << QStringLiteral("состояние базы данных: сервер не дал ответа");
    else
        report.stateKnown = true;
    // A status the server did not give must not be taken for one that differs from ONLINE, hence
    // the NULL test. A status other than ONLINE is reported ahead of READ_ONLY, so at most one
    // reason is given.
    if (!query.fieldIsNull(first) && status.compare(QLatin1String("ONLINE"), Qt::CaseInsensitive) != 0)
        report.state = QStringLiteral("База данных находится в состоянии %1, а не ONLINE.").arg(status);
    else if (updateability.compare(QLatin1String("READ_ONLY"), Qt::CaseInsensitive) == 0)
        report.state = QStringLiteral("База данных доступна только для чтения (READ_ONLY).");
}

void AskState(DatabaseQuery& query, PreflightReport& report) {
    try {
        ScopedRowset rowset(query, QStringLiteral("SELECT ") + kStateColumns);
        ReadState(query, 0, report);
    } catch (const std::exception& e) {
        report.unanswered << QStringLiteral("состояние базы данных: %1").arg(Reason(e));
    }
}

// The three questions in one SELECT, when the objects fit one group and none is a type: one round
// trip instead of three. Nothing when the objects do not fit, or when the server fails the SELECT
// (the separate questions then tell which part it could not answer).
std::optional<PreflightReport> AskAllAtOnce(DatabaseQuery& query, const QList<ScriptObject>& objects,
                                            const RightsQuestion& rights) {
    // The limit keeps the object columns to a single group; a longer list goes to AskObjects,
    // which splits it.
    if (objects.size() > kObjectsPerQuery) return std::nullopt;
    QList<int> group;
    for (int i = 0; i < objects.size(); ++i) {
        if (objects[i].kind == ScriptObject::Kind::Type) return std::nullopt;
        group << i;
    }
    QString select = QStringLiteral("SELECT ");
    // The comma belongs to the object columns: without objects it would stand right after SELECT
    // and break the statement.
    if (!group.isEmpty()) select += ObjectColumns(objects, group, false) + QStringLiteral(", ");
    select += rights.columns() + QStringLiteral(", ") + kStateColumns;
    try {
        // The answers go into a report of this function's own. If reading fails half-way it is
        // dropped whole, and the separate questions start from an empty one, so nothing is counted
        // twice.
        PreflightReport report;
        ScopedRowset rowset(query, select);
        QList<int> found;
        if (!group.isEmpty()) ReadObjects(query, group, 0, found, report);
        AddExisting(objects, found, report);
        // Answers are located by offset. With 3 objects and 6 rights columns, the objects are
        // fields 0 to 2, the rights 3 to 8, and the state 9 and 10. A change in the order of the
        // SELECT must be made here too.
        const int rightsFirst = int(group.size());
        rights.read(query, rightsFirst, report);
        ReadState(query, rightsFirst + rights.columnCount(), report);
        return report;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// An empty schema between a database and a name must keep its dot: db and T give [db]..[T]. With
// one dot the server would read db as the schema.
QString ScriptObject::quotedName() const {
    QString text;
    if (!database.isEmpty()) text = QuoteIdentifier(database) + u'.';
    if (!schema.isEmpty())
        text += QuoteIdentifier(schema) + u'.';
    else if (!database.isEmpty())
        text += u'.';
    return text + QuoteIdentifier(name);
}

QString ScriptObject::shownName() const {
    QString text;
    if (!database.isEmpty()) text = database + u'.';
    // The schema's dot is also written when only the database is named, which gives db..T as in
    // the script.
    if (!schema.isEmpty() || !database.isEmpty()) text += schema + u'.';
    return KindName(kind) + u' ' + text + name;
}

QList<ScriptObject> ScriptObjects(const QString& script) {
    QList<ScriptObject> objects;
    const ScriptBatches batches = SplitBatches(script);
    for (const QString& batch : batches.batches) AddObjectsOfBatch(batch, objects);
    return objects;
}

std::optional<QList<ScriptObject>> ScriptObjectsIn(const QString& programFolder, const QString& database) {
    // The name is checked first, because further down it is put into the text of the script.
    if (!DatabaseNameProblem(database).isEmpty()) return std::nullopt;
    const DistributionFile found = FindDistributionFile(programFolder, SchemaScriptName);
    if (!found.error.isEmpty()) return std::nullopt;
    QByteArray bytes;
    if (!ReadDistributionFile(found.path, bytes).isEmpty()) return std::nullopt;
    if (ScriptTextProblem(bytes).found()) return std::nullopt;
    // Decoding comes after the check of the bytes. The template name is replaced before the names
    // are read, so objects that the script qualifies with the template database are looked up in
    // the target. An empty list is a valid result and differs from none: it still leads to the
    // questions about rights and state.
    return ScriptObjects(ReplaceTemplateName(cp1251::Decode(bytes), TemplateDatabaseName, database));
}

PreflightReport AskPreflight(DatabaseQuery& query, const QList<ScriptObject>& objects) {
    const RightsQuestion rights(objects);
    // A full answer from the combined SELECT ends the work here; otherwise the three questions
    // below each catch their own failure, so one of them cannot stop the next.
    if (std::optional<PreflightReport> report = AskAllAtOnce(query, objects, rights)) return *report;
    PreflightReport report;
    AskObjects(query, objects, report);
    AskRights(query, rights, report);
    AskState(query, report);
    return report;
}

QString ExistingObjectsText(const QList<ScriptObject>& existing) {
    QStringList shown;
    for (int i = 0; i < existing.size() && i < kObjectsShown; ++i) shown << existing[i].shownName();
    QString text = QStringLiteral("В базе данных уже есть объекты, которые создаёт сценарий %1 (всего %2): %3")
                       .arg(SchemaScriptName, QString::number(existing.size()), shown.join(QStringLiteral(", ")));
    // With 12 objects found, five are named and this adds that there are 7 more.
    if (existing.size() > kObjectsShown) text += QStringLiteral(" и ещё %1").arg(existing.size() - kObjectsShown);
    return text + u'.';
}

QString MissingRightsText(const QStringList& missing) {
    return QStringLiteral("У учетной записи нет прав, нужных сценарию: %1.").arg(missing.join(QStringLiteral(", ")));
}

QString PreflightMessage(const QString& database, const PreflightReport& report) {
    QStringList lines{QStringLiteral("Установка в базу данных %1 невозможна (сценарий не запускался):").arg(database)};
    if (!report.existing.isEmpty()) lines << ExistingObjectsText(report.existing);
    if (!report.rightsMissing.isEmpty()) lines << MissingRightsText(report.rightsMissing);
    if (!report.state.isEmpty()) lines << report.state;
    // The advice to choose another database comes after all the reasons, and only when objects
    // were found: it would not help against a missing right.
    if (!report.existing.isEmpty())
        lines << QStringLiteral("Программа уже установлена в эту базу данных, или прежняя установка в неё не "
                                "завершилась: выберите для установки другую (новую) базу данных.");
    return lines.join(u'\r');
}

bool CheckPreflight(const InstallContext& run, DatabaseQuery& query) {
    const QString& database = run.job.target.database;
    const std::optional<QList<ScriptObject>> objects = ScriptObjectsIn(run.job.programFolder, database);
    if (!objects) {
        // A result without a report tells the listeners that the pre-flight asked nothing; the run
        // goes on to the schema stage.
        run.events.send(&InstallEvents::preflightDone, PreflightResult{});
        return true;
    }
    const PreflightReport report = AskPreflight(query, *objects);
    // Sent before the decision, so listeners get the findings of a refused run as well as of an
    // accepted one. The result points at the local report, which lives only until this function
    // returns.
    run.events.send(&InstallEvents::preflightDone, PreflightResult{&report});
    if (!report.refused()) return true;
    run.ShowError(PreflightMessage(database, report));
    return false;
}

QString OpenRefusalMessage(const std::exception& e, const QString& database) {
    constexpr int kSingleUserTaken = 924;
    const QList<DiagnosticRecord> records = ErrorRecords(e);
    // The whole list of records is searched, since the number may stand in a record other than the
    // first.
    if (std::none_of(records.begin(), records.end(),
                     [](const DiagnosticRecord& r) { return r.nativeError == kSingleUserTaken; }))
        return QString();
    return QStringLiteral("База данных %1 в однопользовательском режиме (SINGLE_USER), и её занимает другой "
                          "сеанс: установка в неё невозможна, пока он не отключится.")
        .arg(database);
}

int MayCreateDatabase(DatabaseQuery& query, QString* why) {
    try {
        ScopedRowset rowset(query, QStringLiteral("SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'CREATE ANY DATABASE') AS "
                                                  "any_database, HAS_PERMS_BY_NAME(N'master', 'DATABASE', 'CREATE "
                                                  "DATABASE') AS in_master"));
        // Only two NULLs leave the question open. With one NULL the other answer decides: NULL and
        // 1 give 1, NULL and 0 give 0.
        if (query.isEmpty() || (query.fieldIsNull(0) && query.fieldIsNull(1))) {
            if (why) *why = QStringLiteral("сервер не дал ответа");
            return -1;
        }
        const bool server = !query.fieldIsNull(0) && query.fieldText(0).toInt() == 1;
        const bool master = !query.fieldIsNull(1) && query.fieldText(1).toInt() == 1;
        return server || master ? 1 : 0;
    } catch (const std::exception& e) {
        if (why) *why = Reason(e);
        return -1;
    }
}

QString NoCreateDatabaseRightMessage(const QString& database) {
    return QStringLiteral("У учетной записи нет права CREATE ANY DATABASE на сервере: создать базу данных %1 "
                          "нельзя.")
        .arg(database);
}

QStringList NewDatabaseProblems(DatabaseQuery& query, const NewDatabaseServer& server, const QString& name,
                                int dataSizeMb, QStringList* unanswered) {
    QStringList problems;
    // Each question has its own failure handling, so a server that cannot say whether the name is
    // taken is still asked about the right to create.
    try {
        ScopedRowset rowset(
            query,
            QStringLiteral("SELECT CASE WHEN DB_ID(%1) IS NULL THEN 0 ELSE 1 END AS taken").arg(UnicodeLiteral(name)));
        if (!query.isEmpty() && query.fieldText(0).toInt() == 1)
            problems << QStringLiteral("База данных %1 уже есть на сервере.").arg(name);
    } catch (const std::exception& e) {
        if (unanswered) *unanswered << QStringLiteral("свободно ли имя базы данных: %1").arg(Reason(e));
    }
    QString why;
    switch (MayCreateDatabase(query, &why)) {
    case 0: problems << NoCreateDatabaseRightMessage(name); break;
    case -1:
        if (unanswered) *unanswered << QStringLiteral("право CREATE ANY DATABASE: %1").arg(why);
        break;
    default: break;
    }
    // Carriage returns in the message become blanks, so that the problem stays on one line in the
    // list.
    if (server.dataSizeTooSmall(dataSizeMb))
        problems << DataSizeTooSmallMessage(server.minDataSizeMb).replace(u'\r', u' ');
    if (server.fileLists()) {
        // Stands outside the handlers above, so a failure to look up the folders goes to the
        // caller and the problems gathered so far are lost with it.
        const DatabaseFolders folders = LookupDatabaseFolders(query);
        for (const QString& folder : {folders.log, folders.data})
            if (QString problem = NewDatabaseFilesProblem(name, folder); !problem.isEmpty()) {
                problems << problem;
                // One folder with a problem is enough: the same database name would often be
                // reported a second time for the other folder.
                break;
            }
    }
    return problems;
}
