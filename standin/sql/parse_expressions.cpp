// The parser's expressions, lowest precedence first: OR, AND, NOT, predicates (comparisons, LIKE,
// IN, BETWEEN, IS NULL, EXISTS), + and -, * / %, unary operators, then literals, variables, column
// names, function calls, CAST/CONVERT, CASE and subqueries. Nesting and chain length are bounded.
#include <algorithm>
#include <cstring>

#include "parser.h"

namespace standin::sql::parse {

// Expressions, lowest precedence first.
ExprPtr Parser::expr() {
    // At depth 0 a new outermost expression begins and its operator count starts from zero.
    // Expressions nested in it, such as arguments or parentheses, go on adding to the same count.
    if (depth_ == 0) height_ = 0;
    DepthGuard guard(*this);
    return orExpr();
}

// Counts one operator. Chains such as a + b + c are read by loops, so the parser's own recursion
// stays flat, yet each link puts the tree one level deeper for whatever walks it later. Exactly
// kMaxOperators links pass; the next one throws.
void Parser::chainLink() {
    if (++height_ > kMaxOperators)
        compileError(8631, 17, 1,
                     "Internal error: Server stack limit has been reached. Please look for potentially deep "
                     "nesting in your query, and try to simplify it.",
                     peek().line);
}

// Builds a left-leaning tree: a OR b OR c becomes Or(Or(a, b), c). Operands come from andExpr(),
// so a OR b AND c becomes Or(a, And(b, c)).
ExprPtr Parser::orExpr() {
    ExprPtr l = andExpr();
    while (acceptKw("OR")) {
        chainLink();
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Or;
        e->args = {l, andExpr()};
        l = e;
    }
    return l;
}

ExprPtr Parser::andExpr() {
    ExprPtr l = notExpr();
    while (acceptKw("AND")) {
        chainLink();
        auto e = std::make_shared<Expr>();
        e->kind = Expr::And;
        e->args = {l, notExpr()};
        l = e;
    }
    return l;
}

// NOT binds looser than a comparison: NOT a = b is Not(a = b). It calls itself for NOT NOT a,
// hence a depth guard of its own.
ExprPtr Parser::notExpr() {
    DepthGuard guard(*this);
    if (acceptKw("NOT")) {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Not;
        e->args = {notExpr()};
        return e;
    }
    return predicate();
}

ExprPtr Parser::predicate() {
    // NOT EXISTS needs no case here, since notExpr() has already taken the NOT and wraps this
    // node.
    if (isKw("EXISTS")) {
        next();
        expectOp("(");
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Exists;
        e->sub = select();
        expectOp(")");
        return e;
    }
    ExprPtr l = additive();
    // One comparison or test: T-SQL has no chains such as a = b = c or a IS NULL IS NULL.
    {
        const Token& t = peek();
        if (t.kind == Token::Op &&
            (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" || t.text == "<=" ||
             t.text == ">=" || t.text == "!<" || t.text == "!>")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Compare;
            // A comparison has no loop, but it adds a level to the tree, so it counts like a
            // chained operator.
            chainLink();
            e->op = next().text;
            // Synonyms are folded to one spelling, so a Compare node carries one of six operators:
            // "not less than" is >=, and "not greater than" is <=.
            if (e->op == "!=") e->op = "<>";
            if (e->op == "!<") e->op = ">=";
            if (e->op == "!>") e->op = "<=";
            e->args = {l, additive()};
            return e;
        }
        if (isKw("IS")) {
            next();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::IsNull;
            chainLink();
            e->negate = acceptKw("NOT");
            expectKw("NULL");
            e->args = {l};
            return e;
        }
        bool neg = false;
        // NOT is consumed only when the word after it belongs to a predicate. Any other NOT stays
        // unread for the caller, as in a column's DEFAULT 1 NOT NULL.
        if (isKw("NOT") && (isKw("IN", 1) || isKw("BETWEEN", 1) || isKw("LIKE", 1))) {
            next();
            neg = true;
        }
        if (acceptKw("IN")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::In;
            chainLink();
            e->negate = neg;
            // args[0] is the value tested. A subquery goes to sub; a list is appended, so x IN (1,
            // 2) has the args x, 1, 2. An empty list is a syntax error, because expr() finds no
            // operand at the closing parenthesis.
            e->args = {l};
            expectOp("(");
            if (isKw("SELECT"))
                e->sub = select();
            else
                do e->args.push_back(expr());
                while (acceptOp(","));
            expectOp(")");
            return e;
        }
        if (acceptKw("BETWEEN")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Between;
            chainLink();
            e->negate = neg;
            // The bounds are read with additive(), which stops at AND; expr() would swallow it as
            // a logical operator. In x BETWEEN 1 AND 5 AND y = 2 the first AND separates the
            // bounds and the second is left to andExpr().
            ExprPtr lo = additive();
            expectKw("AND");
            e->args = {l, lo, additive()};
            return e;
        }
        if (acceptKw("LIKE")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Like;
            chainLink();
            e->negate = neg;
            e->args = {l, additive()};
            // A third argument exists only when ESCAPE was written, so the argument count tells
            // the two forms apart.
            if (acceptKw("ESCAPE")) e->args.push_back(additive());
            return e;
        }
        if (neg) syntaxError();
        return l;
    }
}

// The bitwise operators &, | and ^ share one level with + and -, so they group from left to right
// with them: a - b | c is (a - b) | c.
ExprPtr Parser::additive() {
    ExprPtr l = multiplicative();
    while (isOp("+") || isOp("-") || isOp("&") || isOp("|") || isOp("^")) {
        chainLink();
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Binary;
        e->op = next().text;
        e->args = {l, multiplicative()};
        l = e;
    }
    return l;
}

ExprPtr Parser::multiplicative() {
    ExprPtr l = unary();
    while (isOp("*") || isOp("/") || isOp("%")) {
        chainLink();
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Binary;
        e->op = next().text;
        e->args = {l, unary()};
        l = e;
    }
    return l;
}

// Signs bind tighter than * and /, so -2 * 3 is (-2) * 3. A plus sign leaves no node, and a minus
// before a numeric literal is folded into it, so negative constants stay literals. Other operands,
// NULL and strings included, get a Unary node.
ExprPtr Parser::unary() {
    DepthGuard guard(*this);
    if (isOp("-") || isOp("+") || isOp("~")) {
        std::string op = next().text;
        ExprPtr x = unary();
        if (op == "+") return x;
        if (op == "-" && x->kind == Expr::Literal && !x->lit.v.isNull()) {
            Value& v = x->lit.v;
            if (v.kind == Value::Kind::Int) {
                v.i = -v.i;
                if (x->lit.t.type == Type::BigInt && v.i >= INT32_MIN) x->lit.t.type = Type::Int;
            } else if (v.kind == Value::Kind::Decimal) {
                v.dec = -v.dec;
                // 2147483648 exceeds int, so numberLiteral() made it numeric(10,0). With the minus
                // sign it is the smallest int, and the literal is retyped; otherwise -2147483648
                // would remain a numeric.
                if (x->lit.t.precision == 10 && x->lit.t.scale == 0 && v.dec == -(__int128)2147483648LL) {
                    x->lit.t = TypeInfo{};
                    x->lit.t.type = Type::Int;
                    v = Value::integer(INT32_MIN);
                }
            } else if (v.kind == Value::Kind::Float)
                v.f = -v.f;
            else
                goto general;
            return x;
        }
    general:
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Unary;
        e->op = op;
        e->args = {x};
        return e;
    }
    return primary();
}

// Nullability follows from the value and overrides whatever the caller set in t.
ExprPtr Parser::literal(Value v, TypeInfo t) {
    auto e = std::make_shared<Expr>();
    e->kind = Expr::Literal;
    t.nullable = v.isNull();
    e->lit.v = std::move(v);
    e->lit.t = t;
    return e;
}

ExprPtr Parser::numberLiteral(const std::string& text) {
    TypeInfo t;
    // Must come before the search for an exponent, since hexadecimal digits may include E.
    if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) syntaxError();  // binary constants
    if (text.find_first_of("eE") != std::string::npos) {
        t.type = Type::Float;
        return literal(Value::real(std::strtod(text.c_str(), nullptr)), t);
    }
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
        // For "000" nothing but zeros is found; min() turns npos into the length, digits is empty
        // and the value is 0.
        std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
        // Ten digits are enough for INT32_MAX and cannot overflow stoll. Larger values fall
        // through to numeric: 2147483647 is an int, 2147483648 a numeric(10,0).
        if (digits.size() <= 10) {
            long long v = digits.empty() ? 0 : std::stoll(digits);
            if (v <= INT32_MAX) {
                t.type = Type::Int;
                return literal(Value::integer(v), t);
            }
        }
    }
    // numeric(p,s)
    std::string intPart = dot == std::string::npos ? text : text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "" : intPart.substr(nz);
    // Leading zeros of the whole part are gone by now, but every digit of the fraction counts,
    // trailing zeros included. 38 digits still fit in __int128, so the loop below cannot overflow.
    if (intPart.size() + frac.size() > 38)
        compileError(1007, 15, 1,
                     "The number '" + text + "' is out of the range for numeric representation (maximum precision 38).",
                     peek().line);
    __int128 v = 0;
    // Digits are gathered without the point and scale records its place: "0012.50" gives 1250 with
    // precision 4 and scale 2, and "0.05" gives 5 with precision 2 and scale 2.
    for (char c : intPart + frac) v = v * 10 + (c - '0');
    t.type = Type::Numeric;
    t.scale = static_cast<int>(frac.size());
    t.precision = std::max<int>(1, static_cast<int>(intPart.size() + frac.size()));
    if (t.precision < t.scale) t.precision = t.scale;
    return literal(Value::decimal(v, t.scale), t);
}

