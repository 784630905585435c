#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "ValueConversion.h"

#include <gtest/gtest.h>

#include <clocale>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <stdexcept>

namespace {

FieldType Type(short sqlType, qulonglong size, short digits = 0, const char* name = "") {
    FieldType t;
    t.sqlType = sqlType;
    t.columnSize = size;
    t.decimalDigits = digits;
    t.typeName = QString::fromUtf8(name);
    return t;
}

const FieldType kInt = Type(SQL_INTEGER, 10, 0, "int");
const FieldType kTinyInt = Type(SQL_TINYINT, 3, 0, "tinyint");
const FieldType kSmallInt = Type(SQL_SMALLINT, 5, 0, "smallint");
const FieldType kBigInt = Type(SQL_BIGINT, 19, 0, "bigint");
const FieldType kBit = Type(SQL_BIT, 1, 0, "bit");
const FieldType kDecimal = Type(SQL_DECIMAL, 10, 2, "decimal");
const FieldType kNumeric50 = Type(SQL_NUMERIC, 5, 0, "numeric");
const FieldType kMoney = Type(SQL_DECIMAL, 19, 4, "money");
const FieldType kSmallMoney = Type(SQL_DECIMAL, 10, 4, "smallmoney");
const FieldType kFloat = Type(SQL_FLOAT, 53, 0, "float");
const FieldType kReal = Type(SQL_REAL, 24, 0, "real");
const FieldType kDate = Type(SQL_TYPE_DATE, 10, 0, "date");
const FieldType kDateTime = Type(SQL_TYPE_TIMESTAMP, 23, 3, "datetime");
const FieldType kSmallDateTime = Type(SQL_TYPE_TIMESTAMP, 16, 0, "smalldatetime");
const FieldType kDateTime2 = Type(SQL_TYPE_TIMESTAMP, 27, 7, "datetime2");
const FieldType kVarChar5 = Type(SQL_VARCHAR, 5, 0, "varchar");
const FieldType kNVarChar3 = Type(SQL_WVARCHAR, 3, 0, "nvarchar");
const FieldType kNVarCharMax = Type(SQL_WVARCHAR, 0, 0, "nvarchar");

// The converted value in one comparable text, or "error SQLSTATE".
std::string Show(const QString& value, const FieldType& type) {
    try {
        const ConvertedValue v = ConvertParameterValue(value, type);
        char buf[96];
        switch (v.kind) {
        case ConvertedValue::Kind::Integer: return "int " + std::to_string(v.integer);
        case ConvertedValue::Kind::Bit: return "bit " + std::to_string(v.integer);
        case ConvertedValue::Kind::Float: std::snprintf(buf, sizeof buf, "float %.17g", v.real); return buf;
        case ConvertedValue::Kind::Decimal: return "dec " + v.text.toStdString();
        case ConvertedValue::Kind::Date:
            std::snprintf(buf, sizeof buf, "date %04d-%02d-%02d", v.year, v.month, v.day);
            return buf;
        case ConvertedValue::Kind::Timestamp:
            std::snprintf(buf, sizeof buf, "ts %04d-%02d-%02d %02d:%02d:%02d.%09u", v.year, v.month, v.day, v.hour,
                          v.minute, v.second, v.fraction);
            return buf;
        case ConvertedValue::Kind::Text: return "text " + v.text.toStdString();
        }
        return "?";
    } catch (const DatabaseError& e) {
        return "error " + e.sqlState().toStdString();
    }
}

struct ConversionCase {
    const char* name;
    FieldType type;
    QString value;
    std::string expected;
};

class ValueConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ValueConversionTest, ConvertsOrRefuses) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(Show(c.value, c.type), c.expected)
        << "value '" << c.value.toStdString() << "' as " << c.type.displayName().toStdString();
}

