#include "fake_engine.h"

#include <cctype>
#include <cstdlib>

namespace fake {

using namespace standin;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Item Done(int64_t count, bool hasCount = true) {
    Item d;
    d.kind = Item::Kind::Done;
    d.hasCount = hasCount;
    d.count = count;
    return d;
}

Item EchoSet(const std::vector<Param>& params, bool withRow) {
    Item rs;
    rs.kind = Item::Kind::ResultSet;
    std::vector<Value> row;
    for (const auto& p : params) {
        rs.columns.push_back({p.name.size() > 1 ? p.name.substr(1) : p.name, p.type});
        row.push_back(p.value);
    }
    if (withRow) rs.rows.push_back(row);
    return rs;
}

}  // namespace

std::unique_ptr<standin::Session> Engine::openSession(const std::string& database, Message* error) {
    if (Lower(database) == "nosuchdb") {
        error->number = 4060;
        error->cls = 11;
        error->state = 1;
        error->text = "Cannot open database \"" + database + "\" requested by the login. The login failed.";
        return nullptr;
    }
    return std::make_unique<Session>(database.empty() ? "master" : database);
}

std::vector<Item> Engine::execute(standin::Session&, const std::string& sql, const std::vector<Param>& params) {
    std::string cmd = Lower(sql.substr(0, sql.find(' ')));
    if (cmd == "echo") return {EchoSet(params, true), Done(1)};
    if (cmd == "rows") {
        Item rs;
        rs.kind = Item::Kind::ResultSet;
        TypeInfo i, v, n;
        i.type = Type::Int;
        v.type = Type::VarChar;
        v.length = 300;
        n.type = Type::NVarChar;
        n.length = 300;
        rs.columns = {{"id", i}, {"v", v}, {"n", n}};
        long count = std::strtol(sql.c_str() + 5, nullptr, 10);
        std::string text;
        for (int k = 0; k < 30; ++k) text += "Привет, мир";
        for (long k = 0; k < count; ++k)
            rs.rows.push_back({Value::integer(k), Value::string(text), Value::string(text)});
        return {rs, Done(count)};
    }
    if (cmd == "multi") {
        TypeInfo i;
        i.type = Type::Int;
        Item a;
        a.kind = Item::Kind::ResultSet;
        a.columns = {{"a", i}};
        a.rows = {{Value::integer(1)}};
        Item info;
        info.kind = Item::Kind::Message;
        info.message.number = 0;
        info.message.cls = 0;
        info.message.text = "between";
        Item b = a;
        b.columns[0].name = "b";
        b.rows = {{Value::integer(2)}, {Value::integer(3)}};
        return {a, Done(1), info, b, Done(2)};
    }
    if (cmd == "fail") {
        Item m;
        m.kind = Item::Kind::Message;
        m.message.number = 2627;
        m.message.cls = 14;
        m.message.state = 1;
        m.message.text = "Violation of PRIMARY KEY constraint 'PK_t'. Cannot insert duplicate key in object 'dbo.t'. "
                         "The duplicate key value is (1).";
        Item d = Done(0, false);
        d.error = true;
        return {m, d};
    }
    return {Done(0, false)};
}

std::vector<Item> Engine::describe(standin::Session&, const std::string& sql, const std::vector<Param>& params) {
    if (Lower(sql.substr(0, 4)) == "echo") return {EchoSet(params, false)};
    return {};
}

bool Engine::parseDeclaration(const std::string& decl, std::vector<Param>& out, Message* error) {
    out.clear();
    size_t i = 0;
    auto fail = [&] {
        error->number = 102;
        error->cls = 15;
        error->text = "Incorrect syntax near '" + decl.substr(std::min(i, decl.size())) + "'.";
        return false;
    };
    while (i < decl.size()) {
        while (i < decl.size() && (decl[i] == ' ' || decl[i] == ',')) ++i;
        if (i >= decl.size()) break;
        if (decl[i] != '@') return fail();
        Param p;
        size_t start = i;
        while (i < decl.size() && decl[i] != ' ') ++i;
        p.name = decl.substr(start, i - start);
        while (i < decl.size() && decl[i] == ' ') ++i;
        start = i;
        while (i < decl.size() && std::isalnum(static_cast<unsigned char>(decl[i]))) ++i;
        std::string type = Lower(decl.substr(start, i - start));
        int a = 0, b = 0;
        bool max = false;
        if (i < decl.size() && decl[i] == '(') {
            ++i;
            if (Lower(decl.substr(i, 3)) == "max") {
                max = true;
                i += 3;
            } else
                a = int(std::strtol(decl.c_str() + i, nullptr, 10));
            while (i < decl.size() && decl[i] != ',' && decl[i] != ')') ++i;
            if (i < decl.size() && decl[i] == ',') b = int(std::strtol(decl.c_str() + i + 1, nullptr, 10));
            while (i < decl.size() && decl[i] != ')') ++i;
            ++i;
        }
        static const std::pair<const char*, Type> names[] = {{"int", Type::Int},
                                                             {"smallint", Type::SmallInt},
                                                             {"tinyint", Type::TinyInt},
                                                             {"bigint", Type::BigInt},
                                                             {"bit", Type::Bit},
                                                             {"decimal", Type::Decimal},
                                                             {"numeric", Type::Numeric},
                                                             {"float", Type::Float},
                                                             {"real", Type::Real},
                                                             {"money", Type::Money},
                                                             {"smallmoney", Type::SmallMoney},
                                                             {"char", Type::Char},
                                                             {"varchar", Type::VarChar},
                                                             {"nchar", Type::NChar},
                                                             {"nvarchar", Type::NVarChar},
                                                             {"text", Type::Text},
                                                             {"ntext", Type::NText},
                                                             {"datetime", Type::DateTime},
                                                             {"smalldatetime", Type::SmallDateTime},
                                                             {"date", Type::Date},
                                                             {"datetime2", Type::DateTime2},
                                                             // as the stand-in takes them in declarations
                                                             {"time", Type::DateTime2},
                                                             {"datetimeoffset", Type::DateTime2}};
        bool found = false;
        for (const auto& [n, t] : names)
            if (type == n) {
                p.type.type = t;
                found = true;
            }
        if (!found) return fail();
        if (p.type.type == Type::Decimal || p.type.type == Type::Numeric) {
            p.type.precision = a ? a : 18;
            p.type.scale = b;
        } else if (p.type.type == Type::DateTime2)
            p.type.scale = b == 0 && a == 0 && decl.find('(', start) != start + type.size() ? 7 : a;
        else if (p.type.type == Type::Text || p.type.type == Type::NText)
            p.type.length = -1;
        else if (p.type.type >= Type::Char && p.type.type <= Type::NVarChar)
            p.type.length = max ? -1 : (a ? a : 1);
        while (i < decl.size() && decl[i] == ' ') ++i;
        if (Lower(decl.substr(i, 6)) == "output") {
            p.output = true;
            i += 6;
        }
        out.push_back(p);
    }
    return true;
}

}  // namespace fake
