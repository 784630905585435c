#!/usr/bin/python3
# Writes the seed corpora of the fuzz targets into corpus/<target>/. Run it again after changing it;
# the files are kept in the repository.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def cp(s):
    return s.encode("cp1251")


# --- batches and the template name -------------------------------------------------------------
def script_seed(name, repl, script):
    n, r = cp(name), cp(repl)
    return bytes([len(n)]) + n + bytes([len(r)]) + r + cp(script)


write("fuzz_script", "plain", script_seed("VelmVUS2", "Склад", "USE [VelmVUS2]\r\nGO\r\nCREATE TABLE t (a int)\r\nGO\r\n"))
write("fuzz_script", "tail", script_seed("VelmVUS2", "x", "select 1\r\nGO\r\nGO\r\nGO\r\ntext after the last separator"))
write("fuzz_script", "case", script_seed("база", "VelmVUS2", "БАЗА база БаЗа\r\ngo\r\nGO\nGO\r\rGO\r\n"))
write("fuzz_script", "overlap", script_seed("aa", "a", "aaaaa GOGO\r\n\r\nGO\r\n"))
write("fuzz_script", "empty_name", script_seed("", "zz", "GO\r\n"))
write("fuzz_script", "letters", script_seed("ёђѓєѕіїјљњћќўџґ", "-", "ЁЂЃЄЅІЇЈЉЊЋЌЎЏҐ ёђѓєѕіїјљњћќўџґ\r\nGO\r\n"))

# --- reference data files ------------------------------------------------------------------------
write("fuzz_csv", "table", cp('ID,Name,Code\r\n1,"Иванов",10\r\n2,"O""Neil",\r\n3,,"x"\r\n'))
write("fuzz_csv", "breaks", b'a,b\rc,d\ne,f\r\n\r\n"q\tq" , z\n')
write("fuzz_csv", "nul", b'a,b\r\n1,2\x003,4\r\n')
write("fuzz_csv", "unclosed", b'a\r\n"open,value\r\n,,\r\n   \t \r\n,')
write("fuzz_csv", "bytes", bytes(range(1, 256)))

# --- parameter markers --------------------------------------------------------------------------
for i, s in enumerate([
    "INSERT INTO [dbo].[t] ([a],[b]) SELECT :P1, :P2 a",
    "select ':x', \"::y\", `:z` from t where a = :p and b::c",
    ": , :;:):\r:\n:",
    ":'quoted name' x :\"a\"b\" :`c",
    "a::::b :x'y'z :x'y z' w",
]):
    write("fuzz_markers", "m%d" % i, s.encode("utf-8"))


# --- connection strings --------------------------------------------------------------------------
def conn_seed(flags, server, database, user, password):
    out = bytes([flags])
    for s in (server, database, user, password):
        b = s.encode("utf-8")
        out += bytes([len(b)]) + b
    return out


write("fuzz_connection_string", "plain", conn_seed(0, "srv", "VelmVUS2", "sa", "secret"))
write("fuzz_connection_string", "quoting", conn_seed(0, "127.0.0.1,1433", '"db;x', " user", 'p;w"d}{=;Initial Catalog=master'))
write("fuzz_connection_string", "windows", conn_seed(1, "(local)\\inst", "db", "", ""))
write("fuzz_connection_string", "nopassword", conn_seed(2, "tcp:host,14330", "база", "пользователь", "x"))
write("fuzz_connection_string", "braces", conn_seed(4, "", "}{", "'a'", " pw "))
write("fuzz_connection_string", "badport", conn_seed(0, "host,abc", "d", "u", "p"))


# --- value conversion --------------------------------------------------------------------------
def conv(sel, p, s, text):
    return bytes([sel, p - 1, s]) + text.encode("utf-8")


for i, (sel, p, s, text) in enumerate([
    (0, 1, 0, "255"), (0, 1, 0, "-0"), (1, 1, 0, "-32768"), (2, 1, 0, "+2147483647"),
    (3, 1, 0, "-9223372036854775808"), (3, 1, 0, "99999999999999999999"), (4, 1, 0, "TRUE"),
    (5, 10, 2, "-12345678.995"), (5, 5, 5, ".000005"), (6, 38, 0, "1" * 38 + ".5"),
    (7, 1, 0, "922337203685477.58075"), (7, 1, 0, "-922337203685477.5808"), (8, 1, 0, "214748.3647"),
    (9, 1, 0, "1e308"), (9, 1, 0, "1e-400"), (10, 1, 0, "3.5e38"), (9, 1, 0, "-.5E+3"),
    (11, 1, 0, "2024-02-29"), (11, 1, 0, "2023-02-29"), (12, 1, 0, "1753-01-01T00:00:00.997"),
    (12, 1, 0, "31.12.9999 23:59:59"), (13, 1, 0, "2079-06-06 23:59:29"), (13, 1, 0, "20790607"),
    (14, 1, 0, "0001-01-01 00:00:00.1234567"), (15, 5, 0, "Привет"), (16, 3, 0, "abc"), (17, 1, 0, ""),
]):
    write("fuzz_value_conversion", "c%02d" % i, conv(sel, p, s, text))


# --- TDS ------------------------------------------------------------------------------------------
def u16(s):
    return s.encode("utf-16-le")