std::string Name(const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Integers, ValueConversionTest,
    testing::Values(
        ConversionCase{"Plain", kInt, "42", "int 42"}, ConversionCase{"Signs", kInt, "-7", "int -7"},
        ConversionCase{"PlusSign", kInt, "+7", "int 7"}, ConversionCase{"LeadingZeros", kInt, "007", "int 7"},
        ConversionCase{"IntMax", kInt, "2147483647", "int 2147483647"},
        ConversionCase{"IntMin", kInt, "-2147483648", "int -2147483648"},
        ConversionCase{"IntOverflow", kInt, "2147483648", "error 22003"},
        ConversionCase{"TinyIntNegative", kTinyInt, "-1", "error 22003"},
        ConversionCase{"TinyIntMinusZero", kTinyInt, "-0", "int 0"},
        ConversionCase{"TinyIntMax", kTinyInt, "255", "int 255"},
        ConversionCase{"TinyIntOver", kTinyInt, "256", "error 22003"},
        ConversionCase{"SmallIntOver", kSmallInt, "-32769", "error 22003"},
        ConversionCase{"BigIntMin", kBigInt, "-9223372036854775808", "int -9223372036854775808"},
        ConversionCase{"BigIntOver", kBigInt, "9223372036854775808", "error 22003"},
        ConversionCase{"HugeDigits", kBigInt, "99999999999999999999999", "error 22003"},
        ConversionCase{"Empty", kInt, "", "error 22018"}, ConversionCase{"SignOnly", kInt, "-", "error 22018"},
        ConversionCase{"Fraction", kInt, "1.5", "error 22018"}, ConversionCase{"Blanks", kInt, " 12 ", "error 22018"},
        ConversionCase{"Letters", kInt, "12a", "error 22018"}, ConversionCase{"Exponent", kInt, "1e3", "error 22018"}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Bits, ValueConversionTest,
    testing::Values(ConversionCase{"One", kBit, "1", "bit 1"}, ConversionCase{"Zero", kBit, "0", "bit 0"},
                    ConversionCase{"True", kBit, "TRUE", "bit 1"}, ConversionCase{"False", kBit, "False", "bit 0"},
                    ConversionCase{"Two", kBit, "2", "error 22018"}, ConversionCase{"Yes", kBit, "yes", "error 22018"},
                    ConversionCase{"Empty", kBit, "", "error 22018"}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Decimals, ValueConversionTest,
    testing::Values(ConversionCase{"Exact", kDecimal, "12.34", "dec 12.34"},
                    ConversionCase{"PaddedScale", kDecimal, "5", "dec 5.00"},
                    ConversionCase{"RoundHalfUp", kDecimal, "12.345", "dec 12.35"},
                    ConversionCase{"RoundHalfAwayNegative", kDecimal, "-12.345", "dec -12.35"},
                    ConversionCase{"RoundDown", kDecimal, "12.3449", "dec 12.34"},
                    ConversionCase{"RoundCarries", kDecimal, "99.999", "dec 100.00"},
                    ConversionCase{"LeadingDot", kDecimal, ".5", "dec 0.50"},
                    ConversionCase{"TrailingDot", kDecimal, "5.", "dec 5.00"},
                    ConversionCase{"NegativeZero", kDecimal, "-0.001", "dec 0.00"},
                    ConversionCase{"LeadingZeros", kDecimal, "0001.10", "dec 1.10"},
                    ConversionCase{"MaxWhole", kDecimal, "99999999.99", "dec 99999999.99"},
                    ConversionCase{"TooManyWholeDigits", kDecimal, "123456789", "error 22003"},
                    ConversionCase{"RoundingOverflows", kDecimal, "99999999.995", "error 22003"},
                    ConversionCase{"FortyFiveDigits", kDecimal, "123456789012345678901234567890123456789012345",
                                   "error 22003"},
                    ConversionCase{"ManyDigitsThenLetter", kDecimal, "123456789012345678901234567890123456789012345x.5",
                                   "error 22018"},
                    ConversionCase{"ScaleZeroRounds", kNumeric50, "12345.5", "dec 12346"},
                    ConversionCase{"ScaleZeroRoundsOver", kNumeric50, "99999.5", "error 22003"},
                    ConversionCase{"ScaleZero", kNumeric50, "-12344.5", "dec -12345"},
                    ConversionCase{"Empty", kDecimal, "", "error 22018"},
                    ConversionCase{"Comma", kDecimal, "1,5", "error 22018"},
                    ConversionCase{"TwoDots", kDecimal, "1.2.3", "error 22018"},
                    ConversionCase{"DotOnly", kDecimal, ".", "error 22018"},
                    ConversionCase{"Exponent", kDecimal, "1e2", "error 22018"},
                    ConversionCase{"Blank", kDecimal, "1 ", "error 22018"},
                    ConversionCase{"Money", kMoney, "922337203685477.5807", "dec 922337203685477.5807"},
                    ConversionCase{"MoneyMin", kMoney, "-922337203685477.5808", "dec -922337203685477.5808"},
                    ConversionCase{"MoneyOver", kMoney, "922337203685477.5808", "error 22003"},
                    ConversionCase{"MoneyRounds", kMoney, "1.23456", "dec 1.2346"},
                    ConversionCase{"SmallMoneyOver", kSmallMoney, "214748.3648", "error 22003"},
                    ConversionCase{"SmallMoney", kSmallMoney, "-214748.3648", "dec -214748.3648"}),
    Name);

INSTANTIATE_TEST_SUITE_P(Floats, ValueConversionTest,
                         testing::Values(ConversionCase{"Plain", kFloat, "1.5", "float 1.5"},
                                         ConversionCase{"Exponent", kFloat, "-2.5E-3", "float -0.0025000000000000001"},
                                         ConversionCase{"Integer", kFloat, "7", "float 7"},
                                         ConversionCase{"Huge", kFloat, "1e309", "error 22003"},
                                         ConversionCase{"RealOverflow", kReal, "1e39", "error 22003"},
                                         ConversionCase{"RealOk", kReal, "3.5", "float 3.5"},
                                         ConversionCase{"Empty", kFloat, "", "error 22018"},
                                         ConversionCase{"Inf", kFloat, "inf", "error 22018"},
                                         ConversionCase{"NaN", kFloat, "nan", "error 22018"},
                                         ConversionCase{"Hex", kFloat, "0x10", "error 22018"},
                                         ConversionCase{"HalfExponent", kFloat, "1e", "error 22018"},
                                         ConversionCase{"Comma", kFloat, "1,5", "error 22018"}),
                         Name);

INSTANTIATE_TEST_SUITE_P(
    Dates, ValueConversionTest,
    testing::Values(
        ConversionCase{"Iso", kDate, "2024-02-29", "date 2024-02-29"},
        ConversionCase{"Compact", kDate, "20240229", "date 2024-02-29"},
        ConversionCase{"Russian", kDate, "29.02.2024", "date 2024-02-29"},
        ConversionCase{"NotLeap", kDate, "2023-02-29", "error 22018"},
        ConversionCase{"Feb30", kDate, "2024-02-30", "error 22018"},
        ConversionCase{"Month13", kDate, "2024-13-01", "error 22018"},
        ConversionCase{"DayZero", kDate, "2024-01-00", "error 22018"},
        ConversionCase{"Century", kDate, "1900-02-29", "error 22018"},
        ConversionCase{"Year2000Leap", kDate, "2000-02-29", "date 2000-02-29"},
        ConversionCase{"Empty", kDate, "", "error 22018"},
        ConversionCase{"TimeOnDate", kDate, "2024-01-01 10:00", "error 22018"},
        ConversionCase{"SlashForm", kDate, "2024/01/01", "error 22018"},
        ConversionCase{"ShortYear", kDate, "01.02.24", "error 22018"},
        ConversionCase{"DateYearOne", kDate, "0001-01-01", "date 0001-01-01"},
        ConversionCase{"YearZero", kDate, "0000-01-01", "error 22008"},
        ConversionCase{"DateTimeMidnight", kDateTime, "2024-03-01", "ts 2024-03-01 00:00:00.000000000"},
        ConversionCase{"DateTimeMinutes", kDateTime, "2024-03-01 10:11", "ts 2024-03-01 10:11:00.000000000"},
        ConversionCase{"DateTimeSeconds", kDateTime, "2024-03-01T10:11:12", "ts 2024-03-01 10:11:12.000000000"},
        ConversionCase{"DateTimeFraction", kDateTime, "2024-03-01 10:11:12.5", "ts 2024-03-01 10:11:12.500000000"},
        ConversionCase{"DateTimeMillis", kDateTime, "2024-03-01 23:59:59.997", "ts 2024-03-01 23:59:59.997000000"},
        ConversionCase{"DateTimeTooManyDigits", kDateTime, "2024-03-01 10:11:12.1234", "error 22018"},
        ConversionCase{"RussianWithTime", kDateTime, "01.03.2024 10:11:12", "ts 2024-03-01 10:11:12.000000000"},
        ConversionCase{"RussianNoFraction", kDateTime, "01.03.2024 10:11:12.5", "error 22018"},
        ConversionCase{"RussianNoT", kDateTime, "01.03.2024T10:11", "error 22018"},
        ConversionCase{"CompactNoTime", kDateTime, "20240301 10:11", "error 22018"},
        ConversionCase{"Hour24", kDateTime, "2024-03-01 24:00", "error 22018"},
        ConversionCase{"Minute60", kDateTime, "2024-03-01 10:60", "error 22018"},
        ConversionCase{"SingleDigitHour", kDateTime, "2024-03-01 9:05", "error 22018"},
        ConversionCase{"TrailingBlank", kDateTime, "2024-03-01 ", "error 22018"},
        ConversionCase{"DateTimeBefore1753", kDateTime, "1752-12-31", "error 22008"},
        ConversionCase{"DateTime1753", kDateTime, "1753-01-01", "ts 1753-01-01 00:00:00.000000000"},
        ConversionCase{"SmallDateTimeBefore1900", kSmallDateTime, "1899-12-31 23:59", "error 22008"},
        ConversionCase{"SmallDateTimeLast", kSmallDateTime, "2079-06-06 23:59", "ts 2079-06-06 23:59:00.000000000"},
        ConversionCase{"SmallDateTimeAfter", kSmallDateTime, "2079-06-07", "error 22008"},
        ConversionCase{"DateTime2Seven", kDateTime2, "0001-01-01 00:00:00.1234567", "ts 0001-01-01 00:00:00.123456700"},
        ConversionCase{"DateTime2Eight", kDateTime2, "2024-01-01 00:00:00.12345678", "error 22018"}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Texts, ValueConversionTest,
    testing::Values(ConversionCase{"AsIs", kVarChar5, " a b ", "text  a b "},
                    ConversionCase{"TooLong", kVarChar5, "abcdef", "error 22001"},
                    ConversionCase{"CyrillicFits", kNVarChar3, QString::fromUtf8("ЖЁя"), "text ЖЁя"},
                    ConversionCase{"CyrillicTooLong", kNVarChar3, QString::fromUtf8("ЖЁяж"), "error 22001"},
                    ConversionCase{"Max", kNVarCharMax, QString(10000, QLatin1Char('x')),
                                   "text " + std::string(10000, 'x')},
                    ConversionCase{"EmptyText", kVarChar5, "", "text "}),
    Name);

TEST(ValueConversion, MessageNamesValueAndType) {
    try {
        ConvertParameterValue(QStringLiteral("2024-02-30"), kDateTime);
        FAIL() << "accepted";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("'2024-02-30'"))) << e.what();
        EXPECT_TRUE(e.message().contains(QLatin1String("datetime"))) << e.what();
    }
    try {
        ConvertParameterValue(QStringLiteral("123456789"), kDecimal);
        FAIL() << "accepted";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("decimal(10,2)"))) << e.what();
    }
    // A long value is named by its first 1,000 characters and its length.
    try {
        ConvertParameterValue(QString(100000, u'7') + u'x', kDecimal);
        FAIL() << "accepted";
    } catch (const DatabaseError& e) {
        EXPECT_LT(e.message().size(), 1100) << e.what();
        EXPECT_TRUE(e.message().contains(QString(1000, u'7') + QStringLiteral("… (всего символов: 100001)")))
            << e.what();
    }
}

