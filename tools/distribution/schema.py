"""The application database's tables, views and procedures, as the generator scripts them.

Each table lists its columns in the order of the database; a reference table's data file has
exactly these columns in its header. The generator checks every data row against these
declarations (lengths in cp1251 bytes, NOT NULL, keys, references) before writing anything.
"""

from collections import namedtuple

Col = namedtuple("Col", "name type null identity", defaults=(True, False))
Fk = namedtuple("Fk", "name cols ref refcols")
Idx = namedtuple("Idx", "name cols unique", defaults=(False,))


class Table:
    def __init__(self, name, title, cols, pk, uniques=(), fks=(), indexes=(), defaults=(),
                 checks=()):
        self.name = name
        self.title = title          # Russian description, scripted as a comment
        self.cols = cols
        self.pk = pk                # (constraint name, [columns])
        self.uniques = list(uniques)  # [(constraint name, [columns])]
        self.fks = list(fks)
        self.indexes = list(indexes)
        self.defaults = list(defaults)  # [(column, expression)]
        self.checks = list(checks)      # [(constraint name, expression)]

    def col(self, name):
        for c in self.cols:
            if c.name == name:
                return c
        raise KeyError(name)

    @property
    def identity(self):
        return any(c.identity for c in self.cols)


def C(name, type_, null=True, identity=False):
    return Col(name, type_, null, identity)


def N(name, type_):
    return Col(name, type_, False, False)


def ID(name="id"):
    return Col(name, "int", False, True)


# ---------------------------------------------------------------------------------------------
# Reference tables, in load order (the installation loads them in this order; a reference
# table refers only to tables before it, or to itself through rows above).
# ---------------------------------------------------------------------------------------------

