#!/usr/bin/env python3
"""Writes distribution/base.sql and the twenty reference data files, after checking every row
against the table it goes into: value lengths in cp1251 bytes, number formats, NOT NULL, primary
and unique keys, and references (a reference table may refer only to tables loaded before it, or
to rows above in its own file).

Usage: make_distribution.py [--check]   (--check: compare with the files on disk, write nothing)
"""

import os
import re
import sys
from decimal import Decimal, InvalidOperation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import refdata  # noqa: E402
import sqlscript  # noqa: E402
from schema import BY_NAME, LOAD_ORDER  # noqa: E402

OUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "distribution"))

INT_RANGES = {"tinyint": (0, 255), "smallint": (-32768, 32767), "int": (-2**31, 2**31 - 1),
              "bigint": (-2**63, 2**63 - 1)}


class DataError(Exception):
    pass


def text_of(v):
    if v is None:
        return ""
    if v is True:
        return "1"
    if v is False:
        return "0"
    return str(v)


def csv_value(s):
    """A value as the file carries it: quoted when it holds a blank, a control character, a comma
    or a double quote (doubled inside)."""
    if s == "":
        return ""
    if any(ord(c) <= 32 or c in ',"' for c in s):
        return '"' + s.replace('"', '""') + '"'
    return s


def check_value(table, col, s):
    where = f"{table}.{col.name} = {s!r}"
    if s == "":
        if not col.null:
            raise DataError(f"{where}: NULL in a NOT NULL column")
        return
    m = re.fullmatch(r"(\w+)(?:\((\d+)(?:, *(\d+))?\))?", col.type)
    base, a, b = m.group(1), m.group(2), m.group(3)
    if base in ("varchar", "char"):
        n = len(s.encode("cp1251"))
        if n > int(a):
            raise DataError(f"{where}: {n} bytes, column holds {a}")
    elif base in ("nvarchar", "nchar"):
        if len(s) > int(a):
            raise DataError(f"{where}: {len(s)} characters, column holds {a}")
    elif base in INT_RANGES:
        if not re.fullmatch(r"-?\d+", s):
            raise DataError(f"{where}: not an integer")
        lo, hi = INT_RANGES[base]
        if not lo <= int(s) <= hi:
            raise DataError(f"{where}: out of range for {base}")
    elif base == "bit":
        if s not in ("0", "1"):
            raise DataError(f"{where}: bit must be 0 or 1")
    elif base == "decimal":
        p, sc = int(a), int(b)
        if not re.fullmatch(r"-?\d+(\.\d+)?", s):
            raise DataError(f"{where}: not a decimal with '.'")
        intpart, _, frac = s.lstrip("-").partition(".")
        if len(frac) > sc or len(intpart.lstrip("0")) > p - sc:
            raise DataError(f"{where}: does not fit decimal({p},{sc})")
        try:
            Decimal(s)
        except InvalidOperation:
            raise DataError(f"{where}: not a decimal")
    elif base == "date":
        if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", s):
            raise DataError(f"{where}: not an ISO date")
        import datetime
        datetime.date.fromisoformat(s)
    else:
        raise DataError(f"{where}: no check for type {col.type}")


def build_files():
    rows_by_table = refdata.all_rows()
    if [t for t, _ in LOAD_ORDER] != list(rows_by_table):
        raise DataError("data tables differ from the load order")
    files = {}
    loaded = {}   # table -> {column tuple: set of key tuples} for keys already loaded
    for pos, (name, identity) in enumerate(LOAD_ORDER):
        t = BY_NAME[name]
        if t.identity != identity:
            raise DataError(f"{name}: identity column {'missing' if identity else 'unexpected'}")
        header = [c.name for c in t.cols]
        keysets = {}
        for kname, kcols in [t.pk] + t.uniques:
            keysets[tuple(kcols)] = set()
        lines = [",".join(header)]
        for row in rows_by_table[name]:
            if len(row) != len(header):
                raise DataError(f"{name}: row {row!r} has {len(row)} values for {len(header)} columns")
            values = [text_of(v) for v in row]
            rec = dict(zip(header, values))
            for col, s in zip(t.cols, values):
                check_value(name, col, s)
                if s != s.strip() and s:
                    raise DataError(f"{name}.{col.name}: leading or trailing blanks in {s!r}")
            for fk in t.fks:
                key = tuple(rec[c] for c in fk.cols)
                if all(k == "" for k in key):
                    continue
                target = fk.ref
                if target != name and target not in loaded:
                    raise DataError(f"{name}: refers to {target}, which is not loaded before it")
                known = keysets if target == name else loaded[target]
                if key not in known.get(tuple(fk.refcols), set()):
                    raise DataError(f"{name}: {fk.name} {key} has no row in {target}")
            for kcols, seen in keysets.items():
                key = tuple(rec[c] for c in kcols)
                if key in seen:
                    raise DataError(f"{name}: duplicate key {kcols} = {key}")
                seen.add(key)
            lines.append(",".join(csv_value(s) for s in values))
        loaded[name] = keysets
        files[name + ".csv"] = ("\r\n".join(lines) + "\r\n").encode("cp1251")
    # Parameter types name their classifier by code; the classifier list loads later, so this
    # reference has no constraint in the database and is checked here.
    kl_codes = {r[1] for r in rows_by_table["kl_data"]}
    for r in rows_by_table["subj_param_type"]:
        if r[5] is not None and r[5] not in kl_codes:
            raise DataError(f"subj_param_type {r[0]}: classifier {r[5]} is not in kl_data")
    files["base.sql"] = sqlscript.script_bytes()
    return files, {n: len(r) for n, r in rows_by_table.items()}


def main():
    check = "--check" in sys.argv[1:]
    try:
        files, counts = build_files()
    except DataError as e:
        print("error:", e, file=sys.stderr)
        return 1
    differ = []
    for fname, data in files.items():
        path = os.path.join(OUT, fname)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        differ.append(fname)
            except FileNotFoundError:
                differ.append(fname)
        else:
            os.makedirs(OUT, exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    batches = files["base.sql"].count(b"GO\r\n")
    print(f"base.sql: {batches} batches, {len(files['base.sql'])} bytes")
    for name, n in counts.items():
        print(f"{name}.csv: {n} rows")
    if differ:
        print("differ from the generated files:", ", ".join(differ), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
