"""Writes the schema script in the shape SQL Server Management Studio gives it: one object per
batch, each batch ended by a line GO, bracketed names and types, constraint options spelled out.
"""

import re

from schema import ALL, APPLICATION, REFERENCE

SCRIPT_DATE = "11.04.2016 11:37:52"

PK_WITH = ("WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, "
           "ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]")
IX_WITH = ("WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, "
           "IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, "
           "ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]")


def sql_type(t):
    m = re.fullmatch(r"(\w+)(?:\((.*)\))?", t)
    base, args = m.group(1), m.group(2)
    return f"[{base}]" + (f"({args})" if args else "")


def header(kind, name):
    return f"/****** Объект:  {kind} [dbo].[{name}]    Дата сценария: {SCRIPT_DATE} ******/"


def create_table(t):
    lines = [header("Таблица", t.name), f"-- {t.title}", f"CREATE TABLE [dbo].[{t.name}]("]
    for c in t.cols:
        s = f"\t[{c.name}] {sql_type(c.type)}"
        if c.identity:
            s += " IDENTITY(1,1)"
        s += " NULL," if c.null else " NOT NULL,"
        lines.append(s)
    cname, cols = t.pk
    lines.append(f" CONSTRAINT [{cname}] PRIMARY KEY CLUSTERED ")
    lines.append("(")
    lines.append(",\r\n".join(f"\t[{c}] ASC" for c in cols))
    lines.append(")" + PK_WITH + ("," if t.uniques else ""))
    for i, (uname, ucols) in enumerate(t.uniques):
        lines.append(f" CONSTRAINT [{uname}] UNIQUE NONCLUSTERED ")
        lines.append("(")
        lines.append(",\r\n".join(f"\t[{c}] ASC" for c in ucols))
        lines.append(")" + PK_WITH + ("," if i + 1 < len(t.uniques) else ""))
    lines.append(") ON [PRIMARY]")
    return "\r\n".join(lines) + "\r\n"


def create_index(t, ix):
    cols = ",\r\n".join(f"\t[{c}] ASC" for c in ix.cols)
    kind = "UNIQUE NONCLUSTERED" if ix.unique else "NONCLUSTERED"
    return (f"/****** Объект:  Index [{ix.name}]    Дата сценария: {SCRIPT_DATE} ******/\r\n"
            f"CREATE {kind} INDEX [{ix.name}] ON [dbo].[{t.name}] \r\n(\r\n{cols}\r\n){IX_WITH}\r\n")


def defaults(t):
    out = []
    for col, expr in t.defaults:
        out.append(f"ALTER TABLE [dbo].[{t.name}] ADD  CONSTRAINT [DF_{t.name}_{col}]  "
                   f"DEFAULT {expr} FOR [{col}]\r\n")
    return "".join(out)


def foreign_keys(t):
    out = []
    for fk in t.fks:
        cols = ", ".join(f"[{c}]" for c in fk.cols)
        refs = ", ".join(f"[{c}]" for c in fk.refcols)
        out.append(f"ALTER TABLE [dbo].[{t.name}]  WITH CHECK ADD  CONSTRAINT [{fk.name}] "
                   f"FOREIGN KEY({cols})\r\nREFERENCES [dbo].[{fk.ref}] ({refs})\r\n")
        out.append(f"ALTER TABLE [dbo].[{t.name}] CHECK CONSTRAINT [{fk.name}]\r\n")
    return "".join(out)


def checks(t):
    out = []
    for name, expr in t.checks:
        out.append(f"ALTER TABLE [dbo].[{t.name}]  WITH CHECK ADD  CONSTRAINT [{name}] CHECK  ({expr})\r\n")
        out.append(f"ALTER TABLE [dbo].[{t.name}] CHECK CONSTRAINT [{name}]\r\n")
    return "".join(out)


def crlf(text):
    return text.strip("\n").replace("\n", "\r\n") + "\r\n"


