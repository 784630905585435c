// The tokenizer: T-SQL's lexical rules (bracketed and quoted identifiers, N'' strings, numbers,
// variables, nested /* */ comments), with the line of each token for error messages.
#include <cstring>
#include <set>

#include "parser.h"

namespace standin::sql::parse {

namespace {

// Bytes from 0x80 up count as letters, so every byte of a UTF-8 character outside ASCII stays
// inside the name without being decoded. The parameter is unsigned because a negative char would
// fail that test.
bool isIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}
// Digits, '@' and '$' may continue a name but not begin one: a leading digit starts a number and a
// leading '@' a variable.
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '@' || c == '$'; }

}  // namespace

// The set compares with case and holds capitals, so a word must be upper-cased before it is looked
// up. The tokenizer does not consult it: a keyword leaves tokenize() as a plain Ident token, and
// the parser decides what it means.
const std::set<std::string>& reservedWords() {
    // clang-format off
    static const std::set<std::string> words = {
        "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN",
        "BREAK", "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT", "CLOSE", "CLUSTERED",
        "COALESCE", "COLLATE", "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT", "CONTAINS", "CONTAINSTABLE",
        "CONTINUE", "CONVERT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME",
        "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE", "DBCC", "DEALLOCATE", "DECLARE",
        "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT", "DISTRIBUTED", "DOUBLE", "DROP", "DUMP",
        "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXIT", "EXTERNAL",
        "FETCH", "FILE", "FILLFACTOR", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE", "FROM", "FULL",
        "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING", "HOLDLOCK", "IDENTITY", "IDENTITY_INSERT",
        "IDENTITYCOL", "IF", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY",
        "KILL", "LEFT", "LIKE", "LINENO", "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NOT",
        "NULL", "NULLIF", "OF", "OFF", "OFFSETS", "ON", "OPEN", "OPENDATASOURCE", "OPENQUERY",
        "OPENROWSET", "OPENXML", "OPTION", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PIVOT", "PLAN",
        "PRECISION", "PRIMARY", "PRINT", "PROC", "PROCEDURE", "PUBLIC", "RAISERROR", "READ", "READTEXT",
        "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT", "RETURN", "REVERT", "REVOKE",
        "RIGHT", "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA", "SECURITYAUDIT", "SELECT",
        "SESSION_USER", "SET", "SETUSER", "SHUTDOWN", "SOME", "STATISTICS", "SYSTEM_USER", "TABLE",
        "TABLESAMPLE", "TEXTSIZE", "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRIGGER", "TRUNCATE",
        "TRY_CONVERT", "TSEQUAL", "UNION", "UNIQUE", "UNPIVOT", "UPDATE", "UPDATETEXT", "USE", "USER",
        "VALUES", "VARYING", "VIEW", "WAITFOR", "WHEN", "WHERE", "WHILE", "WITH", "WRITETEXT",
    };
    // clang-format on
    return words;
}

// Never returns, and callers depend on that: the scanning loops in tokenize() would read past the
// end of the text if they went on after an error.
[[noreturn]] void compileError(int number, uint8_t cls, uint8_t state, const std::string& text, int line) {
    SqlError e(number, cls, state, text, Abort::Compile);
    e.msg.line = line;
    throw e;
}