ExprPtr Parser::primary() {
    // t is still read after next() has moved on, so the reference must stay valid across that
    // call.
    const Token& t = peek();
    if (t.kind == Token::Number) {
        next();
        return numberLiteral(t.text);
    }
    if (t.kind == Token::String) {
        next();
        TypeInfo ti;
        ti.type = t.national ? Type::NVarChar : Type::VarChar;
        // A narrow literal takes the code page of the database it runs in (when evaluated).
        size_t len = t.national ? utf16Length(t.text) : charLength(t.text);
        // At least 1, because the type of '' still needs a length.
        ti.length = static_cast<int>(std::max<size_t>(1, len));
        return literal(Value::string(t.text), ti);
    }
    if (t.kind == Token::Variable) {
        next();
        auto e = std::make_shared<Expr>();
        if (t.text.size() > 1 && t.text[1] == '@') {
            e->kind = Expr::SysVar;
            // Names with @@ are put in capitals, so later comparisons need one spelling; a
            // variable's name keeps its own.
            e->name = upperAscii(t.text);
        } else {
            e->kind = Expr::Param;
            e->name = t.text;
        }
        return e;
    }
    if (t.kind == Token::Op && t.text == "(") {
        next();
        if (isKw("SELECT")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Subquery;
            e->sub = select();
            expectOp(")");
            return e;
        }
        // Parentheses leave no node of their own; the grouping lives in the tree's shape. That is
        // why -(5) is folded to a literal as well.
        ExprPtr e = expr();
        expectOp(")");
        return e;
    }
    // Only bare words are tested as keywords. A delimited [NULL] or "CASE" is a QuotedIdent token
    // and goes on to the name branch.
    if (t.kind == Token::Ident) {
        std::string kw = upperAscii(t.text);
        if (kw == "NULL") {
            next();
            TypeInfo ti;
            ti.type = Type::Int;
            return literal(Value::null(), ti);
        }
        if (kw == "CASE") return caseExpr();
        if (kw == "CAST" || kw == "TRY_CAST") {
            next();
            expectOp("(");
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Cast;
            e->args = {expr()};
            expectKw("AS");
            e->castType = dataType();
            expectOp(")");
            return e;
        }
        // CONVERT names the type first, CAST last, but both give a Cast node with the value in
        // args[0]. CONVERT's optional style becomes args[1].
        if (kw == "CONVERT") {
            next();
            expectOp("(");
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Cast;
            e->castType = dataType();
            expectOp(",");
            e->args = {expr()};
            if (acceptOp(",")) e->args.push_back(expr());
            expectOp(")");
            return e;
        }
        if (kw == "CURRENT_TIMESTAMP" || kw == "CURRENT_USER" || kw == "SESSION_USER" || kw == "SYSTEM_USER" ||
            (kw == "USER" && !isOp("(", 1))) {
            next();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Func;
            e->name = kw;
            return e;
        }
        // These four are reserved words as well as functions, so they are picked out before the
        // test for ordinary names, and only with a parenthesis behind them: the LEFT of LEFT JOIN
        // is no call.
        if ((kw == "COALESCE" || kw == "NULLIF" || kw == "LEFT" || kw == "RIGHT") && isOp("(", 1)) {
            return funcCall();
        }
    }
    if (isName()) {
        if (isOp("(", 1)) return funcCall();
        std::vector<std::string> parts{next().text};
        while (isOp(".")) {
            next();
            // An omitted part adds nothing: db..t.c gives the parts db, t and c.
            if (isOp(".")) continue;
            parts.push_back(name());
            // The last part alone names the function; the schema before it is dropped.
            if (isOp("(")) {  // dbo.fn(...)
                auto f = funcCallNamed(parts.back());
                return f;
            }
        }
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Column;
        e->name = parts.back();
        // The last two parts are kept: db.dbo.t.c becomes column c with qualifier t.
        if (parts.size() >= 2) e->qualifier = parts[parts.size() - 2];
        return e;
    }
    syntaxError();
}

