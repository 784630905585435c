"""Drives the stand-in with python3-tds (pytds), a client written independently of this project.

Usage: pytds_client.py PORT, with the password of the login "sa" on standard input.
Prints one line per check and "all checks passed" at the end; exits 1 at the first failure.
"""
import datetime
import decimal
import sys

import pytds

PORT = int(sys.argv[1])
PASSWORD = sys.stdin.readline().rstrip("\n")


def connect(database="master", password=PASSWORD, autocommit=True, login_timeout=10):
    return pytds.connect(server="127.0.0.1", port=PORT, user="sa", password=password,
                         database=database, autocommit=autocommit, login_timeout=login_timeout, timeout=30)


def check(name, condition, detail=""):
    if not condition:
        print("FAILED:", name, detail)
        sys.exit(1)
    print("ok:", name)


def error_number(action):
    try:
        action()
    except pytds.Error as e:
        return getattr(e, "msg_no", None) or getattr(e, "number", None)
    return None


# Logins.
check("wrong password refused", error_number(lambda: connect(password=PASSWORD + "x")) == 18456)
# pytds retries a refused database until its login timeout runs out: keep that short.
check("unknown database refused",
      error_number(lambda: connect(database="no_such_db", login_timeout=1)) in (4060, 18456))

with connect() as conn:
    cur = conn.cursor()
    cur.execute("CREATE TABLE py_t (id int NOT NULL CONSTRAINT PK_py_t PRIMARY KEY, v varchar(50) NULL, "
                "n nvarchar(50) NULL, d decimal(10,2) NULL, f float NULL, dt datetime NULL, day date NULL, "
                "b bit NULL, big bigint NULL)")
    text = "Съешь же ещё этих мягких булок"
    row = (1, text, text + " ελληνικά", decimal.Decimal("-12.34"), 1.5,
           datetime.datetime(2024, 2, 29, 13, 45, 30, 123000), datetime.date(1999, 12, 31), True, 2 ** 40)
    cur.execute("INSERT INTO py_t (id, v, n, d, f, dt, day, b, big) "
                "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)", row)
    cur.execute("INSERT INTO py_t (id, v, n, d, f, dt, day, b, big) "
                "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)", (2,) + (None,) * 8)
    cur.execute("SELECT id, v, n, d, f, dt, day, b, big FROM py_t ORDER BY id")
    got = cur.fetchall()
    check("typed parameters round-trip", tuple(got[0]) == row, repr(got[0]))
    check("NULL parameters round-trip", tuple(got[1]) == (2,) + (None,) * 8, repr(got[1]))
    check("duplicate key number", error_number(lambda: cur.execute(
        "INSERT INTO py_t (id) VALUES (%s)", (1,))) == 2627)

    # Abandoning a result makes pytds send ATTENTION; the connection must stay usable.
    cur.execute("INSERT INTO py_t (id) SELECT %s", (3,))
    cur.execute("SELECT id FROM py_t ORDER BY id")
    cur.fetchone()
    cur.execute("SELECT COUNT(*) FROM py_t")
    check("usable after an abandoned result", cur.fetchone()[0] == 3)

    # An RPC by procedure name rather than by id.
    cur.callproc("sp_executesql", ("SELECT COUNT(*) FROM py_t",))
    check("sp_executesql called by name", cur.fetchone()[0] == 3)

# Transactions through the transaction manager requests.
with connect(autocommit=False) as conn:
    cur = conn.cursor()
    cur.execute("INSERT INTO py_t (id) VALUES (%s)", (10,))
    conn.rollback()
    cur.execute("INSERT INTO py_t (id) VALUES (%s)", (11,))
    conn.commit()
with connect() as conn:
    cur = conn.cursor()
    cur.execute("SELECT id FROM py_t WHERE id >= 10 ORDER BY id")
    ids = [r[0] for r in cur.fetchall()]
    check("rollback drops, commit keeps", ids == [11], repr(ids))

print("all checks passed")