REFERENCE = [
    Table("subj_type", "Типы субъектов учёта",
          [N("id", "int"), N("code", "varchar(20)"), N("name", "varchar(100)"),
           C("parent_id", "int"), N("is_person", "bit"), C("sort_no", "smallint")],
          ("PK_subj_type", ["id"]),
          uniques=[("UQ_subj_type_code", ["code"])],
          fks=[Fk("FK_subj_type_parent", ["parent_id"], "subj_type", ["id"])],
          defaults=[("is_person", "((0))")]),

    Table("subj_param_type", "Типы параметров (реквизитов) субъектов",
          [N("id", "int"), N("subj_type_id", "int"), N("code", "varchar(30)"),
           N("name", "varchar(150)"), N("data_type", "char(1)"), C("kl_code", "varchar(20)"),
           C("max_len", "smallint"), N("required", "bit"), N("sort_no", "smallint")],
          ("PK_subj_param_type", ["id"]),
          uniques=[("UQ_subj_param_type_code", ["subj_type_id", "code"])],
          fks=[Fk("FK_subj_param_type_subj_type", ["subj_type_id"], "subj_type", ["id"])],
          defaults=[("required", "((0))")],
          checks=[("CK_subj_param_type_data_type",
                   "([data_type]='S' OR [data_type]='N' OR [data_type]='D' OR [data_type]='B' OR [data_type]='K')")]),

    Table("subj_info_type", "Типы информационных единиц (документов и событий) субъектов",
          [N("id", "int"), N("subj_type_id", "int"), N("code", "varchar(30)"),
           N("name", "varchar(200)"), N("periodic", "bit"), N("sort_no", "smallint")],
          ("PK_subj_info_type", ["id"]),
          uniques=[("UQ_subj_info_type_code", ["code"])],
          fks=[Fk("FK_subj_info_type_subj_type", ["subj_type_id"], "subj_type", ["id"])]),

    Table("subj_agg_type", "Типы агрегатов (расчётных показателей) субъектов",
          [N("id", "int"), N("subj_type_id", "int"), C("subj_info_type_id", "int"),
           N("code", "varchar(30)"), N("name", "varchar(250)"), N("agg_func", "varchar(10)"),
           C("expr", "varchar(255)"), N("sort_no", "smallint")],
          ("PK_subj_agg_type", ["id"]),
          uniques=[("UQ_subj_agg_type_code", ["code"])],
          fks=[Fk("FK_subj_agg_type_subj_type", ["subj_type_id"], "subj_type", ["id"]),
               Fk("FK_subj_agg_type_subj_info_type", ["subj_info_type_id"], "subj_info_type", ["id"])]),

    Table("kl_data", "Описания классификаторов и справочников",
          [ID(), N("code", "varchar(20)"), N("name", "varchar(250)"),
           N("table_name", "varchar(50)"), N("key_field", "varchar(50)"),
           N("name_field", "varchar(50)"), N("hierarchical", "bit"), N("editable", "bit"),
           C("version", "varchar(60)"), C("date_begin", "date"), C("note", "varchar(500)")],
          ("PK_kl_data", ["id"]),
          uniques=[("UQ_kl_data_code", ["code"])],
          defaults=[("hierarchical", "((0))"), ("editable", "((0))")]),

    Table("kl_fld", "Поля классификаторов",
          [ID(), N("kl_data_id", "int"), N("fld_name", "varchar(50)"),
           N("caption", "varchar(100)"), N("fld_type", "char(1)"), C("fld_len", "smallint"),
           N("is_key", "bit"), N("visible", "bit"), N("sort_no", "smallint")],
          ("PK_kl_fld", ["id"]),
          uniques=[("UQ_kl_fld_name", ["kl_data_id", "fld_name"])],
          fks=[Fk("FK_kl_fld_kl_data", ["kl_data_id"], "kl_data", ["id"])],
          defaults=[("visible", "((1))")]),

    Table("vv5", "Составы военнослужащих (граждан, пребывающих в запасе)",
          [N("code", "varchar(2)"), N("name", "varchar(100)"), N("short_name", "varchar(30)"),
           N("is_officer", "bit"), N("sort_no", "smallint")],
          ("PK_vv5", ["code"])),

    Table("vv4", "Воинские звания",
          [N("code", "varchar(3)"), N("vv5_code", "varchar(2)"), N("name", "varchar(60)"),
           C("name_navy", "varchar(60)"), N("short_name", "varchar(20)"),
           C("age_limit1", "tinyint"), C("age_limit2", "tinyint"), C("age_limit3", "tinyint"),
           N("sort_no", "smallint")],
          ("PK_vv4", ["code"]),
          fks=[Fk("FK_vv4_vv5", ["vv5_code"], "vv5", ["code"])],
          indexes=[Idx("IX_vv4_vv5", ["vv5_code"])]),

    Table("vv3", "Военно-учётные специальности",
          [N("code", "varchar(7)"), N("vv5_code", "varchar(2)"), N("name", "varchar(250)"),
           C("grp", "varchar(100)"), N("closed", "bit")],
          ("PK_vv3", ["code"]),
          fks=[Fk("FK_vv3_vv5", ["vv5_code"], "vv5", ["code"])],
          defaults=[("closed", "((0))")]),

    Table("kterr", "Территории (субъекты Российской Федерации, районы, города)",
          [ID(), C("parent_id", "int"), N("okato", "varchar(11)"), N("name", "varchar(120)"),
           C("terr_type", "varchar(30)"), C("center", "varchar(60)"), C("rk", "decimal(4, 2)"),
           N("north", "bit")],
          ("PK_kterr", ["id"]),
          uniques=[("UQ_kterr_okato", ["okato"])],
          fks=[Fk("FK_kterr_parent", ["parent_id"], "kterr", ["id"])],
          indexes=[Idx("IX_kterr_parent", ["parent_id"]), Idx("IX_kterr_name", ["name"])],
          defaults=[("north", "((0))")]),

    Table("kopf", "Общероссийский классификатор организационно-правовых форм",
          [ID(), C("parent_id", "int"), N("code", "varchar(5)"), N("name", "varchar(250)"),
           C("short_name", "varchar(30)"), N("is_group", "bit")],
          ("PK_kopf", ["id"]),
          uniques=[("UQ_kopf_code", ["code"])],
          fks=[Fk("FK_kopf_parent", ["parent_id"], "kopf", ["id"])]),

    Table("kfs", "Общероссийский классификатор форм собственности",
          [ID(), C("parent_id", "int"), N("code", "varchar(2)"), N("name", "varchar(200)"),
           N("is_group", "bit")],
          ("PK_kfs", ["id"]),
          uniques=[("UQ_kfs_code", ["code"])],
          fks=[Fk("FK_kfs_parent", ["parent_id"], "kfs", ["id"])]),

    Table("kcprof", "Классификатор профессий рабочих и должностей служащих",
          [N("code", "varchar(5)"), N("kch", "char(1)"), N("name", "varchar(200)"),
           N("prof_type", "tinyint"), C("category", "char(1)"), C("okz", "varchar(4)")],
          ("PK_kcprof", ["code"]),
          indexes=[Idx("IX_kcprof_name", ["name"])]),

    Table("kokved", "Общероссийский классификатор видов экономической деятельности",
          [N("code", "varchar(8)"), C("parent_code", "varchar(8)"), N("section", "char(1)"),
           N("name", "varchar(500)"), N("is_group", "bit")],
          ("PK_kokved", ["code"]),
          fks=[Fk("FK_kokved_parent", ["parent_code"], "kokved", ["code"])],
          indexes=[Idx("IX_kokved_parent", ["parent_code"]), Idx("IX_kokved_section", ["section"])]),

    Table("kregpl", "Военные комиссариаты (места воинского учёта)",
          [ID(), C("parent_id", "int"), N("kterr_id", "int"), N("code", "varchar(10)"),
           N("name", "varchar(250)"), C("address", "varchar(250)"), C("phone", "varchar(40)")],
          ("PK_kregpl", ["id"]),
          uniques=[("UQ_kregpl_code", ["code"])],
          fks=[Fk("FK_kregpl_parent", ["parent_id"], "kregpl", ["id"]),
               Fk("FK_kregpl_kterr", ["kterr_id"], "kterr", ["id"])],
          indexes=[Idx("IX_kregpl_kterr", ["kterr_id"])]),

    Table("form6brief", "Строки формы № 6 (отчёт о численности работающих и забронированных)",
          [ID(), C("parent_id", "int"), N("line_code", "varchar(5)"), N("name", "varchar(300)"),
           C("vv5_code", "varchar(2)"), N("is_total", "bit"), N("sort_no", "smallint")],
          ("PK_form6brief", ["id"]),
          uniques=[("UQ_form6brief_line", ["line_code"])],
          fks=[Fk("FK_form6brief_parent", ["parent_id"], "form6brief", ["id"]),
               Fk("FK_form6brief_vv5", ["vv5_code"], "vv5", ["code"])]),

    Table("formokbv", "Строки сведений о бронировании по видам экономической деятельности",
          [ID(), N("line_code", "varchar(5)"), N("name", "varchar(300)"),
           C("kokved_code", "varchar(8)"), C("note", "varchar(250)"), N("sort_no", "smallint")],
          ("PK_formokbv", ["id"]),
          uniques=[("UQ_formokbv_line", ["line_code"])],
          fks=[Fk("FK_formokbv_kokved", ["kokved_code"], "kokved", ["code"])]),

    Table("verinfo", "Версии базы данных",
          [ID(), N("version", "varchar(20)"), N("release_date", "date"), N("db_version", "int"),
           C("description", "varchar(1000)"), N("is_current", "bit")],
          ("PK_verinfo", ["id"]),
          uniques=[("UQ_verinfo_version", ["version"])],
          defaults=[("is_current", "((0))")]),

    Table("verchanges", "Изменения по версиям",
          [ID(), N("verinfo_id", "int"), N("change_no", "smallint"), N("kind", "char(1)"),
           N("description", "varchar(2000)")],
          ("PK_verchanges", ["id"]),
          uniques=[("UQ_verchanges_no", ["verinfo_id", "change_no"])],
          fks=[Fk("FK_verchanges_verinfo", ["verinfo_id"], "verinfo", ["id"])]),

    Table("users", "Пользователи и роли программы",
          [ID(), N("login", "varchar(30)"), N("full_name", "nvarchar(100)"), N("is_role", "bit"),
           C("role_id", "int"), N("is_admin", "bit"), N("is_blocked", "bit"),
           N("created", "date"), C("note", "nvarchar(255)")],
          ("PK_users", ["id"]),
          uniques=[("UQ_users_login", ["login"])],
          fks=[Fk("FK_users_role", ["role_id"], "users", ["id"])],
          defaults=[("is_role", "((0))"), ("is_admin", "((0))"), ("is_blocked", "((0))")]),
]

