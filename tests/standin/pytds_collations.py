"""Reads varchar values back with python3-tds (pytds) from databases of several collations on a
stand-in whose default is SQL_Latin1_General_CP1_CI_AS.

Usage: pytds_collations.py PORT, with the password of the login "sa" on standard input.
Prints one line per check and "all checks passed" at the end; exits 1 at the first failure.
"""
import sys

import pytds

PORT = int(sys.argv[1])
PASSWORD = sys.stdin.readline().rstrip("\n")


def connect(database="master"):
    return pytds.connect(server="127.0.0.1", port=PORT, user="sa", password=PASSWORD,
                         database=database, autocommit=True, login_timeout=10, timeout=30)


def check(name, condition, detail=""):
    if not condition:
        print("FAILED:", name, detail)
        sys.exit(1)
    print("ok:", name)


TEXT = "Жук café"

with connect() as conn:
    cur = conn.cursor()
    cur.execute("SELECT SERVERPROPERTY('Collation'), COLLATIONPROPERTY(CAST(SERVERPROPERTY('Collation') AS nvarchar(128)), 'CodePage')")
    got = tuple(cur.fetchone())
    check("server default and its code page", got == ("SQL_Latin1_General_CP1_CI_AS", 1252), repr(got))
    cur.execute("CREATE DATABASE lat")
    cur.execute("CREATE DATABASE cyr COLLATE Cyrillic_General_CS_AS")
    cur.execute("CREATE DATABASE u8 COLLATE Latin1_General_100_CI_AS_SC_UTF8")
    try:
        cur.execute("CREATE DATABASE bad COLLATE Klingon_CI_AS")
        number = None
    except pytds.Error as e:
        number = getattr(e, "msg_no", None) or getattr(e, "number", None)
    check("unknown collation refused", number == 448, repr(number))
    # each database's own collation, and the server's for those created without COLLATE
    cur.execute("SELECT name, collation_name FROM sys.databases WHERE name IN ('master', 'lat', 'cyr', 'u8')")
    got = dict(cur.fetchall())
    check("sys.databases.collation_name", got == {"master": "SQL_Latin1_General_CP1_CI_AS",
                                                   "lat": "SQL_Latin1_General_CP1_CI_AS",
                                                   "cyr": "Cyrillic_General_CS_AS",
                                                   "u8": "Latin1_General_100_CI_AS_SC_UTF8"}, repr(got))

# pytds decodes each varchar column by the collation sent with it: a wrong code page there would
# turn 'é' (0xE9 in 1252) into 'й' (0xE9 in 1251), or Cyrillic into Latin letters.
for db, expected in (("lat", "??? café"), ("cyr", "Жук caf?")):
    with connect(db) as conn:
        cur = conn.cursor()
        cur.execute("CREATE TABLE t (v varchar(20), c char(10), n nvarchar(20))")
        cur.execute("INSERT INTO t VALUES (%s, %s, %s)", (TEXT, TEXT, TEXT))
        cur.execute("SELECT v, c, n, DATABASEPROPERTYEX(DB_NAME(), 'Collation') FROM t")
        got = tuple(cur.fetchone())
        check(db + ": varchar, char and nvarchar read back", got[:3] == (expected, expected + "  ", TEXT), repr(got))

with connect("u8") as conn:
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (v varchar(12), n nvarchar(20))")
    cur.execute("INSERT INTO t VALUES (%s, %s)", (TEXT, TEXT))
    cur.execute("SELECT v, DATALENGTH(v), n FROM t")
    v, length, n = cur.fetchone()
    # This pytds knows no UTF-8 flag and decodes by the collation's LCID (code page 1252): the
    # bytes it received are those of UTF-8.
    check("u8: UTF-8 bytes, two a Cyrillic letter", v.encode("cp1252") == TEXT.encode("utf-8") and length == 12,
          repr((v, length)))
    check("u8: nvarchar unaffected", n == TEXT, repr(n))
    try:
        cur.execute("INSERT INTO t (v) VALUES (%s)", ("Жуки café",))
        number = None
    except pytds.Error as e:
        number = getattr(e, "msg_no", None) or getattr(e, "number", None)
    check("u8: fourteen bytes do not fit varchar(12)", number == 8152, repr(number))

print("all checks passed")