// The layer's own refusals read in Russian, like every other message of the program.
TEST(ValueConversion, OwnMessagesAreInRussian) {
    struct Row {
        QString value;
        FieldType type;
        const char* text;
    };
    for (const Row& r : {Row{QStringLiteral("x1"), kFloat, "Значение 'x1' нельзя преобразовать в тип float."},
                         Row{QStringLiteral("1e309"), kFloat, "Значение '1e309' вне диапазона типа float."}}) {
        try {
            ConvertParameterValue(r.value, r.type);
            ADD_FAILURE() << "accepted " << r.value.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.message().toStdString(), r.text);
        }
    }
    DatabaseQuery never(QStringLiteral("Data Source=127.0.0.1,1;User ID=sa;"));
    try {
        never.ExecuteStatement(QString());
        ADD_FAILURE() << "accepted an empty statement";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.message().toStdString(), "Текст команды пуст.");
    }
}

// Number reading follows no locale: under a Russian locale (decimal comma) a decimal point still
// reads, and a comma is still refused.
TEST(ValueConversion, FloatsReadTheSameUnderARussianLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "ru_RU.UTF-8 is missing (Debian's locales-all)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    double half = 0, exponent = 0;
    bool commaRefused = false;
    try {
        half = ConvertParameterValue(QStringLiteral("1.5"), kFloat).real;
        exponent = ConvertParameterValue(QStringLiteral("-2.5E-3"), kFloat).real;
        ConvertParameterValue(QStringLiteral("1,5"), kFloat);
    } catch (const DatabaseError& e) {
        commaRefused = e.sqlState() == QLatin1String("22018") && half != 0;
    }
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(half, 1.5);
    EXPECT_EQ(exponent, -2.5E-3);
    EXPECT_TRUE(commaRefused);
}