ExprPtr Parser::funcCallNamed(const std::string& fname) {
    auto e = std::make_shared<Expr>();
    e->kind = Expr::Func;
    e->name = upperAscii(fname);
    expectOp("(");
    // Must be tested before the argument loop, which demands at least one expression.
    if (acceptOp(")")) return e;
    if (isOp("*")) {
        next();
        e->star = true;
        expectOp(")");
        return e;
    }
    // ALL is the default, so it is read and leaves no mark on the node.
    if (acceptKw("DISTINCT"))
        e->distinct = true;
    else
        acceptKw("ALL");
    do e->args.push_back(expr());
    while (acceptOp(","));
    expectOp(")");
    // Refused here, so a window function ends in a syntax error instead of passing as a plain
    // call.
    if (isKw("OVER")) syntaxError();
    return e;
}

ExprPtr Parser::caseExpr() {
    next();
    auto e = std::make_shared<Expr>();
    e->kind = Expr::Case;
    // args: [operand or null], then pairs when/then, then else (or null)
    ExprPtr operand;
    // With an operand, the WHEN parts are values to compare with it; without one, they are
    // conditions. The null pointer left in args[0] tells the forms apart.
    if (!isKw("WHEN")) operand = expr();
    e->args.push_back(operand);
    if (!isKw("WHEN")) syntaxError();
    // n branches give 2n + 2 args, with pairs starting at index 1. CASE WHEN a = 1 THEN 'x' END
    // yields a null pointer, the condition, 'x' and another null pointer.
    while (acceptKw("WHEN")) {
        e->args.push_back(expr());
        expectKw("THEN");
        e->args.push_back(expr());
    }
    ExprPtr otherwise;
    if (acceptKw("ELSE")) otherwise = expr();
    expectKw("END");
    // Pushed even when there is no ELSE, so the last element is never a THEN result. Code that
    // walks args must expect a null pointer here, which differs from a literal NULL node.
    e->args.push_back(otherwise);
    return e;
}

}  // namespace standin::sql::parse
