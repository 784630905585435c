// The parser's own declarations, shared by its three files: the tokenizer (lexer.cpp), the
// statements and queries (parse_statements.cpp) and the expressions (parse_expressions.cpp).
// Nothing outside the parser includes it; the rest of the engine calls the functions of ast.h.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ast.h"

namespace standin::sql::parse {

// The words T-SQL reserves: not names unless bracketed or quoted.
const std::set<std::string>& reservedWords();
// Throws the compile error (Abort::Compile) with its line.
[[noreturn]] void compileError(int number, uint8_t cls, uint8_t state, const std::string& text, int line);
// The tokens of a batch, ending with one of kind End. An unclosed quote (105), comment (113) or
// bracket, and an identifier over 128 characters (103), are compile errors.
std::vector<Token> tokenize(const std::string& s);

// A recursive-descent parser of one batch (or a declaration list, or a type name) over its tokens.
class Parser {
public:
    explicit Parser(const std::string& text) : src_(text), toks_(tokenize(text)) {}

    std::shared_ptr<Batch> batch();
    std::vector<Param> declarations();
    TypeInfo typeOnly();

private:
    const std::string& src_;
    std::vector<Token> toks_;
    size_t p_ = 0;
    // Set while a parameter declaration's type is read: time and datetimeoffset values are taken
    // there (as datetime2, which is how they reach the stand-in's columns), though no column or
    // variable can have those types.
    bool parameterTypes_ = false;
    std::string optionContext_ = "CREATE TABLE";  // the statement named in an unknown option's error

    const Token& peek(size_t ahead = 0) const {
        size_t k = std::min(p_ + ahead, toks_.size() - 1);
        return toks_[k];
    }
    const Token& next() {
        const Token& t = peek();
        if (p_ < toks_.size() - 1) ++p_;
        return t;
    }
    static bool reserved(const Token& t) {
        return t.kind == Token::Ident && reservedWords().count(upperAscii(t.text)) > 0;
    }
    bool isKw(const char* kw, size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Token::Ident && t.text.size() == strlen(kw) && upperAscii(t.text) == kw;
    }
    bool acceptKw(const char* kw) {
        if (!isKw(kw)) return false;
        ++p_;
        return true;
    }
    void expectKw(const char* kw) {
        if (!acceptKw(kw)) syntaxError();
    }
    bool isOp(const char* op, size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Token::Op && t.text == op;
    }
    bool acceptOp(const char* op) {
        if (!isOp(op)) return false;
        ++p_;
        return true;
    }
    void expectOp(const char* op) {
        if (!acceptOp(op)) syntaxError();
    }

    [[noreturn]] void syntaxError() const {
        const Token* t = &peek();
        if (t->kind == Token::End && p_ > 0) t = &toks_[p_ - 1];
        if (t->kind == Token::End) compileError(102, 15, 1, "Incorrect syntax near ''.", t->line);
        if (reserved(*t)) compileError(156, 15, 1, "Incorrect syntax near the keyword '" + t->text + "'.", t->line);
        compileError(102, 15, 1, "Incorrect syntax near '" + t->text + "'.", t->line);
    }

    bool isName(size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Token::QuotedIdent || (t.kind == Token::Ident && !reserved(t));
    }
    std::string name() {
        if (!isName()) syntaxError();
        return next().text;
    }
    // A name that may also be a reserved word (option names inside WITH (...)).
    std::string anyWord() {
        if (peek().kind != Token::Ident && peek().kind != Token::QuotedIdent) syntaxError();
        return next().text;
    }

    ObjName objName();
    std::vector<ObjName> nameList();
    // The end offset of the last token taken: where the statement's text ends.
    size_t stmtEnd() const { return p_ > 0 ? toks_[p_ - 1].end : 0; }

    // Statements and queries (parse_statements.cpp).
    StmtPtr make(Stmt::Kind k, const Token& first);
    StmtPtr statement(bool first);
    bool isStatementStart() const;
    std::string transactionName();
    StmtPtr useStmt();
    bool onOrOff();
    StmtPtr setStmt();
    // The kinds of value an index or table option takes (indexOptions).
    enum class OptionValue { OnOff, Percent, Count, Compression, Durability };
    void indexOptions(bool table = false);
    void onFilegroup();
    StmtPtr createStmt(bool first, bool orAlter);
    int64_t sizeKB();
    void fileSpecs(std::vector<Stmt::DbFile>& out);
    StmtPtr createDatabase(const Token& startTok);
    StmtPtr createUser(const Token& startTok);
    StmtPtr permissionStmt();
    TypeInfo dataType();
    ConstraintSpec keyBody(ConstraintSpec c, bool tableLevel);
    ConstraintSpec referencesBody(ConstraintSpec c);
    bool constraintBody(ConstraintSpec& c, bool tableLevel);
    ColumnSpec columnDef();
    int64_t signedInt();
    StmtPtr createTable(const Token& startTok);
    StmtPtr createIndex(const Token& startTok, bool unique, bool clustered);
    StmtPtr alterStmt(bool first);
    StmtPtr dropStmt();
    StmtPtr insertBulkStmt(const Token& first);
    StmtPtr insertStmt();
    ExprPtr dmlTop();
    StmtPtr deleteStmt();
    StmtPtr updateStmt();
    StmtPtr execStmt(bool keyword = true);
    StmtPtr ifStmt();
    StmtPtr innerStatement();
    StmtPtr beginStmt();
    std::shared_ptr<Select> select();
    TableRef tableRef();

    // Expressions (parse_expressions.cpp).
    ExprPtr expr();
    ExprPtr orExpr();
    ExprPtr andExpr();
    ExprPtr notExpr();
    ExprPtr predicate();
    ExprPtr additive();
    ExprPtr multiplicative();
    ExprPtr unary();
    ExprPtr literal(Value v, TypeInfo t);
    ExprPtr numberLiteral(const std::string& text);
    ExprPtr primary();
    ExprPtr funcCall() { return funcCallNamed(next().text); }
    ExprPtr funcCallNamed(const std::string& fname);
    ExprPtr caseExpr();

    // Nesting is bounded, as SQL Server bounds it, so that no input can exhaust the stack.
    int depth_ = 0;
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > 400)
                compileError(191, 15, 1,
                             "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up "
                             "into smaller queries.",
                             p.peek().line);
        }
        ~DepthGuard() { --p.depth_; }
    };
    // A chain such as 1+1+...+1 or a AND b AND ... is parsed in a loop, but it makes a left-deep
    // tree. Evaluation walks such chains in a loop; binding, typing and destruction recurse. So the
    // operators of one outermost expression are bounded too: with the nesting bound, that bounds
    // the tree's height (SQL Server too answers a very long chain with 8631).
    int height_ = 0;
    static constexpr int kMaxOperators = 3000;
    void chainLink();
};

}  // namespace standin::sql::parse