# ---------------------------------------------------------------------------------------------
# The application's own tables: filled by the application, not by the installation.
# ---------------------------------------------------------------------------------------------

APPLICATION = [
    Table("subj", "Субъекты учёта",
          [ID(), N("subj_type_id", "int"), C("parent_id", "int"), N("name", "varchar(250)"),
           N("created", "datetime"), N("closed", "bit"), C("user_id", "int")],
          ("PK_subj", ["id"]),
          fks=[Fk("FK_subj_subj_type", ["subj_type_id"], "subj_type", ["id"]),
               Fk("FK_subj_parent", ["parent_id"], "subj", ["id"]),
               Fk("FK_subj_users", ["user_id"], "users", ["id"])],
          indexes=[Idx("IX_subj_parent", ["parent_id"]), Idx("IX_subj_type", ["subj_type_id"])],
          defaults=[("closed", "((0))")]),

    Table("subj_param", "Значения параметров субъектов",
          [Col("id", "bigint", False, True), N("subj_id", "int"), N("subj_param_type_id", "int"),
           C("val_str", "varchar(500)"), C("val_num", "decimal(18, 4)"), C("val_date", "datetime"),
           C("val_bit", "bit"), N("date_begin", "date"), C("date_end", "date")],
          ("PK_subj_param", ["id"]),
          fks=[Fk("FK_subj_param_subj", ["subj_id"], "subj", ["id"]),
               Fk("FK_subj_param_subj_param_type", ["subj_param_type_id"], "subj_param_type", ["id"])],
          indexes=[Idx("IX_subj_param_subj", ["subj_id", "subj_param_type_id"])]),

    Table("subj_info", "Информационные единицы субъектов (документы, события)",
          [ID(), N("subj_id", "int"), N("subj_info_type_id", "int"), N("date_begin", "datetime"),
           C("date_end", "datetime"), C("doc_no", "varchar(30)"), C("doc_date", "date"),
           C("note", "varchar(2000)")],
          ("PK_subj_info", ["id"]),
          fks=[Fk("FK_subj_info_subj", ["subj_id"], "subj", ["id"]),
               Fk("FK_subj_info_subj_info_type", ["subj_info_type_id"], "subj_info_type", ["id"])],
          indexes=[Idx("IX_subj_info_subj", ["subj_id"])]),

    Table("subj_agg", "Значения агрегатов субъектов по периодам",
          [ID(), N("subj_id", "int"), N("subj_agg_type_id", "int"), N("period", "date"),
           N("value", "decimal(18, 2)")],
          ("PK_subj_agg", ["id"]),
          uniques=[("UQ_subj_agg", ["subj_id", "subj_agg_type_id", "period"])],
          fks=[Fk("FK_subj_agg_subj", ["subj_id"], "subj", ["id"]),
               Fk("FK_subj_agg_subj_agg_type", ["subj_agg_type_id"], "subj_agg_type", ["id"])]),

    Table("org", "Организации",
          [ID(), N("subj_id", "int"), N("full_name", "varchar(500)"), C("short_name", "varchar(150)"),
           C("inn", "varchar(12)"), C("kpp", "varchar(9)"), C("ogrn", "varchar(15)"),
           C("okpo", "varchar(10)"), C("kopf_id", "int"), C("kfs_id", "int"),
           C("okved_code", "varchar(8)"), C("kterr_id", "int"), C("kregpl_id", "int"),
           C("address", "varchar(250)"), C("phone", "varchar(40)"), C("staff_count", "int"),
           C("payroll", "money")],
          ("PK_org", ["id"]),
          uniques=[("UQ_org_subj", ["subj_id"])],
          fks=[Fk("FK_org_subj", ["subj_id"], "subj", ["id"]),
               Fk("FK_org_kopf", ["kopf_id"], "kopf", ["id"]),
               Fk("FK_org_kfs", ["kfs_id"], "kfs", ["id"]),
               Fk("FK_org_kokved", ["okved_code"], "kokved", ["code"]),
               Fk("FK_org_kterr", ["kterr_id"], "kterr", ["id"]),
               Fk("FK_org_kregpl", ["kregpl_id"], "kregpl", ["id"])],
          indexes=[Idx("IX_org_inn", ["inn"])]),

    Table("person", "Физические лица (работники)",
          [ID(), N("subj_id", "int"), C("org_id", "int"), N("surname", "varchar(60)"),
           N("first_name", "varchar(60)"), C("patronymic", "varchar(60)"), C("birth_date", "date"),
           C("birth_place", "varchar(250)"), N("sex", "char(1)"), C("inn", "varchar(12)"),
           C("snils", "varchar(14)"), C("kcprof_code", "varchar(5)"), C("post", "varchar(150)"),
           C("kterr_id", "int"), C("address", "varchar(250)"), C("hired", "date"),
           C("fired", "date")],
          ("PK_person", ["id"]),
          uniques=[("UQ_person_subj", ["subj_id"])],
          fks=[Fk("FK_person_subj", ["subj_id"], "subj", ["id"]),
               Fk("FK_person_org", ["org_id"], "org", ["id"]),
               Fk("FK_person_kcprof", ["kcprof_code"], "kcprof", ["code"]),
               Fk("FK_person_kterr", ["kterr_id"], "kterr", ["id"])],
          indexes=[Idx("IX_person_name", ["surname", "first_name", "patronymic"]),
                   Idx("IX_person_org", ["org_id"])],
          checks=[("CK_person_sex", "([sex]='Ж' OR [sex]='М')")]),

    Table("person_mil", "Сведения о воинском учёте",
          [ID(), N("person_id", "int"), C("vv5_code", "varchar(2)"), C("vv4_code", "varchar(3)"),
           C("vv3_code", "varchar(7)"), C("category", "tinyint"), C("grp", "varchar(30)"),
           C("fitness", "char(1)"), C("kregpl_id", "int"), C("mil_doc", "varchar(30)"),
           N("special_reg", "bit"), N("booked", "bit"), C("booked_doc", "varchar(30)"),
           C("reg_date", "date"), C("removed", "date")],
          ("PK_person_mil", ["id"]),
          uniques=[("UQ_person_mil_person", ["person_id"])],
          fks=[Fk("FK_person_mil_person", ["person_id"], "person", ["id"]),
               Fk("FK_person_mil_vv5", ["vv5_code"], "vv5", ["code"]),
               Fk("FK_person_mil_vv4", ["vv4_code"], "vv4", ["code"]),
               Fk("FK_person_mil_vv3", ["vv3_code"], "vv3", ["code"]),
               Fk("FK_person_mil_kregpl", ["kregpl_id"], "kregpl", ["id"])],
          defaults=[("special_reg", "((0))"), ("booked", "((0))")],
          checks=[("CK_person_mil_category", "([category]=(1) OR [category]=(2))")]),

    Table("users_pwd", "Пароли пользователей (только свёртки с солью)",
          [N("user_id", "int"), N("pwd_hash", "varchar(128)"), N("salt", "varchar(32)"),
           N("changed", "datetime")],
          ("PK_users_pwd", ["user_id"]),
          fks=[Fk("FK_users_pwd_users", ["user_id"], "users", ["id"])]),

    Table("user_log", "Журнал работы пользователей",
          [Col("id", "bigint", False, True), N("user_id", "int"), N("event_time", "datetime"),
           N("event", "varchar(30)"), C("subj_id", "int"), C("details", "varchar(1000)")],
          ("PK_user_log", ["id"]),
          fks=[Fk("FK_user_log_users", ["user_id"], "users", ["id"])],
          indexes=[Idx("IX_user_log_time", ["event_time"])]),
]

ALL = REFERENCE + APPLICATION
BY_NAME = {t.name: t for t in ALL}

# The load order with the identity switch, as the installation uses it.
LOAD_ORDER = [
    ("subj_type", False), ("subj_param_type", False), ("subj_info_type", False),
    ("subj_agg_type", False), ("kl_data", True), ("kl_fld", True), ("vv5", False),
    ("vv4", False), ("vv3", False), ("kterr", True), ("kopf", True), ("kfs", True),
    ("kcprof", False), ("kokved", False), ("kregpl", True), ("form6brief", True),
    ("formokbv", True), ("verinfo", True), ("verchanges", True), ("users", True),
]