TEST(FieldTypeName, ReadableForMessages) {
    EXPECT_EQ(Type(SQL_INTEGER, 10).displayName().toStdString(), "int");
    EXPECT_EQ(Type(SQL_NUMERIC, 5, 1).displayName().toStdString(), "numeric(5,1)");
    EXPECT_EQ(kMoney.displayName().toStdString(), "money");
    EXPECT_EQ(Type(SQL_VARCHAR, 40).displayName().toStdString(), "varchar(40)");
    EXPECT_EQ(kNVarCharMax.displayName().toStdString(), "nvarchar(max)");
    EXPECT_EQ(Type(SQL_TYPE_TIMESTAMP, 23, 3).displayName().toStdString(), "datetime");
}

TEST(DatabaseErrorText, JoinsAllRecordsFirstIsMain) {
    const DatabaseError e({DiagnosticRecord{"42000", 4060, "first"}, DiagnosticRecord{"08001", 18456, "second"}});
    EXPECT_EQ(e.message().toStdString(), "first\nsecond");
    EXPECT_STREQ(e.what(), "first\nsecond");
    EXPECT_EQ(e.sqlState().toStdString(), "42000");
    EXPECT_EQ(e.nativeError(), 4060);
    EXPECT_TRUE(e.hasNativeError(18456));
    EXPECT_FALSE(e.hasNativeError(1));
}