VIEWS = [
    ("v_kterr_regions", """
-- Субъекты Российской Федерации (территории верхнего уровня)
CREATE VIEW [dbo].[v_kterr_regions]
AS
SELECT     id, okato, name, terr_type, center, rk, north
FROM         dbo.kterr
WHERE     (parent_id IS NULL)
"""),
    ("v_users_active", """
-- Действующие учётные записи (без ролей и заблокированных)
CREATE VIEW [dbo].[v_users_active]
AS
SELECT     id, login, full_name, role_id, is_admin
FROM         dbo.users
WHERE     (is_role = 0) AND (is_blocked = 0)
"""),
    ("v_verinfo_current", """
-- Текущая версия базы данных
CREATE VIEW [dbo].[v_verinfo_current]
AS
SELECT     id, version, release_date, db_version
FROM         dbo.verinfo
WHERE     (is_current = 1)
"""),
    ("v_person_mil_booked", """
-- Забронированные граждане, пребывающие в запасе (не снятые с учёта)
CREATE VIEW [dbo].[v_person_mil_booked]
AS
SELECT     person_id, vv5_code, vv4_code, vv3_code, kregpl_id, booked_doc
FROM         dbo.person_mil
WHERE     (booked = 1) AND (removed IS NULL)
"""),
]

PROCEDURES = [
    ("sp_get_version", """
-- =============================================
-- Возвращает текущую версию базы данных.
-- Вызывается программой при подключении: версия программы
-- должна совпадать с версией структуры базы.
-- =============================================
CREATE PROCEDURE [dbo].[sp_get_version]
AS
BEGIN
	SET NOCOUNT ON;

	SELECT TOP 1 v.[version], v.[db_version], v.[release_date]
	FROM [velmvus2].[dbo].[verinfo] v
	WHERE v.[is_current] = 1
	ORDER BY v.[id] DESC
END
"""),
    ("sp_person_mil_card", """
-- =============================================
-- Карточка воинского учёта работника (для печати формы Т-2, раздел II)
-- =============================================
CREATE PROCEDURE [dbo].[sp_person_mil_card]
	@person_id int
AS
BEGIN
	SET NOCOUNT ON;

	SELECT p.[surname], p.[first_name], p.[patronymic], p.[birth_date],
	       m.[category], m.[grp], v5.[name] AS [sostav], v4.[name] AS [zvanie],
	       v3.[code] AS [vus], m.[fitness], k.[name] AS [voenkomat],
	       m.[special_reg], m.[booked]
	FROM [dbo].[person] p
	INNER JOIN [dbo].[person_mil] m ON m.[person_id] = p.[id]
	LEFT JOIN [dbo].[vv5] v5 ON v5.[code] = m.[vv5_code]
	LEFT JOIN [dbo].[vv4] v4 ON v4.[code] = m.[vv4_code]
	LEFT JOIN [dbo].[vv3] v3 ON v3.[code] = m.[vv3_code]
	LEFT JOIN [dbo].[kregpl] k ON k.[id] = m.[kregpl_id]
	WHERE p.[id] = @person_id
END
"""),
    ("sp_form6_counts", """
-- =============================================
-- Численность граждан, пребывающих в запасе, по составам
-- на дату отчёта (строки 02-06 формы № 6)
-- =============================================
CREATE PROCEDURE [dbo].[sp_form6_counts]
	@org_id int,
	@on_date datetime
AS
BEGIN
	SET NOCOUNT ON;

	SELECT m.[vv5_code],
	       COUNT(*) AS [total],
	       SUM(CASE WHEN m.[booked] = 1 THEN 1 ELSE 0 END) AS [booked]
	FROM [dbo].[person] p
	INNER JOIN [dbo].[person_mil] m ON m.[person_id] = p.[id]
	WHERE p.[org_id] = @org_id
	  AND (p.[hired] IS NULL OR p.[hired] <= @on_date)
	  AND (p.[fired] IS NULL OR p.[fired] > @on_date)
	  AND (m.[removed] IS NULL OR m.[removed] > @on_date)
	GROUP BY m.[vv5_code]
	ORDER BY m.[vv5_code]
END
"""),
    ("sp_user_set_password", """
-- =============================================
-- Сохраняет свёртку пароля пользователя.
-- Пароль в открытом виде в базу не передаётся: программа
-- вычисляет свёртку с солью сама.
-- =============================================
CREATE PROCEDURE [dbo].[sp_user_set_password]
	@user_id int,
	@pwd_hash varchar(128),
	@salt varchar(32)
AS
BEGIN
	SET NOCOUNT ON;

	UPDATE [dbo].[users_pwd]
	SET [pwd_hash] = @pwd_hash, [salt] = @salt, [changed] = GETDATE()
	WHERE [user_id] = @user_id

	IF @@ROWCOUNT = 0
		INSERT INTO [dbo].[users_pwd] ([user_id], [pwd_hash], [salt], [changed])
		VALUES (@user_id, @pwd_hash, @salt, GETDATE())
END
"""),
]