def login7(user, password, database, version=0x74000004, flags2=0x03):
    host, app, server, library = "fuzzhost", "fuzz", "127.0.0.1", "ODBC"
    fixed, data = b"", b""
    base = 94

    def field(s, scramble=False):
        nonlocal fixed, data
        fixed += struct.pack("<HH", base + len(data), len(s))
        b = u16(s)
        if scramble:
            b = bytes((((x << 4) | (x >> 4)) & 0xFF) ^ 0xA5 for x in b)
        data += b

    fixed += struct.pack("<IIIIII", 0, version, 4096, 7, 1234, 0)
    fixed += bytes([0xE0, flags2, 0, 0]) + struct.pack("<II", 0, 0x0409)
    field(host); field(user); field(password, True); field(app); field(server)
    fixed += struct.pack("<HH", base + len(data), 0)
    field(library); field(""); field(database)
    fixed += b"\0" * 6
    for _ in range(3):
        fixed += struct.pack("<HH", base + len(data), 0)
    fixed += struct.pack("<I", 0)
    assert len(fixed) == base
    rec = fixed + data
    return struct.pack("<I", len(rec)) + rec[4:]


PASSWORD = "Fz;pw}=ok"
# The first byte is the mode: 0 in the clear, 1 the login alone encrypted, 2 all encrypted, 3 a
# forcing server with the client's ENCRYPTION byte in bits 2-3.
PLAIN, LOGIN_ONLY, ENCRYPTED = b"\x00", b"\x01", b"\x02"
write("fuzz_tds_login", "good", PLAIN + login7("sa", PASSWORD, "fuzzdb"))
write("fuzz_tds_login", "upper_user", PLAIN + login7("SA", PASSWORD, ""))
write("fuzz_tds_login", "wrong", PLAIN + login7("sa", "Fz;pw}=oK", "fuzzdb"))
write("fuzz_tds_login", "integrated", PLAIN + login7("sa", PASSWORD, "", flags2=0x83))
write("fuzz_tds_login", "nosuchdb", PLAIN + login7("sa", PASSWORD, "nosuchdb"))
write("fuzz_tds_login", "tds71", PLAIN + login7("sa", PASSWORD, "", version=0x71000001))
write("fuzz_tds_login", "short", PLAIN + login7("sa", PASSWORD, "")[:60])
write("fuzz_tds_login", "tls_login_only", LOGIN_ONLY + login7("sa", PASSWORD, "fuzzdb"))
write("fuzz_tds_login", "tls_whole", ENCRYPTED + login7("sa", PASSWORD, "fuzzdb"))
write("fuzz_tds_login", "tls_wrong", ENCRYPTED + login7("sa", "Fz;pw}=oK", ""))
for client, name in ((0, "off"), (1, "on"), (2, "not_supported"), (3, "required")):
    write("fuzz_tds_login", "tls_forced_" + name, bytes([3 | client << 2]) + login7("sa", PASSWORD, ""))


def packets(ptype, payload, size=4096, status_last=1):
    out, at, pid = b"", 0, 1
    room = size - 8
    while True:
        n = min(room, len(payload) - at)
        last = at + n == len(payload)
        out += struct.pack(">BBHHBB", ptype, status_last if last else 0, n + 8, 0, pid & 0xFF, 0) + payload[at:at + n]
        pid += 1
        at += n
        if last:
            return out


ALL_HEADERS = struct.pack("<IIHQI", 22, 18, 2, 0, 1)


def batch(text):
    return packets(0x01, ALL_HEADERS + u16(text))


def bvarchar(s):
    return bytes([len(s)]) + u16(s)


COLLATION = bytes([0x19, 0x04, 0xD0, 0x00, 0x00])


def nvarchar_param(name, value, out=False):
    b = u16(value) if value is not None else None
    p = bvarchar(name) + bytes([1 if out else 0]) + bytes([0xE7]) + struct.pack("<H", 8000) + COLLATION
    return p + (struct.pack("<H", 0xFFFF) if b is None else struct.pack("<H", len(b)) + b)


def int_param(name, value, out=False):
    p = bvarchar(name) + bytes([1 if out else 0, 0x26, 4])
    return p + (b"\0" if value is None else bytes([4]) + struct.pack("<i", value))


def rpc_by_id(proc_id, params):
    return packets(0x03, ALL_HEADERS + struct.pack("<HHH", 0xFFFF, proc_id, 0) + b"".join(params))


def tm(request, extra=b""):
    return packets(0x0E, ALL_HEADERS + struct.pack("<H", request) + extra)


write("fuzz_tds_packets", "batch", batch("ECHO hello") + batch("ROWS 3") + batch("MULTI") + batch("FAIL"))
write("fuzz_tds_packets", "executesql", rpc_by_id(10, [
    nvarchar_param("", "ECHO @P1, @P2"),
    nvarchar_param("", "@P1 INT,@P2 NVARCHAR(40)"),
    int_param("@P1", 42),
    nvarchar_param("@P2", "Привет"),
]))
write("fuzz_tds_packets", "prepare_execute", rpc_by_id(11, [
    int_param("@handle", None, out=True),
    nvarchar_param("@params", "@P1 INT"),
    nvarchar_param("@stmt", "ECHO @P1"),
    int_param("@options", 1),
]) + rpc_by_id(12, [int_param("@handle", 1), int_param("@P1", 7)]) + rpc_by_id(15, [int_param("@handle", 1)]))
write("fuzz_tds_packets", "transactions", tm(5, b"\0") + tm(7, b"\x00\x00") + tm(8, b"\x00\x00"))
write("fuzz_tds_packets", "attention", batch("ROWS 5") + packets(0x06, b""))
write("fuzz_tds_packets", "multipacket", packets(0x01, ALL_HEADERS + u16("ECHO " + "x" * 3000), size=512))
write("fuzz_tds_packets", "cancelled", packets(0x01, ALL_HEADERS + u16("ECHO a"), status_last=3) + batch("ECHO b"))
write("fuzz_tds_packets", "oversized", struct.pack(">BBHHBB", 0x01, 1, 0xFFFF, 0, 1, 0) + b"\0" * 64)
write("fuzz_tds_packets", "truncated", batch("ECHO whole")[:20])
