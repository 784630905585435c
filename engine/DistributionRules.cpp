// The rules of distribution files, shared by the installation stages and the distribution check.
#include "DistributionRules.h"

#include "Cp1251.h"
#include "ValueConversion.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kUndefinedByte = char(0x98);  // the one byte code page 1251 leaves undefined
constexpr qint64 kReadStep = 1 << 20;

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString TooLarge() {
    return QStringLiteral("файл больше %1 МБ, предела для файлов дистрибутива").arg(kDistributionFileLimit >> 20);
}

// Whether the bytes are valid UTF-8 holding at least one character of two or more bytes. Text in
// code page 1251 practically never is: its letters 0xC0-0xFF stand next to each other, and a lead
// byte of UTF-8 followed by another lead byte is not UTF-8.
bool IsMultibyteUtf8(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    bool multibyte = false;
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int follow = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (i + follow >= n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (int k = 2; k <= follow; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        multibyte = true;
        i += follow + 1;
    }
    return multibyte;
}

bool StartsWithBom(QByteArrayView bytes) { return bytes.startsWith("\xEF\xBB\xBF"); }

const QString& BomText() {
    static const QString text =
        QStringLiteral("в начале файла метка порядка байтов UTF-8 (EF BB BF), а файлы дистрибутива записаны в "
                       "кодовой странице 1251 (Windows-1251)");
    return text;
}

const QString& Utf8Text() {
    static const QString text =
        QStringLiteral("текст в кодировке UTF-8, а файлы дистрибутива записаны в кодовой странице 1251 (Windows-1251)");
    return text;
}

const QString& UndefinedByteText() {
    static const QString text =
        QStringLiteral("байт 0x98, которому в кодовой странице 1251 не соответствует ни один символ");
    return text;
}

// What is wrong with one line's bytes as code page 1251 text (NUL only when asked); empty when nothing.
// UTF-8 is named first: its text holds 0x98 often (the capital И is D0 98).
QString LineTextProblem(QByteArrayView line, bool nul) {
    if (IsMultibyteUtf8(line)) return Utf8Text();
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (nul && line[i] == '\0') return QStringLiteral("байт 0x00 (NUL), на нём текст пакета оборвался бы");
        if (line[i] == kUndefinedByte) return UndefinedByteText();
    }
    return {};
}

}  // namespace

QString ShownValue(QStringView value, qsizetype length) {
    if (length < 0) length = value.size();
    if (length <= kShownValueLength) return value.toString();
    return value.left(kShownValueLength).toString() + QStringLiteral("… (всего символов: ") + QString::number(length) +
           u')';
}

QString ReadDistributionFile(const QString& path, QByteArray& bytes, bool* opened) {
    bytes.clear();
    if (opened) *opened = false;
    // Opened without waiting for a pipe's writer; reads wait for data as usual.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SystemReason(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SystemReason(errno);
    if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
    if (opened) *opened = true;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemReason(errno);
    if (S_ISREG(st.st_mode) && st.st_size > kDistributionFileLimit) return TooLarge();
    // A regular file is read into a buffer of its size; anything else in steps, up to one byte past
    // the limit.
    qint64 room = S_ISREG(st.st_mode) ? qint64(st.st_size) + 1 : kReadStep;
    bytes.resize(room);
    qint64 got = 0;
    for (;;) {
        if (got == room) {
            if (got > kDistributionFileLimit) break;
            room = qMin(room * 2, kDistributionFileLimit + 1);
            bytes.resize(room);
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(room - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            return SystemReason(error);
        }
        if (n == 0) break;
        got += n;
    }
    if (got > kDistributionFileLimit) {
        bytes.clear();
        bytes.squeeze();
        return TooLarge();
    }
    bytes.resize(got);
    return {};
}

QString LineProblem::inFile(const QString& file) const {
    return QStringLiteral("Файл ") + file + QStringLiteral(", строка ") + QString::number(line) + QStringLiteral(": ") +
           what + u'.';
}

LineProblem ScriptTextProblem(QByteArrayView bytes) {
    if (StartsWithBom(bytes)) return {1, BomText()};
    qsizetype lineNo = 1;
    for (qsizetype start = 0; start < bytes.size(); ++lineNo) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        if (QString what = LineTextProblem(bytes.sliced(start, end - start), true); !what.isEmpty())
            return {lineNo, what};
        start = end + 1;
    }
    return {};
}