// Each round of the outer loop skips blanks and comments, then reads one token at s[i]. The branch
// order matters: N'...' must be tried before plain names, or its N would become an identifier. An
// End token closes the list, even for empty text.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    // Adds the line breaks of a stretch that was scanned without counting. It runs after the token
    // or comment has been read, so errors raised inside that stretch still carry the line where it
    // began.
    auto countLines = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (s[k] == '\n') ++line;
    };
    while (true) {
        // blanks and comments
        while (i < s.size()) {
            // Unsigned, so that UTF-8 bytes do not turn negative and pass the c <= ' ' test as
            // blanks.
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '\n') {
                // Also counts the break that ends a -- comment, because the loop for those stops
                // in front of it.
                ++line;
                ++i;
            } else if (c <= ' ')
                ++i;
            else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
                while (i < s.size() && s[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                size_t start = i;
                int depth = 0;
                while (i < s.size()) {
                    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                        ++depth;
                        i += 2;
                    } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
                        i += 2;
                        if (--depth == 0) break;
                    } else
                        ++i;
                }
                if (depth > 0) compileError(113, 15, 1, "Missing end comment mark '*/'.", line);
                countLines(start, i);
            } else
                break;
        }
        Token t;
        // pos and end are byte offsets into s, end being one past the token, with delimiters
        // included. Text between two tokens can therefore be cut out of the source.
        t.pos = i;
        t.line = line;
        if (i >= s.size()) {
            t.kind = Token::End;
            t.end = i;
            out.push_back(t);
            return out;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '[' || c == '"') {
            // A delimited identifier: [name] or "name", the closing character doubled inside.
            const char close = c == '[' ? ']' : '"';
            std::string v;
            size_t k = i + 1;
            // v collects the name without its delimiters: [a]]b] gives a]b. Only the closing
            // character is doubled, so a '[' inside brackets is ordinary text. Double quotes make
            // an identifier here whatever the session's options are.
            for (;; ++k) {
                if (k >= s.size())
                    compileError(105, 15, 1, "Unclosed quotation mark after the character string '" + v + "'.", line);
                if (s[k] == close) {
                    if (k + 1 < s.size() && s[k + 1] == close) {
                        v += close;
                        ++k;
                        continue;
                    }
                    break;
                }
                v += s[k];
            }
            countLines(i, k);
            t.kind = Token::QuotedIdent;
            t.text = v;
            i = k + 1;
        } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'')) {
            // Starts behind the opening quote, which is one byte in, or two when an N precedes it.
            size_t k = i + (c == '\'' ? 1 : 2);
            t.national = c != '\'';
            std::string v;
            // A doubled quote stands for one: 'it''s' gives it's. Line breaks are kept in the
            // value and counted afterwards.
            for (;; ++k) {
                if (k >= s.size())
                    compileError(105, 15, 1, "Unclosed quotation mark after the character string '" + v + "'.", line);
                if (s[k] == '\'') {
                    if (k + 1 < s.size() && s[k + 1] == '\'') {
                        v += '\'';
                        ++k;
                        continue;
                    }
                    break;
                }
                v += s[k];
            }
            countLines(i, k);
            t.kind = Token::String;
            t.text = v;
            i = k + 1;
        } else if ((c >= '0' && c <= '9') ||
                   (c == '.' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t k = i;
            // A hexadecimal constant keeps its 0x prefix in the text, by which numberLiteral()
            // recognises it.
            if (c == '0' && k + 1 < s.size() && (s[k + 1] == 'x' || s[k + 1] == 'X')) {
                k += 2;
                while (k < s.size() && isxdigit(static_cast<unsigned char>(s[k]))) ++k;
            } else {
                while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) ++k;
                // Digits after the point are optional, so "1." is a number, and ".5" arrives here
                // with no digits before it.
                if (k < s.size() && s[k] == '.') {
                    ++k;
                    while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) ++k;
                }
                // The exponent is taken only if a digit follows it, after an optional sign. In
                // "1e5" all three characters are the number; in "1ex" the number is "1" and "ex"
                // becomes a name of its own.
                if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
                    size_t e = k + 1;
                    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
                    if (e < s.size() && isdigit(static_cast<unsigned char>(s[e]))) {
                        k = e;
                        while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) ++k;
                    }
                }
            }
            t.kind = Token::Number;
            t.text = s.substr(i, k - i);
            i = k;
        } else if (c == '@') {
            size_t k = i + 1;
            // The '@' signs stay in the text; primary() tells @@ROWCOUNT from @x by the second
            // character.
            if (k < s.size() && s[k] == '@') ++k;
            while (k < s.size() && isIdentChar(static_cast<unsigned char>(s[k]))) ++k;
            t.kind = Token::Variable;
            t.text = s.substr(i, k - i);
            i = k;
        } else if (isIdentStart(c)) {
            size_t k = i + 1;
            while (k < s.size() && isIdentChar(static_cast<unsigned char>(s[k]))) ++k;
            t.kind = Token::Ident;
            t.text = s.substr(i, k - i);
            i = k;
        } else {
            // Pairs are compared before the single character is accepted, otherwise "<=" would
            // come out as "<" and "=". A ':' or '!' is valid only as part of a pair.
            static const char* two[] = {"<>", "!=", "<=", ">=", "!<", "!>", "::", "+=", "-=", nullptr};
            t.kind = Token::Op;
            t.text = std::string(1, static_cast<char>(c));
            for (int k = 0; two[k]; ++k)
                if (s.compare(i, 2, two[k]) == 0) {
                    t.text = two[k];
                    break;
                }
            if (t.text.size() == 1 && !strchr("=<>+-*/%(),.;&|^~", c))
                compileError(102, 15, 1, "Incorrect syntax near '" + t.text + "'.", line);
            i += t.text.size();
        }
        // Delimiters are already gone from the text and do not count towards the limit, while the
        // '@' of a variable does.
        if (t.kind == Token::Ident || t.kind == Token::QuotedIdent || t.kind == Token::Variable) {
            // SQL Server's names hold at most 128 UTF-16 units: a character outside the BMP takes two.
            // The message quotes the longest whole-character start of at most 128 units.
            size_t units = 0, cut = t.text.size();
            // Works on UTF-8 bytes: continuation bytes are skipped and a lead byte from 0xF0 up
            // begins a four-byte character, two UTF-16 units. With 127 letters and then such a
            // character, units reaches 129 and cut stays at 127, so the message quotes just the
            // letters.
            for (size_t k = 0; k < t.text.size(); ++k) {
                unsigned char b = static_cast<unsigned char>(t.text[k]);
                if ((b & 0xC0) == 0x80) continue;
                units += b >= 0xF0 ? 2 : 1;
                // The text's full size means that no cut is set yet. Later characters leave the
                // first cut alone, and as it falls on a lead byte, no character is split.
                if (units > 128 && cut == t.text.size()) cut = k;
            }
            if (units > 128)
                compileError(103, 15, 4,
                             "The identifier that starts with '" + t.text.substr(0, cut) +
                                 "' is too long. Maximum length is 128.",
                             line);
        }
        t.end = i;
        out.push_back(std::move(t));
    }
}

}  // namespace standin::sql::parse
