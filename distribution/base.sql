USE [VelmVUS2]
GO
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
SET ANSI_PADDING ON
GO
-- =============================================================
-- База данных программы "Вельмира" 3.7: структура
-- Справочники загружаются программой установки из файлов *.csv
-- =============================================================
-- Справочные таблицы
/****** Объект:  Таблица [dbo].[subj_type]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Типы субъектов учёта
CREATE TABLE [dbo].[subj_type](
	[id] [int] NOT NULL,
	[code] [varchar](20) NOT NULL,
	[name] [varchar](100) NOT NULL,
	[parent_id] [int] NULL,
	[is_person] [bit] NOT NULL,
	[sort_no] [smallint] NULL,
 CONSTRAINT [PK_subj_type] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_subj_type_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_param_type]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Типы параметров (реквизитов) субъектов
CREATE TABLE [dbo].[subj_param_type](
	[id] [int] NOT NULL,
	[subj_type_id] [int] NOT NULL,
	[code] [varchar](30) NOT NULL,
	[name] [varchar](150) NOT NULL,
	[data_type] [char](1) NOT NULL,
	[kl_code] [varchar](20) NULL,
	[max_len] [smallint] NULL,
	[required] [bit] NOT NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_subj_param_type] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_subj_param_type_code] UNIQUE NONCLUSTERED 
(
	[subj_type_id] ASC,
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_info_type]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Типы информационных единиц (документов и событий) субъектов
CREATE TABLE [dbo].[subj_info_type](
	[id] [int] NOT NULL,
	[subj_type_id] [int] NOT NULL,
	[code] [varchar](30) NOT NULL,
	[name] [varchar](200) NOT NULL,
	[periodic] [bit] NOT NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_subj_info_type] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_subj_info_type_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_agg_type]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Типы агрегатов (расчётных показателей) субъектов
CREATE TABLE [dbo].[subj_agg_type](
	[id] [int] NOT NULL,
	[subj_type_id] [int] NOT NULL,
	[subj_info_type_id] [int] NULL,
	[code] [varchar](30) NOT NULL,
	[name] [varchar](250) NOT NULL,
	[agg_func] [varchar](10) NOT NULL,
	[expr] [varchar](255) NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_subj_agg_type] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_subj_agg_type_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kl_data]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Описания классификаторов и справочников
CREATE TABLE [dbo].[kl_data](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[code] [varchar](20) NOT NULL,
	[name] [varchar](250) NOT NULL,
	[table_name] [varchar](50) NOT NULL,
	[key_field] [varchar](50) NOT NULL,
	[name_field] [varchar](50) NOT NULL,
	[hierarchical] [bit] NOT NULL,
	[editable] [bit] NOT NULL,
	[version] [varchar](60) NULL,
	[date_begin] [date] NULL,
	[note] [varchar](500) NULL,
 CONSTRAINT [PK_kl_data] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kl_data_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kl_fld]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Поля классификаторов
CREATE TABLE [dbo].[kl_fld](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[kl_data_id] [int] NOT NULL,
	[fld_name] [varchar](50) NOT NULL,
	[caption] [varchar](100) NOT NULL,
	[fld_type] [char](1) NOT NULL,
	[fld_len] [smallint] NULL,
	[is_key] [bit] NOT NULL,
	[visible] [bit] NOT NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_kl_fld] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kl_fld_name] UNIQUE NONCLUSTERED 
(
	[kl_data_id] ASC,
	[fld_name] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[vv5]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Составы военнослужащих (граждан, пребывающих в запасе)
CREATE TABLE [dbo].[vv5](
	[code] [varchar](2) NOT NULL,
	[name] [varchar](100) NOT NULL,
	[short_name] [varchar](30) NOT NULL,
	[is_officer] [bit] NOT NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_vv5] PRIMARY KEY CLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[vv4]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Воинские звания
CREATE TABLE [dbo].[vv4](
	[code] [varchar](3) NOT NULL,
	[vv5_code] [varchar](2) NOT NULL,
	[name] [varchar](60) NOT NULL,
	[name_navy] [varchar](60) NULL,
	[short_name] [varchar](20) NOT NULL,
	[age_limit1] [tinyint] NULL,
	[age_limit2] [tinyint] NULL,
	[age_limit3] [tinyint] NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_vv4] PRIMARY KEY CLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[vv3]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Военно-учётные специальности
CREATE TABLE [dbo].[vv3](
	[code] [varchar](7) NOT NULL,
	[vv5_code] [varchar](2) NOT NULL,
	[name] [varchar](250) NOT NULL,
	[grp] [varchar](100) NULL,
	[closed] [bit] NOT NULL,
 CONSTRAINT [PK_vv3] PRIMARY KEY CLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kterr]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Территории (субъекты Российской Федерации, районы, города)
CREATE TABLE [dbo].[kterr](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[parent_id] [int] NULL,
	[okato] [varchar](11) NOT NULL,
	[name] [varchar](120) NOT NULL,
	[terr_type] [varchar](30) NULL,
	[center] [varchar](60) NULL,
	[rk] [decimal](4, 2) NULL,
	[north] [bit] NOT NULL,
 CONSTRAINT [PK_kterr] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kterr_okato] UNIQUE NONCLUSTERED 
(
	[okato] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kopf]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Общероссийский классификатор организационно-правовых форм
CREATE TABLE [dbo].[kopf](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[parent_id] [int] NULL,
	[code] [varchar](5) NOT NULL,
	[name] [varchar](250) NOT NULL,
	[short_name] [varchar](30) NULL,
	[is_group] [bit] NOT NULL,
 CONSTRAINT [PK_kopf] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kopf_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kfs]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Общероссийский классификатор форм собственности
CREATE TABLE [dbo].[kfs](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[parent_id] [int] NULL,
	[code] [varchar](2) NOT NULL,
	[name] [varchar](200) NOT NULL,
	[is_group] [bit] NOT NULL,
 CONSTRAINT [PK_kfs] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kfs_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kcprof]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Классификатор профессий рабочих и должностей служащих
CREATE TABLE [dbo].[kcprof](
	[code] [varchar](5) NOT NULL,
	[kch] [char](1) NOT NULL,
	[name] [varchar](200) NOT NULL,
	[prof_type] [tinyint] NOT NULL,
	[category] [char](1) NULL,
	[okz] [varchar](4) NULL,
 CONSTRAINT [PK_kcprof] PRIMARY KEY CLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kokved]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Общероссийский классификатор видов экономической деятельности
CREATE TABLE [dbo].[kokved](
	[code] [varchar](8) NOT NULL,
	[parent_code] [varchar](8) NULL,
	[section] [char](1) NOT NULL,
	[name] [varchar](500) NOT NULL,
	[is_group] [bit] NOT NULL,
 CONSTRAINT [PK_kokved] PRIMARY KEY CLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[kregpl]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Военные комиссариаты (места воинского учёта)
CREATE TABLE [dbo].[kregpl](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[parent_id] [int] NULL,
	[kterr_id] [int] NOT NULL,
	[code] [varchar](10) NOT NULL,
	[name] [varchar](250) NOT NULL,
	[address] [varchar](250) NULL,
	[phone] [varchar](40) NULL,
 CONSTRAINT [PK_kregpl] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_kregpl_code] UNIQUE NONCLUSTERED 
(
	[code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[form6brief]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Строки формы № 6 (отчёт о численности работающих и забронированных)
CREATE TABLE [dbo].[form6brief](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[parent_id] [int] NULL,
	[line_code] [varchar](5) NOT NULL,
	[name] [varchar](300) NOT NULL,
	[vv5_code] [varchar](2) NULL,
	[is_total] [bit] NOT NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_form6brief] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_form6brief_line] UNIQUE NONCLUSTERED 
(
	[line_code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[formokbv]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Строки сведений о бронировании по видам экономической деятельности
CREATE TABLE [dbo].[formokbv](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[line_code] [varchar](5) NOT NULL,
	[name] [varchar](300) NOT NULL,
	[kokved_code] [varchar](8) NULL,
	[note] [varchar](250) NULL,
	[sort_no] [smallint] NOT NULL,
 CONSTRAINT [PK_formokbv] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_formokbv_line] UNIQUE NONCLUSTERED 
(
	[line_code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[verinfo]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Версии базы данных
CREATE TABLE [dbo].[verinfo](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[version] [varchar](20) NOT NULL,
	[release_date] [date] NOT NULL,
	[db_version] [int] NOT NULL,
	[description] [varchar](1000) NULL,
	[is_current] [bit] NOT NULL,
 CONSTRAINT [PK_verinfo] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_verinfo_version] UNIQUE NONCLUSTERED 
(
	[version] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[verchanges]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Изменения по версиям
CREATE TABLE [dbo].[verchanges](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[verinfo_id] [int] NOT NULL,
	[change_no] [smallint] NOT NULL,
	[kind] [char](1) NOT NULL,
	[description] [varchar](2000) NOT NULL,
 CONSTRAINT [PK_verchanges] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_verchanges_no] UNIQUE NONCLUSTERED 
(
	[verinfo_id] ASC,
	[change_no] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[users]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Пользователи и роли программы
CREATE TABLE [dbo].[users](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[login] [varchar](30) NOT NULL,
	[full_name] [nvarchar](100) NOT NULL,
	[is_role] [bit] NOT NULL,
	[role_id] [int] NULL,
	[is_admin] [bit] NOT NULL,
	[is_blocked] [bit] NOT NULL,
	[created] [date] NOT NULL,
	[note] [nvarchar](255) NULL,
 CONSTRAINT [PK_users] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_users_login] UNIQUE NONCLUSTERED 
(
	[login] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
-- Таблицы данных программы
/****** Объект:  Таблица [dbo].[subj]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Субъекты учёта
CREATE TABLE [dbo].[subj](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[subj_type_id] [int] NOT NULL,
	[parent_id] [int] NULL,
	[name] [varchar](250) NOT NULL,
	[created] [datetime] NOT NULL,
	[closed] [bit] NOT NULL,
	[user_id] [int] NULL,
 CONSTRAINT [PK_subj] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_param]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Значения параметров субъектов
CREATE TABLE [dbo].[subj_param](
	[id] [bigint] IDENTITY(1,1) NOT NULL,
	[subj_id] [int] NOT NULL,
	[subj_param_type_id] [int] NOT NULL,
	[val_str] [varchar](500) NULL,
	[val_num] [decimal](18, 4) NULL,
	[val_date] [datetime] NULL,
	[val_bit] [bit] NULL,
	[date_begin] [date] NOT NULL,
	[date_end] [date] NULL,
 CONSTRAINT [PK_subj_param] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_info]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Информационные единицы субъектов (документы, события)
CREATE TABLE [dbo].[subj_info](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[subj_id] [int] NOT NULL,
	[subj_info_type_id] [int] NOT NULL,
	[date_begin] [datetime] NOT NULL,
	[date_end] [datetime] NULL,
	[doc_no] [varchar](30) NULL,
	[doc_date] [date] NULL,
	[note] [varchar](2000) NULL,
 CONSTRAINT [PK_subj_info] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[subj_agg]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Значения агрегатов субъектов по периодам
CREATE TABLE [dbo].[subj_agg](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[subj_id] [int] NOT NULL,
	[subj_agg_type_id] [int] NOT NULL,
	[period] [date] NOT NULL,
	[value] [decimal](18, 2) NOT NULL,
 CONSTRAINT [PK_subj_agg] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_subj_agg] UNIQUE NONCLUSTERED 
(
	[subj_id] ASC,
	[subj_agg_type_id] ASC,
	[period] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[org]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Организации
CREATE TABLE [dbo].[org](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[subj_id] [int] NOT NULL,
	[full_name] [varchar](500) NOT NULL,
	[short_name] [varchar](150) NULL,
	[inn] [varchar](12) NULL,
	[kpp] [varchar](9) NULL,
	[ogrn] [varchar](15) NULL,
	[okpo] [varchar](10) NULL,
	[kopf_id] [int] NULL,
	[kfs_id] [int] NULL,
	[okved_code] [varchar](8) NULL,
	[kterr_id] [int] NULL,
	[kregpl_id] [int] NULL,
	[address] [varchar](250) NULL,
	[phone] [varchar](40) NULL,
	[staff_count] [int] NULL,
	[payroll] [money] NULL,
 CONSTRAINT [PK_org] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_org_subj] UNIQUE NONCLUSTERED 
(
	[subj_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[person]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Физические лица (работники)
CREATE TABLE [dbo].[person](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[subj_id] [int] NOT NULL,
	[org_id] [int] NULL,
	[surname] [varchar](60) NOT NULL,
	[first_name] [varchar](60) NOT NULL,
	[patronymic] [varchar](60) NULL,
	[birth_date] [date] NULL,
	[birth_place] [varchar](250) NULL,
	[sex] [char](1) NOT NULL,
	[inn] [varchar](12) NULL,
	[snils] [varchar](14) NULL,
	[kcprof_code] [varchar](5) NULL,
	[post] [varchar](150) NULL,
	[kterr_id] [int] NULL,
	[address] [varchar](250) NULL,
	[hired] [date] NULL,
	[fired] [date] NULL,
 CONSTRAINT [PK_person] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_person_subj] UNIQUE NONCLUSTERED 
(
	[subj_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[person_mil]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Сведения о воинском учёте
CREATE TABLE [dbo].[person_mil](
	[id] [int] IDENTITY(1,1) NOT NULL,
	[person_id] [int] NOT NULL,
	[vv5_code] [varchar](2) NULL,
	[vv4_code] [varchar](3) NULL,
	[vv3_code] [varchar](7) NULL,
	[category] [tinyint] NULL,
	[grp] [varchar](30) NULL,
	[fitness] [char](1) NULL,
	[kregpl_id] [int] NULL,
	[mil_doc] [varchar](30) NULL,
	[special_reg] [bit] NOT NULL,
	[booked] [bit] NOT NULL,
	[booked_doc] [varchar](30) NULL,
	[reg_date] [date] NULL,
	[removed] [date] NULL,
 CONSTRAINT [PK_person_mil] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY],
 CONSTRAINT [UQ_person_mil_person] UNIQUE NONCLUSTERED 
(
	[person_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[users_pwd]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Пароли пользователей (только свёртки с солью)
CREATE TABLE [dbo].[users_pwd](
	[user_id] [int] NOT NULL,
	[pwd_hash] [varchar](128) NOT NULL,
	[salt] [varchar](32) NOT NULL,
	[changed] [datetime] NOT NULL,
 CONSTRAINT [PK_users_pwd] PRIMARY KEY CLUSTERED 
(
	[user_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
/****** Объект:  Таблица [dbo].[user_log]    Дата сценария: 11.04.2016 11:37:52 ******/
-- Журнал работы пользователей
CREATE TABLE [dbo].[user_log](
	[id] [bigint] IDENTITY(1,1) NOT NULL,
	[user_id] [int] NOT NULL,
	[event_time] [datetime] NOT NULL,
	[event] [varchar](30) NOT NULL,
	[subj_id] [int] NULL,
	[details] [varchar](1000) NULL,
 CONSTRAINT [PK_user_log] PRIMARY KEY CLUSTERED 
(
	[id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
SET ANSI_PADDING OFF
GO
/****** Объект:  Index [IX_vv4_vv5]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_vv4_vv5] ON [dbo].[vv4] 
(
	[vv5_code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kterr_parent]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kterr_parent] ON [dbo].[kterr] 
(
	[parent_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kterr_name]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kterr_name] ON [dbo].[kterr] 
(
	[name] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kcprof_name]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kcprof_name] ON [dbo].[kcprof] 
(
	[name] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kokved_parent]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kokved_parent] ON [dbo].[kokved] 
(
	[parent_code] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kokved_section]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kokved_section] ON [dbo].[kokved] 
(
	[section] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_kregpl_kterr]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_kregpl_kterr] ON [dbo].[kregpl] 
(
	[kterr_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_subj_parent]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_subj_parent] ON [dbo].[subj] 
(
	[parent_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_subj_type]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_subj_type] ON [dbo].[subj] 
(
	[subj_type_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_subj_param_subj]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_subj_param_subj] ON [dbo].[subj_param] 
(
	[subj_id] ASC,
	[subj_param_type_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_subj_info_subj]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_subj_info_subj] ON [dbo].[subj_info] 
(
	[subj_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_org_inn]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_org_inn] ON [dbo].[org] 
(
	[inn] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_person_name]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_person_name] ON [dbo].[person] 
(
	[surname] ASC,
	[first_name] ASC,
	[patronymic] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_person_org]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_person_org] ON [dbo].[person] 
(
	[org_id] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
/****** Объект:  Index [IX_user_log_time]    Дата сценария: 11.04.2016 11:37:52 ******/
CREATE NONCLUSTERED INDEX [IX_user_log_time] ON [dbo].[user_log] 
(
	[event_time] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, IGNORE_DUP_KEY = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
ALTER TABLE [dbo].[subj_type] ADD  CONSTRAINT [DF_subj_type_is_person]  DEFAULT ((0)) FOR [is_person]
GO
ALTER TABLE [dbo].[subj_param_type] ADD  CONSTRAINT [DF_subj_param_type_required]  DEFAULT ((0)) FOR [required]
GO
ALTER TABLE [dbo].[kl_data] ADD  CONSTRAINT [DF_kl_data_hierarchical]  DEFAULT ((0)) FOR [hierarchical]
ALTER TABLE [dbo].[kl_data] ADD  CONSTRAINT [DF_kl_data_editable]  DEFAULT ((0)) FOR [editable]
GO
ALTER TABLE [dbo].[kl_fld] ADD  CONSTRAINT [DF_kl_fld_visible]  DEFAULT ((1)) FOR [visible]
GO
ALTER TABLE [dbo].[vv3] ADD  CONSTRAINT [DF_vv3_closed]  DEFAULT ((0)) FOR [closed]
GO
ALTER TABLE [dbo].[kterr] ADD  CONSTRAINT [DF_kterr_north]  DEFAULT ((0)) FOR [north]
GO
ALTER TABLE [dbo].[verinfo] ADD  CONSTRAINT [DF_verinfo_is_current]  DEFAULT ((0)) FOR [is_current]
GO
ALTER TABLE [dbo].[users] ADD  CONSTRAINT [DF_users_is_role]  DEFAULT ((0)) FOR [is_role]
ALTER TABLE [dbo].[users] ADD  CONSTRAINT [DF_users_is_admin]  DEFAULT ((0)) FOR [is_admin]
ALTER TABLE [dbo].[users] ADD  CONSTRAINT [DF_users_is_blocked]  DEFAULT ((0)) FOR [is_blocked]
GO
ALTER TABLE [dbo].[subj] ADD  CONSTRAINT [DF_subj_closed]  DEFAULT ((0)) FOR [closed]
GO
ALTER TABLE [dbo].[person_mil] ADD  CONSTRAINT [DF_person_mil_special_reg]  DEFAULT ((0)) FOR [special_reg]
ALTER TABLE [dbo].[person_mil] ADD  CONSTRAINT [DF_person_mil_booked]  DEFAULT ((0)) FOR [booked]
GO
ALTER TABLE [dbo].[subj_type]  WITH CHECK ADD  CONSTRAINT [FK_subj_type_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[subj_type] ([id])
ALTER TABLE [dbo].[subj_type] CHECK CONSTRAINT [FK_subj_type_parent]
GO
ALTER TABLE [dbo].[subj_param_type]  WITH CHECK ADD  CONSTRAINT [FK_subj_param_type_subj_type] FOREIGN KEY([subj_type_id])
REFERENCES [dbo].[subj_type] ([id])
ALTER TABLE [dbo].[subj_param_type] CHECK CONSTRAINT [FK_subj_param_type_subj_type]
GO
ALTER TABLE [dbo].[subj_info_type]  WITH CHECK ADD  CONSTRAINT [FK_subj_info_type_subj_type] FOREIGN KEY([subj_type_id])
REFERENCES [dbo].[subj_type] ([id])
ALTER TABLE [dbo].[subj_info_type] CHECK CONSTRAINT [FK_subj_info_type_subj_type]
GO
ALTER TABLE [dbo].[subj_agg_type]  WITH CHECK ADD  CONSTRAINT [FK_subj_agg_type_subj_type] FOREIGN KEY([subj_type_id])
REFERENCES [dbo].[subj_type] ([id])
ALTER TABLE [dbo].[subj_agg_type] CHECK CONSTRAINT [FK_subj_agg_type_subj_type]
ALTER TABLE [dbo].[subj_agg_type]  WITH CHECK ADD  CONSTRAINT [FK_subj_agg_type_subj_info_type] FOREIGN KEY([subj_info_type_id])
REFERENCES [dbo].[subj_info_type] ([id])
ALTER TABLE [dbo].[subj_agg_type] CHECK CONSTRAINT [FK_subj_agg_type_subj_info_type]
GO
ALTER TABLE [dbo].[kl_fld]  WITH CHECK ADD  CONSTRAINT [FK_kl_fld_kl_data] FOREIGN KEY([kl_data_id])
REFERENCES [dbo].[kl_data] ([id])
ALTER TABLE [dbo].[kl_fld] CHECK CONSTRAINT [FK_kl_fld_kl_data]
GO
ALTER TABLE [dbo].[vv4]  WITH CHECK ADD  CONSTRAINT [FK_vv4_vv5] FOREIGN KEY([vv5_code])
REFERENCES [dbo].[vv5] ([code])
ALTER TABLE [dbo].[vv4] CHECK CONSTRAINT [FK_vv4_vv5]
GO
ALTER TABLE [dbo].[vv3]  WITH CHECK ADD  CONSTRAINT [FK_vv3_vv5] FOREIGN KEY([vv5_code])
REFERENCES [dbo].[vv5] ([code])
ALTER TABLE [dbo].[vv3] CHECK CONSTRAINT [FK_vv3_vv5]
GO
ALTER TABLE [dbo].[kterr]  WITH CHECK ADD  CONSTRAINT [FK_kterr_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[kterr] ([id])
ALTER TABLE [dbo].[kterr] CHECK CONSTRAINT [FK_kterr_parent]
GO
ALTER TABLE [dbo].[kopf]  WITH CHECK ADD  CONSTRAINT [FK_kopf_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[kopf] ([id])
ALTER TABLE [dbo].[kopf] CHECK CONSTRAINT [FK_kopf_parent]
GO
ALTER TABLE [dbo].[kfs]  WITH CHECK ADD  CONSTRAINT [FK_kfs_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[kfs] ([id])
ALTER TABLE [dbo].[kfs] CHECK CONSTRAINT [FK_kfs_parent]
GO
ALTER TABLE [dbo].[kokved]  WITH CHECK ADD  CONSTRAINT [FK_kokved_parent] FOREIGN KEY([parent_code])
REFERENCES [dbo].[kokved] ([code])
ALTER TABLE [dbo].[kokved] CHECK CONSTRAINT [FK_kokved_parent]
GO
ALTER TABLE [dbo].[kregpl]  WITH CHECK ADD  CONSTRAINT [FK_kregpl_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[kregpl] ([id])
ALTER TABLE [dbo].[kregpl] CHECK CONSTRAINT [FK_kregpl_parent]
ALTER TABLE [dbo].[kregpl]  WITH CHECK ADD  CONSTRAINT [FK_kregpl_kterr] FOREIGN KEY([kterr_id])
REFERENCES [dbo].[kterr] ([id])
ALTER TABLE [dbo].[kregpl] CHECK CONSTRAINT [FK_kregpl_kterr]
GO
ALTER TABLE [dbo].[form6brief]  WITH CHECK ADD  CONSTRAINT [FK_form6brief_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[form6brief] ([id])
ALTER TABLE [dbo].[form6brief] CHECK CONSTRAINT [FK_form6brief_parent]
ALTER TABLE [dbo].[form6brief]  WITH CHECK ADD  CONSTRAINT [FK_form6brief_vv5] FOREIGN KEY([vv5_code])
REFERENCES [dbo].[vv5] ([code])
ALTER TABLE [dbo].[form6brief] CHECK CONSTRAINT [FK_form6brief_vv5]
GO
ALTER TABLE [dbo].[formokbv]  WITH CHECK ADD  CONSTRAINT [FK_formokbv_kokved] FOREIGN KEY([kokved_code])
REFERENCES [dbo].[kokved] ([code])
ALTER TABLE [dbo].[formokbv] CHECK CONSTRAINT [FK_formokbv_kokved]
GO
ALTER TABLE [dbo].[verchanges]  WITH CHECK ADD  CONSTRAINT [FK_verchanges_verinfo] FOREIGN KEY([verinfo_id])
REFERENCES [dbo].[verinfo] ([id])
ALTER TABLE [dbo].[verchanges] CHECK CONSTRAINT [FK_verchanges_verinfo]
GO
ALTER TABLE [dbo].[users]  WITH CHECK ADD  CONSTRAINT [FK_users_role] FOREIGN KEY([role_id])
REFERENCES [dbo].[users] ([id])
ALTER TABLE [dbo].[users] CHECK CONSTRAINT [FK_users_role]
GO
ALTER TABLE [dbo].[subj]  WITH CHECK ADD  CONSTRAINT [FK_subj_subj_type] FOREIGN KEY([subj_type_id])
REFERENCES [dbo].[subj_type] ([id])
ALTER TABLE [dbo].[subj] CHECK CONSTRAINT [FK_subj_subj_type]
ALTER TABLE [dbo].[subj]  WITH CHECK ADD  CONSTRAINT [FK_subj_parent] FOREIGN KEY([parent_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[subj] CHECK CONSTRAINT [FK_subj_parent]
ALTER TABLE [dbo].[subj]  WITH CHECK ADD  CONSTRAINT [FK_subj_users] FOREIGN KEY([user_id])
REFERENCES [dbo].[users] ([id])
ALTER TABLE [dbo].[subj] CHECK CONSTRAINT [FK_subj_users]
GO
ALTER TABLE [dbo].[subj_param]  WITH CHECK ADD  CONSTRAINT [FK_subj_param_subj] FOREIGN KEY([subj_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[subj_param] CHECK CONSTRAINT [FK_subj_param_subj]
ALTER TABLE [dbo].[subj_param]  WITH CHECK ADD  CONSTRAINT [FK_subj_param_subj_param_type] FOREIGN KEY([subj_param_type_id])
REFERENCES [dbo].[subj_param_type] ([id])
ALTER TABLE [dbo].[subj_param] CHECK CONSTRAINT [FK_subj_param_subj_param_type]
GO
ALTER TABLE [dbo].[subj_info]  WITH CHECK ADD  CONSTRAINT [FK_subj_info_subj] FOREIGN KEY([subj_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[subj_info] CHECK CONSTRAINT [FK_subj_info_subj]
ALTER TABLE [dbo].[subj_info]  WITH CHECK ADD  CONSTRAINT [FK_subj_info_subj_info_type] FOREIGN KEY([subj_info_type_id])
REFERENCES [dbo].[subj_info_type] ([id])
ALTER TABLE [dbo].[subj_info] CHECK CONSTRAINT [FK_subj_info_subj_info_type]
GO
ALTER TABLE [dbo].[subj_agg]  WITH CHECK ADD  CONSTRAINT [FK_subj_agg_subj] FOREIGN KEY([subj_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[subj_agg] CHECK CONSTRAINT [FK_subj_agg_subj]
ALTER TABLE [dbo].[subj_agg]  WITH CHECK ADD  CONSTRAINT [FK_subj_agg_subj_agg_type] FOREIGN KEY([subj_agg_type_id])
REFERENCES [dbo].[subj_agg_type] ([id])
ALTER TABLE [dbo].[subj_agg] CHECK CONSTRAINT [FK_subj_agg_subj_agg_type]
GO
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_subj] FOREIGN KEY([subj_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_subj]
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_kopf] FOREIGN KEY([kopf_id])
REFERENCES [dbo].[kopf] ([id])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_kopf]
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_kfs] FOREIGN KEY([kfs_id])
REFERENCES [dbo].[kfs] ([id])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_kfs]
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_kokved] FOREIGN KEY([okved_code])
REFERENCES [dbo].[kokved] ([code])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_kokved]
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_kterr] FOREIGN KEY([kterr_id])
REFERENCES [dbo].[kterr] ([id])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_kterr]
ALTER TABLE [dbo].[org]  WITH CHECK ADD  CONSTRAINT [FK_org_kregpl] FOREIGN KEY([kregpl_id])
REFERENCES [dbo].[kregpl] ([id])
ALTER TABLE [dbo].[org] CHECK CONSTRAINT [FK_org_kregpl]
GO
ALTER TABLE [dbo].[person]  WITH CHECK ADD  CONSTRAINT [FK_person_subj] FOREIGN KEY([subj_id])
REFERENCES [dbo].[subj] ([id])
ALTER TABLE [dbo].[person] CHECK CONSTRAINT [FK_person_subj]
ALTER TABLE [dbo].[person]  WITH CHECK ADD  CONSTRAINT [FK_person_org] FOREIGN KEY([org_id])
REFERENCES [dbo].[org] ([id])
ALTER TABLE [dbo].[person] CHECK CONSTRAINT [FK_person_org]
ALTER TABLE [dbo].[person]  WITH CHECK ADD  CONSTRAINT [FK_person_kcprof] FOREIGN KEY([kcprof_code])
REFERENCES [dbo].[kcprof] ([code])
ALTER TABLE [dbo].[person] CHECK CONSTRAINT [FK_person_kcprof]
ALTER TABLE [dbo].[person]  WITH CHECK ADD  CONSTRAINT [FK_person_kterr] FOREIGN KEY([kterr_id])
REFERENCES [dbo].[kterr] ([id])
ALTER TABLE [dbo].[person] CHECK CONSTRAINT [FK_person_kterr]
GO
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [FK_person_mil_person] FOREIGN KEY([person_id])
REFERENCES [dbo].[person] ([id])
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [FK_person_mil_person]
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [FK_person_mil_vv5] FOREIGN KEY([vv5_code])
REFERENCES [dbo].[vv5] ([code])
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [FK_person_mil_vv5]
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [FK_person_mil_vv4] FOREIGN KEY([vv4_code])
REFERENCES [dbo].[vv4] ([code])
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [FK_person_mil_vv4]
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [FK_person_mil_vv3] FOREIGN KEY([vv3_code])
REFERENCES [dbo].[vv3] ([code])
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [FK_person_mil_vv3]
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [FK_person_mil_kregpl] FOREIGN KEY([kregpl_id])
REFERENCES [dbo].[kregpl] ([id])
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [FK_person_mil_kregpl]
GO
ALTER TABLE [dbo].[users_pwd]  WITH CHECK ADD  CONSTRAINT [FK_users_pwd_users] FOREIGN KEY([user_id])
REFERENCES [dbo].[users] ([id])
ALTER TABLE [dbo].[users_pwd] CHECK CONSTRAINT [FK_users_pwd_users]
GO
ALTER TABLE [dbo].[user_log]  WITH CHECK ADD  CONSTRAINT [FK_user_log_users] FOREIGN KEY([user_id])
REFERENCES [dbo].[users] ([id])
ALTER TABLE [dbo].[user_log] CHECK CONSTRAINT [FK_user_log_users]
GO
ALTER TABLE [dbo].[subj_param_type]  WITH CHECK ADD  CONSTRAINT [CK_subj_param_type_data_type] CHECK  (([data_type]='S' OR [data_type]='N' OR [data_type]='D' OR [data_type]='B' OR [data_type]='K'))
ALTER TABLE [dbo].[subj_param_type] CHECK CONSTRAINT [CK_subj_param_type_data_type]
GO
ALTER TABLE [dbo].[person]  WITH CHECK ADD  CONSTRAINT [CK_person_sex] CHECK  (([sex]='Ж' OR [sex]='М'))
ALTER TABLE [dbo].[person] CHECK CONSTRAINT [CK_person_sex]
GO
ALTER TABLE [dbo].[person_mil]  WITH CHECK ADD  CONSTRAINT [CK_person_mil_category] CHECK  (([category]=(1) OR [category]=(2)))
ALTER TABLE [dbo].[person_mil] CHECK CONSTRAINT [CK_person_mil_category]
GO
/****** Объект:  View [dbo].[v_kterr_regions]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
-- Субъекты Российской Федерации (территории верхнего уровня)
CREATE VIEW [dbo].[v_kterr_regions]
AS
SELECT     id, okato, name, terr_type, center, rk, north
FROM         dbo.kterr
WHERE     (parent_id IS NULL)
GO
/****** Объект:  View [dbo].[v_users_active]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
-- Действующие учётные записи (без ролей и заблокированных)
CREATE VIEW [dbo].[v_users_active]
AS
SELECT     id, login, full_name, role_id, is_admin
FROM         dbo.users
WHERE     (is_role = 0) AND (is_blocked = 0)
GO
/****** Объект:  View [dbo].[v_verinfo_current]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
-- Текущая версия базы данных
CREATE VIEW [dbo].[v_verinfo_current]
AS
SELECT     id, version, release_date, db_version
FROM         dbo.verinfo
WHERE     (is_current = 1)
GO
/****** Объект:  View [dbo].[v_person_mil_booked]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
-- Забронированные граждане, пребывающие в запасе (не снятые с учёта)
CREATE VIEW [dbo].[v_person_mil_booked]
AS
SELECT     person_id, vv5_code, vv4_code, vv3_code, kregpl_id, booked_doc
FROM         dbo.person_mil
WHERE     (booked = 1) AND (removed IS NULL)
GO
/****** Объект:  StoredProcedure [dbo].[sp_get_version]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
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
GO
/****** Объект:  StoredProcedure [dbo].[sp_person_mil_card]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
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
GO
/****** Объект:  StoredProcedure [dbo].[sp_form6_counts]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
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
GO
/****** Объект:  StoredProcedure [dbo].[sp_user_set_password]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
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
GO
/****** Объект:  Trigger [tr_verinfo_current]    Дата сценария: 11.04.2016 11:37:52 ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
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
GO