LineProblem DataTextProblem(const CsvLines& lines) {
    if (lines.count() > 0 && StartsWithBom(lines.bytes(0))) return {1, BomText()};
    for (qsizetype i = 0; i < lines.count(); ++i)
        if (QString what = LineTextProblem(lines.bytes(i), false); !what.isEmpty()) return {i + 1, what};
    return {};
}

std::vector<qsizetype> TableColumns::keep() const {
    std::vector<qsizetype> k;
    k.reserve(capacity.size() + 1);
    for (qsizetype c : capacity) k.push_back(c < 0 ? -1 : qMax(c, kShownValueLength));
    k.push_back(kShownValueLength);  // values past the last column are only shown
    return k;
}

qsizetype ColumnCapacity(const FieldType& type) {
    // The same limit as the conversion of a text parameter applies.
    const bool limited = type.columnSize > 0 && type.columnSize < qulonglong(1) << 30;
    return BindKind(type) == ConvertedValue::Kind::Text && limited ? qsizetype(type.columnSize) : -1;
}

QString DataRowProblem(QByteArrayView line, CsvRow& row, const TableColumns& columns,
                       const std::vector<qsizetype>& keep) {
    SplitCsvValuesInto(line, row, &keep);
    if (row.unclosedQuote) return QStringLiteral("кавычка не закрыта");
    const qsizetype n = row.size();
    if (n == 0) return {};
    if (n > columns.count())
        return QStringLiteral("значений %1 больше, чем столбцов в заголовке (%2)").arg(n).arg(columns.count());
    if (n < columns.count())
        return QStringLiteral("значений %1 меньше, чем столбцов в заголовке (%2)").arg(n).arg(columns.count());
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype capacity = i < qsizetype(columns.capacity.size()) ? columns.capacity[size_t(i)] : -1;
        if (capacity >= 0 && row.length(i) > capacity)
            return QStringLiteral("значение столбца «") + columns.names[i] + QStringLiteral("» длиной ") +
                   QString::number(row.length(i)) + QStringLiteral(" символов не помещается в столбец (не более ") +
                   QString::number(capacity) + QStringLiteral(" символов)");
    }
    return {};
}

std::vector<qsizetype> DeclaredCapacities(const QString& script, const QString& table, const QStringList& header) {
    std::vector<qsizetype> result(size_t(header.size()), -1);
    const QRegularExpression create(
        QStringLiteral("CREATE\\s+TABLE\\s+(?:(?:\\[[^\\]]*\\]|\\w+)\\s*\\.\\s*)?(?:\\[%1\\]|%1\\b)\\s*\\(")
            .arg(QRegularExpression::escape(table)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch found = create.match(script);
    if (!found.hasMatch()) return result;
    // The column definitions: the text up to the parenthesis that closes the list, split at the
    // commas outside inner parentheses.
    QStringList definitions;
    qsizetype depth = 0, from = found.capturedEnd();
    for (qsizetype i = from; i < script.size(); ++i) {
        const QChar c = script[i];
        if (c == u'(') {
            ++depth;
        } else if (c == u')' && depth > 0) {
            --depth;
        } else if ((c == u')' || c == u',') && depth == 0) {
            definitions << script.mid(from, i - from);
            from = i + 1;
            if (c == u')') break;
        }
    }
    static const QRegularExpression column(
        QStringLiteral(
            "^\\s*(?:\\[([^\\]]+)\\]|\"([^\"]+)\"|(\\w+))\\s+\\[?(n?char|n?varchar)\\]?\\s*\\(\\s*(\\d+|max)\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    QHash<QString, qsizetype> declared;
    for (const QString& d : definitions) {
        const QRegularExpressionMatch m = column.match(d);
        if (!m.hasMatch()) continue;
        const QString name = m.captured(1) + m.captured(2) + m.captured(3);
        const QString size = m.captured(5);
        declared.insert(name.toLower(), size.compare(u"max", Qt::CaseInsensitive) == 0 ? -1 : size.toLongLong());
    }
    for (qsizetype i = 0; i < header.size(); ++i) {
        QString name = header[i];
        if (name.startsWith(u'[') && name.endsWith(u']')) name = name.mid(1, name.size() - 2);
        result[size_t(i)] = declared.value(name.toLower(), -1);
    }
    return result;
}