TRIGGERS = [
    ("tr_verinfo_current", "verinfo", """
-- =============================================
-- Текущей может быть только одна версия: при отметке новой
-- текущей версии отметка снимается с остальных.
-- =============================================
CREATE TRIGGER [dbo].[tr_verinfo_current]
   ON  [dbo].[verinfo]
   AFTER INSERT, UPDATE
AS
BEGIN
	SET NOCOUNT ON;

	IF EXISTS (SELECT 1 FROM inserted WHERE [is_current] = 1)
		UPDATE [dbo].[verinfo]
		SET [is_current] = 0
		WHERE [is_current] = 1
		  AND [id] NOT IN (SELECT [id] FROM inserted WHERE [is_current] = 1)
END
"""),
]


def batches():
    """The script's batches, each without its closing GO line."""
    out = ["USE [VelmVUS2]\r\n",
           "SET ANSI_NULLS ON\r\n",
           "SET QUOTED_IDENTIFIER ON\r\n",
           "SET ANSI_PADDING ON\r\n"]
    banner = crlf("""
-- =============================================================
-- База данных программы "Вельмира" 3.7: структура
-- Справочники загружаются программой установки из файлов *.csv
-- =============================================================
-- Справочные таблицы
""")
    for i, t in enumerate(REFERENCE):
        out.append((banner if i == 0 else "") + create_table(t))
    for i, t in enumerate(APPLICATION):
        out.append(("-- Таблицы данных программы\r\n" if i == 0 else "") + create_table(t))
    out.append("SET ANSI_PADDING OFF\r\n")
    for t in ALL:
        for ix in t.indexes:
            out.append(create_index(t, ix))
    for t in ALL:
        if t.defaults:
            out.append(defaults(t))
    for t in ALL:
        if t.fks:
            out.append(foreign_keys(t))
    for t in ALL:
        if t.checks:
            out.append(checks(t))
    for name, body in VIEWS:
        out += [header("View", name) + "\r\nSET ANSI_NULLS ON\r\n", "SET QUOTED_IDENTIFIER ON\r\n",
                crlf(body)]
    for name, body in PROCEDURES:
        out += [header("StoredProcedure", name) + "\r\nSET ANSI_NULLS ON\r\n",
                "SET QUOTED_IDENTIFIER ON\r\n", crlf(body)]
    for name, table, body in TRIGGERS:
        out += [f"/****** Объект:  Trigger [{name}]    Дата сценария: {SCRIPT_DATE} ******/\r\n"
                "SET ANSI_NULLS ON\r\n", "SET QUOTED_IDENTIFIER ON\r\n", crlf(body)]
    return out


def script_bytes():
    text = "".join(b + "GO\r\n" for b in batches())
    return text.encode("cp1251")