// One reader for every error's message: both error types of the layer (Cyrillic kept exactly) and
// any other exception's what().
TEST(DatabaseErrorText, ErrorMessageReadsEveryKind) {
    const QString first = QString::fromUtf8("Ошибка входа"), second = QString::fromUtf8("вторая запись");
    const DatabaseError db({DiagnosticRecord{"28000", 18456, first}, DiagnosticRecord{"01000", 0, second}});
    EXPECT_EQ(ErrorMessage(db), first + QLatin1Char('\n') + second);
    const UsageError usage(QString::fromUtf8("Поле 5 вне диапазона (2 поля)."));
    EXPECT_EQ(ErrorMessage(usage), QString::fromUtf8("Поле 5 вне диапазона (2 поля)."));
    EXPECT_STREQ(usage.what(), "Поле 5 вне диапазона (2 поля).");
    EXPECT_EQ(ErrorMessage(std::runtime_error("disk full")), QStringLiteral("disk full"));
}

// The records come only from a DatabaseError, all of them in order; other errors have their text alone.
TEST(DatabaseErrorText, ErrorRecordsReadsOnlyTheServersRecords) {
    const DatabaseError db({DiagnosticRecord{"23000", 2627, QStringLiteral("duplicate key")},
                            DiagnosticRecord{"01000", 3621, QStringLiteral("statement terminated")}});
    const QList<DiagnosticRecord> records = ErrorRecords(db);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].sqlState, QStringLiteral("23000"));
    EXPECT_EQ(records[0].nativeError, 2627);
    EXPECT_EQ(records[1].nativeError, 3621);
    EXPECT_EQ(records[1].text, QStringLiteral("statement terminated"));
    EXPECT_TRUE(ErrorRecords(UsageError(QStringLiteral("no rowset"))).isEmpty());
    EXPECT_TRUE(ErrorRecords(std::runtime_error("disk full")).isEmpty());
}

}  // namespace
