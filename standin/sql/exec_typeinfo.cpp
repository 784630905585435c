// sp_datatype_info, sp_datatype_info_90 and sp_datatype_info_100: the ODBC type information of
// the data types the stand-in has (what a driver's SQLGetTypeInfo asks), with the columns and
// values SQL Server's documentation gives them.
#include "exec_internal.h"

namespace standin::sql::exec {

namespace {

// One type's row. Absent numbers are NULL (kNone).
constexpr int kNone = -99999;

struct TypeRow {
    const char* name;
    int dataType;  // ODBC 3 type code
    int precision;
    const char* prefix;
    const char* suffix;
    const char* createParams;
    int nullable, caseSensitive, searchable, unsignedAttribute, money, autoIncrement;
    int minimumScale, maximumScale, sqlDataType, sqlDatetimeSub, radix, userType;
};

// clang-format off
const TypeRow kTypes[] = {
    {"bit", -7, 1, nullptr, nullptr, nullptr, 1, 0, 2, kNone, 0, kNone, 0, 0, -7, kNone, kNone, 16},
    {"tinyint", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 1, 0, 0, 0, 0, -6, kNone, 10, 5},
    {"tinyint identity", -6, 3, nullptr, nullptr, nullptr, 0, 0, 2, 1, 0, 1, 0, 0, -6, kNone, 10, 5},
    {"bigint", -5, 19, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, -5, kNone, 10, 0},
    {"bigint identity", -5, 19, nullptr, nullptr, nullptr, 0, 0, 2, 0, 0, 1, 0, 0, -5, kNone, 10, 0},
    {"ntext", -10, 1073741823, "N'", "'", nullptr, 1, 0, 1, kNone, 0, kNone, kNone, kNone, -10, kNone, kNone, 0},
    {"nvarchar", -9, 4000, "N'", "'", "max length", 1, 0, 3, kNone, 0, kNone, kNone, kNone, -9, kNone, kNone, 0},
    {"sysname", -9, 128, "N'", "'", nullptr, 0, 0, 3, kNone, 0, kNone, kNone, kNone, -9, kNone, kNone, 18},
    {"nchar", -8, 4000, "N'", "'", "length", 1, 0, 3, kNone, 0, kNone, kNone, kNone, -8, kNone, kNone, 0},
    {"text", -1, 2147483647, "'", "'", nullptr, 1, 0, 1, kNone, 0, kNone, kNone, kNone, -1, kNone, kNone, 19},
    {"char", 1, 8000, "'", "'", "length", 1, 0, 3, kNone, 0, kNone, kNone, kNone, 1, kNone, kNone, 1},
    {"numeric", 2, 38, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, 0, 38, 2, kNone, 10, 10},
    {"numeric() identity", 2, 38, nullptr, nullptr, "precision", 0, 0, 2, 0, 0, 1, 0, 0, 2, kNone, 10, 10},
    {"decimal", 3, 38, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, 0, 38, 3, kNone, 10, 24},
    {"money", 3, 19, "$", nullptr, nullptr, 1, 0, 2, 0, 1, 0, 4, 4, 3, kNone, 10, 11},
    {"smallmoney", 3, 10, "$", nullptr, nullptr, 1, 0, 2, 0, 1, 0, 4, 4, 3, kNone, 10, 21},
    {"decimal() identity", 3, 38, nullptr, nullptr, "precision", 0, 0, 2, 0, 0, 1, 0, 0, 3, kNone, 10, 24},
    {"int", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 4, kNone, 10, 7},
    {"int identity", 4, 10, nullptr, nullptr, nullptr, 0, 0, 2, 0, 0, 1, 0, 0, 4, kNone, 10, 7},
    {"smallint", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 5, kNone, 10, 6},
    {"smallint identity", 5, 5, nullptr, nullptr, nullptr, 0, 0, 2, 0, 0, 1, 0, 0, 5, kNone, 10, 6},
    {"float", 6, 53, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, kNone, kNone, 6, kNone, 2, 8},
    {"real", 7, 24, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, kNone, kNone, 7, kNone, 2, 23},
    {"varchar", 12, 8000, "'", "'", "max length", 1, 0, 3, kNone, 0, kNone, kNone, kNone, 12, kNone, kNone, 2},
    {"date", 91, 10, "'", "'", nullptr, 1, 0, 3, kNone, 0, kNone, kNone, kNone, 9, 1, kNone, 0},
    {"datetime", 93, 23, "'", "'", nullptr, 1, 0, 3, kNone, 0, kNone, 3, 3, 9, 3, kNone, 12},
    {"datetime2", 93, 27, "'", "'", "scale", 1, 0, 3, kNone, 0, kNone, 0, 7, 9, 3, kNone, 0},
    {"smalldatetime", 93, 16, "'", "'", nullptr, 1, 0, 3, kNone, 0, kNone, 0, 0, 9, 3, kNone, 22},
};
// clang-format on

// ODBC 2 knows the date and time types by their older codes.
int Odbc2Code(int code) { return code == 91 ? 9 : code == 92 ? 10 : code == 93 ? 11 : code; }

}  // namespace

void Exec::datatypeInfo(Stmt& st, const std::string& procedure) {
    Scope none;
    Frame f{nullptr, nullptr, nullptr, &none};
    int64_t wanted = 0, odbcVersion = 2;
    size_t pos = 0;
    for (auto& [n, e] : st.args) {
        int which = sameName(n, "@data_type") ? 0 : sameName(n, "@ODBCVer") ? 1 : n.empty() ? int(pos) : -1;
        if (which < 0 || which > 1) {
            if (which < 0) raise(8145, 16, 1, n + " is not a parameter for procedure " + procedure + ".");
            raise(8144, 16, 2, "Procedure or function " + procedure + " has too many arguments specified.");
        }
        ++pos;
        if (!e) continue;  // DEFAULT
        bind(e.get(), &none);
        Typed v = eval(e.get(), f);
        if (v.v.isNull()) continue;
        int64_t x = convert(v.v, v.t, typeOf(which == 0 ? Type::Int : Type::TinyInt), session.conv).i;
        (which == 0 ? wanted : odbcVersion) = x;
    }
    const bool odbc3 = odbcVersion >= 3;
    const auto code = [&](int c) { return odbc3 ? c : Odbc2Code(c); };
    const auto number = [](int v) { return v == kNone ? Value::null() : Value::integer(v); };
    const auto text = [](const char* s) { return s ? Value::string(s) : Value::null(); };

    Item it;
    it.kind = Item::Kind::ResultSet;
    const TypeInfo small = typeOf(Type::SmallInt), integer = typeOf(Type::Int), word = typeOf(Type::VarChar, 32);
    it.columns = {Column{"TYPE_NAME", sysname()},
                  Column{"DATA_TYPE", small},
                  Column{"PRECISION", integer},
                  Column{"LITERAL_PREFIX", word},
                  Column{"LITERAL_SUFFIX", word},
                  Column{"CREATE_PARAMS", word},
                  Column{"NULLABLE", small},
                  Column{"CASE_SENSITIVE", small},
                  Column{"SEARCHABLE", small},
                  Column{"UNSIGNED_ATTRIBUTE", small},
                  Column{"MONEY", small},
                  Column{"AUTO_INCREMENT", small},
                  Column{"LOCAL_TYPE_NAME", sysname(true)},
                  Column{"MINIMUM_SCALE", small},
                  Column{"MAXIMUM_SCALE", small},
                  Column{"SQL_DATA_TYPE", small},
                  Column{"SQL_DATETIME_SUB", small},
                  Column{"NUM_PREC_RADIX", integer},
                  Column{"INTERVAL_PRECISION", small},
                  Column{"USERTYPE", small}};
    std::vector<const TypeRow*> rows;
    for (const TypeRow& t : kTypes)
        if (wanted == 0 || code(t.dataType) == wanted) rows.push_back(&t);
    // Ordered by DATA_TYPE, then by name, as ODBC asks.
    std::stable_sort(rows.begin(), rows.end(), [&](const TypeRow* a, const TypeRow* b) {
        if (code(a->dataType) != code(b->dataType)) return code(a->dataType) < code(b->dataType);
        return std::strcmp(a->name, b->name) < 0;
    });
    for (const TypeRow* t : rows)
        it.rows.push_back(Row{Value::string(t->name),
                              Value::integer(code(t->dataType)),
                              Value::integer(t->precision),
                              text(t->prefix),
                              text(t->suffix),
                              text(t->createParams),
                              Value::integer(t->nullable),
                              Value::integer(t->caseSensitive),
                              Value::integer(t->searchable),
                              number(t->unsignedAttribute),
                              Value::integer(t->money),
                              number(t->autoIncrement),
                              Value::string(t->name),
                              number(t->minimumScale),
                              number(t->maximumScale),
                              number(odbc3 ? t->sqlDataType : code(t->dataType)),
                              number(t->sqlDatetimeSub),
                              number(t->radix),
                              Value::null(),
                              Value::integer(t->userType)});
    int64_t n = static_cast<int64_t>(it.rows.size());
    out.push_back(std::move(it));
    session.rowcount = n;
    done(true, n);
}

}  // namespace standin::sql::exec
