"""Conformance table of the stand-in through python3-pyodbc over the FreeTDS ODBC driver: the type
information the driver asks at connect (sp_datatype_info_100) and the values that depend on it.

Usage: pyodbc_conformance.py PORT, with the password of the login "sa" on standard input.
Prints one line per row and "all rows passed" at the end; exits 1 after the rows if any failed.
"""
import datetime
import sys

import pyodbc

PORT = int(sys.argv[1])
PASSWORD = sys.stdin.readline().rstrip("\n")

conn = pyodbc.connect("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%d;TDS_Version=7.4;UID=sa;PWD={%s};"
                      "DATABASE=master;ClientCharset=UTF-8" % (PORT, PASSWORD), autocommit=True, timeout=30)
cur = conn.cursor()
failed = 0


def report(name, ok, detail=""):
    global failed
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else " " + detail))
    failed += 0 if ok else 1


# (name, SQL type asked, the type names expected first, with their column sizes)
TYPE_INFO = [
    ("type info of SQL_TYPE_TIMESTAMP", pyodbc.SQL_TYPE_TIMESTAMP, [("datetime", 23), ("datetime2", 27)]),
    ("type info of SQL_INTEGER", pyodbc.SQL_INTEGER, [("int", 10), ("int identity", 10)]),
    ("type info of SQL_WVARCHAR", pyodbc.SQL_WVARCHAR, [("nvarchar", 4000), ("sysname", 128)]),
    ("type info of SQL_TYPE_DATE", pyodbc.SQL_TYPE_DATE, [("date", 10)]),
]
for name, sql_type, expected in TYPE_INFO:
    try:
        rows = cur.getTypeInfo(sql_type).fetchall()
        got = [(r.type_name, r.column_size) for r in rows][:len(expected)]
        report(name, got == expected and all(r.data_type == sql_type for r in rows), repr(got))
    except pyodbc.Error as e:
        report(name, False, repr(e))

try:
    rows = cur.getTypeInfo().fetchall()
    codes = [r.data_type for r in rows]
    report("type info of all types, ordered by code", len(rows) > 20 and codes == sorted(codes), repr(codes))
except pyodbc.Error as e:
    report("type info of all types", False, repr(e))

# (name, column, value sent, value read back): pyodbc sizes datetime parameters by the type info.
cur.execute("CREATE TABLE conf_o (id int NOT NULL PRIMARY KEY, dt datetime NULL, dt2 datetime2(7) NULL)")
STORED = [
    ("datetime keeps its milliseconds", "dt", datetime.datetime(2024, 2, 29, 13, 45, 30, 123000),
     datetime.datetime(2024, 2, 29, 13, 45, 30, 123000)),
    ("datetime2 keeps its milliseconds", "dt2", datetime.datetime(1999, 12, 31, 23, 59, 59, 987000),
     datetime.datetime(1999, 12, 31, 23, 59, 59, 987000)),
    # The driver sends a time as TIME (0x29): a time of day on 1900-01-01.
    ("time into datetime2", "dt2", datetime.time(8, 1, 2), datetime.datetime(1900, 1, 1, 8, 1, 2)),
]
for i, (name, column, sent, expected) in enumerate(STORED, 1):
    try:
        cur.execute("INSERT INTO conf_o (id, %s) VALUES (?, ?)" % column, i, sent)
        got = cur.execute("SELECT %s FROM conf_o WHERE id = ?" % column, i).fetchone()[0]
        report(name, got == expected, repr(got))
    except pyodbc.Error as e:
        report(name, False, repr(e))

cur.execute("CREATE TABLE conf_p (id int NOT NULL PRIMARY KEY)")
# (name, batch, query read back, its first row)
PROCEDURES = [
    ("bare procedure name at the batch start", None, "sp_helpfile", ("master", 1)),
    ("sp_datatype_info for SQL_BIGINT", None, "EXEC sp_datatype_info -5, 3", ("bigint", -5)),
    ("rollback to a savepoint", "BEGIN TRAN; INSERT INTO conf_p VALUES (1); SAVE TRAN half; "
     "INSERT INTO conf_p VALUES (2); ROLLBACK TRAN half; COMMIT", "SELECT COUNT(*), MAX(id) FROM conf_p", (1, 1)),
]
for name, batch, query, expected in PROCEDURES:
    try:
        if batch:
            cur.execute(batch)
            while cur.nextset():
                pass
        got = tuple(cur.execute(query).fetchone())[:2]
        report(name, got == expected, repr(got))
    except pyodbc.Error as e:
        report(name, False, repr(e))

print("all rows passed" if failed == 0 else "%d rows failed" % failed)
sys.exit(1 if failed else 0)
