// SQL values on the wire: decoding RPC parameters into the engine's Param and encoding result
// columns (COLMETADATA) and rows (ROW) from the engine's Column and Value, for TDS 7.1 to 7.4.
#pragma once

#include "sql/collation.h"
#include "sql/engine.h"
#include "tds_wire.h"

#include <string>
#include <vector>

namespace standin::tds {

// TDS versions as LOGIN7 carries them (little-endian field values).
constexpr uint32_t kTds71 = 0x71000001, kTds72 = 0x72090002, kTds73 = 0x730B0003, kTds74 = 0x74000004;

// The collation of a new stand-in's databases as TDS carries it: Cyrillic_General_CI_AS (LCID
// 0x0419, case-insensitive, kana- and width-insensitive), code page 1251. A database's own
// collation goes in its ENVCHANGE and with its character columns (collation.h).
constexpr uint8_t kCollation[5] = {0x19, 0x04, 0xD0, 0x00, 0x00};

// A parameter whose wire type the stand-in does not take (binary, GUID...): the request gets SQL
// Server's error 8009 instead of being run. With codePage set, the type is known but its text is
// in a code page the stand-in has no table for (the LCID of its collation names it).
struct UnsupportedParam : std::runtime_error {
    UnsupportedParam(int ordinal, std::string name, uint8_t type, int codePage = 0, uint32_t lcid = 0)
        : std::runtime_error("unsupported parameter type"), ordinal(ordinal), name(std::move(name)), type(type),
          codePage(codePage), lcid(lcid) {}
    int ordinal;
    std::string name;
    uint8_t type;
    int codePage;
    uint32_t lcid;
};

// The Windows code page of a character value's five collation bytes: UTF-8 by its flag, a SQL
// collation by its sort id, else the code page of its LCID's locale (932 for 0x0411 Japanese,
// 1250 for Polish, 1251 for Russian ...); an LCID it does not know (0 among them) gives 1251.
int WireCodePage(const uint8_t* collation);

// Reads one RPC parameter: name, status flags, TYPE_INFO and value. Throws ProtocolError on
// malformed input, UnsupportedParam for a type the engine has no counterpart for.
Param ReadParam(Reader& r, uint32_t version, int ordinal);
// Reads a TYPE_INFO from `ti` and its value from `r` into p's type and value (an RPC parameter
// has both in one stream; a bulk load has the TYPE_INFO in its COLMETADATA and the values in its
// rows, where a text value starts with a text pointer: bulkRow).
void ReadTypedValue(Reader& ti, Reader& r, uint32_t version, int ordinal, Param& p, bool bulkRow);
// The length of the TYPE_INFO that follows a type byte; UnsupportedParam for a type not read here.
size_t TypeInfoLength(uint8_t type);

// How one result column goes on the wire (chosen once per result set).
struct WireColumn {
    uint8_t type = 0;        // TDS type byte
    uint32_t maxLength = 0;  // TYPE_INFO length (0xFFFF: PLP)
    uint8_t precision = 0, scale = 0;
    Type sqlType = Type::Int;
    bool plp = false;
    bool asText = false;                       // date types sent as NVARCHAR to clients older than 7.3
    uint8_t collation = kCyrillicGeneralCiAs;  // character types: the collation's id
};

// Appends COLMETADATA for `columns` and fills `wire` with the chosen encodings. `rows` lets
// character columns without a usable declared length be sized to the data. Character columns
// without a collation of their own take `collation` (the session database's).
void WriteColMetadata(std::string& out, const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows,
                      uint32_t version, std::vector<WireColumn>& wire, uint8_t collation = kCyrillicGeneralCiAs);
// Appends one ROW token.
void WriteRow(std::string& out, const std::vector<Value>& row, const std::vector<WireColumn>& wire);
// Appends one value in its column's wire form (also used for RETURNVALUE).
void WriteValue(std::string& out, const Value& v, const WireColumn& c);
// The wire form of an INT output parameter or column.
WireColumn IntColumn();
// Appends TYPE_INFO of a wire column.
void WriteTypeInfo(std::string& out, const WireColumn& c, uint32_t version);

// A declared type as T-SQL spells it ("INT", "VARCHAR(40)", "DECIMAL(10,2)") and a value as a
// literal ("NULL", "12", "'text'"), for the request trace.
std::string TypeName(const TypeInfo& t);
std::string ValueLiteral(const Value& v, size_t maxChars = 200);

// Days since 0001-01-01 of a proleptic Gregorian date and back.
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);

}  // namespace standin::tds
