"""Conformance table of the stand-in through python3-tds (pytds): each row sends one value by one
wire type or calls one procedure, stores the value where that applies and reads it back.

Usage: pytds_conformance.py PORT, with the password of the login "sa" on standard input.
Prints one line per row and "all rows passed" at the end; exits 1 after the rows if any failed.
"""
import datetime
import sys

import pytds

PORT = int(sys.argv[1])
PASSWORD = sys.stdin.readline().rstrip("\n")

conn = pytds.connect(server="127.0.0.1", port=PORT, user="sa", password=PASSWORD, database="master",
                     autocommit=True, login_timeout=10, timeout=30)
cur = conn.cursor()
cur.execute("CREATE TABLE conf_t (id int NOT NULL PRIMARY KEY, dt datetime NULL, dt2 datetime2(7) NULL, "
            "day date NULL, sdt smalldatetime NULL)")

UTC3 = datetime.timezone(datetime.timedelta(hours=3))
WEST = datetime.timezone(-datetime.timedelta(hours=5, minutes=30))

# (name, column, value sent, value read back)
STORED = [
    # DATETIMEOFFSET (0x2B): the local date and time are kept, the offset is dropped.
    ("datetimeoffset into datetime2", "dt2", datetime.datetime(2024, 2, 29, 23, 45, 30, 123456, tzinfo=UTC3),
     datetime.datetime(2024, 2, 29, 23, 45, 30, 123456)),
    ("datetimeoffset into datetime", "dt", datetime.datetime(2024, 2, 29, 13, 45, 30, 123000, tzinfo=WEST),
     datetime.datetime(2024, 2, 29, 13, 45, 30, 123000)),
    ("datetimeoffset into date", "day", datetime.datetime(1999, 12, 31, 23, 59, 59, tzinfo=WEST),
     datetime.date(1999, 12, 31)),
    ("datetimeoffset into smalldatetime", "sdt", datetime.datetime(2020, 1, 2, 3, 4, 29, tzinfo=UTC3),
     datetime.datetime(2020, 1, 2, 3, 4)),
    # TIME (0x29): a time of day on 1900-01-01.
    ("time into datetime2", "dt2", datetime.time(13, 45, 30, 123456), datetime.datetime(1900, 1, 1, 13, 45, 30, 123456)),
    ("time into datetime", "dt", datetime.time(8, 1, 2, 500000), datetime.datetime(1900, 1, 1, 8, 1, 2, 500000)),
]

failed = 0


def report(name, ok, detail=""):
    global failed
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else " " + detail))
    failed += 0 if ok else 1


for i, (name, column, sent, expected) in enumerate(STORED, 1):
    try:
        cur.execute("INSERT INTO conf_t (id, %s) VALUES (%%s, %%s)" % column, (i, sent))
        cur.execute("SELECT %s FROM conf_t WHERE id = %%s" % column, (i,))
        got = cur.fetchone()[0]
        report(name, got == expected, repr(got))
    except pytds.Error as e:
        report(name, False, repr(e))

cur.execute("CREATE TABLE conf_s (id int NOT NULL PRIMARY KEY)")
# (name, batch, query read back, its first row)
PROCEDURES = [
    ("bare procedure name at the batch start", None, "sp_helpfile", ("master", 1)),
    ("sp_datatype_info_100 for SQL_TYPE_TIMESTAMP", None, "EXEC sp_datatype_info_100 93, 3", ("datetime", 93)),
    ("sp_datatype_info for SQL_INTEGER", None, "sp_datatype_info 4", ("int", 4)),
    ("rollback to a savepoint", "BEGIN TRAN; INSERT INTO conf_s VALUES (1); SAVE TRANSACTION half; "
     "INSERT INTO conf_s VALUES (2); ROLLBACK TRANSACTION half; COMMIT",
     "SELECT COUNT(*), MAX(id) FROM conf_s", (1, 1)),
]
for name, batch, query, expected in PROCEDURES:
    try:
        if batch:
            cur.execute(batch)
        cur.execute(query)
        got = tuple(cur.fetchone()[:2])
        report(name, got == expected, repr(got))
    except pytds.Error as e:
        report(name, False, repr(e))

print("all rows passed" if failed == 0 else "%d rows failed" % failed)
sys.exit(1 if failed else 0)
