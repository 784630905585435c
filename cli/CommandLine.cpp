// Parsing the command line of the unattended installation.
#include "CommandLine.h"

#include "DatabaseError.h"
#include "NewDatabase.h"
#include "OdbcConnectionString.h"
#include "TargetDatabase.h"
#include "misc_fn.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Option names that take a value.
const QStringList kValueOptions = {
    QStringLiteral("--server"),       QStringLiteral("--database"),
    QStringLiteral("--user"),         QStringLiteral("--password-env"),
    QStringLiteral("--data-size"),    QStringLiteral("--log-size"),
    QStringLiteral("--distribution"), QStringLiteral("--log"),
    QStringLiteral("--encrypt"),      QStringLiteral("--server-certificate"),
    QStringLiteral("--login-timeout"), QStringLiteral("--query-timeout"),
};

// A time-out in whole seconds, 1 to 86400 (a day): the driver counts some of its waits in
// milliseconds in an int, which larger values would overflow.
bool ParseSeconds(const QString& text, int& out) {
    if (text.isEmpty() || text.size() > 5) return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return false;
    const int v = text.toInt();
    if (v < 1 || v > 86400) return false;
    out = v;
    return true;
}

bool ParseSize(const QString& text, int& out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 1 || v > 32767) return false;
    out = v;
    return true;
}

// The help requests that are not "--" options: -h, and -? and /? as Windows programs take them.
bool IsShortHelp(const QString& arg) {
    return arg == QStringLiteral("-h") || arg == QStringLiteral("-?") || arg == QStringLiteral("/?");
}

QString& CommandNameStore() {
    static QString name = QStringLiteral("velmira-setup");
    return name;
}

}  // namespace

bool IsCommandLineInvocation(int argc, char** argv) {
    return argc > 1 && (std::strncmp(argv[1], "--", 2) == 0 || IsShortHelp(QString::fromLocal8Bit(argv[1])));
}

void SetCommandName(const char* argv0) {
    const QString name = argv0 ? QFileInfo(QString::fromLocal8Bit(argv0)).fileName() : QString();
    if (!name.isEmpty()) CommandNameStore() = name;
}

QString CommandName() { return CommandNameStore(); }

QString CommandProblem(const QString& problem) { return CommandName() + QStringLiteral(": ") + problem + u'\n'; }

QString CommandLineProblem(const QString& problem) {
    return CommandProblem(problem) + QStringLiteral("Подробнее: %1 --help\n").arg(CommandName());
}

CliParseResult ParseCommandLine(const QStringList& args) {
    CliParseResult r;
    CliOptions& o = r.options;
    bool unattended = false, check = false, checkServer = false, help = false, version = false;
    bool haveServer = false, haveDatabase = false, haveUser = false;
    bool haveDataSize = false, haveLogSize = false, haveDistribution = false;
    bool haveEncrypt = false, haveTimeout = false;
    auto fail = [&](const QString& message) {
        r.error = message;
        return r;
    };

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        const qsizetype eq = name.indexOf(u'=');
        if (name.startsWith(QStringLiteral("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QStringLiteral("--password") || name.startsWith(QStringLiteral("--password="))) {
            return fail(QStringLiteral("пароль не принимается в командной строке: используйте "
                                       "--password-stdin, --password-env ПЕРЕМЕННАЯ или ввод с терминала"));
        }
        if (kValueOptions.contains(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) return fail(QStringLiteral("у параметра %1 нет значения").arg(name));
                value = args[++i];
            }
        } else if (hasValue) {
            return fail(QStringLiteral("параметр %1 не принимает значения").arg(name));
        }

        if (name == QStringLiteral("--unattended"))
            unattended = true;
        else if (name == QStringLiteral("--check-distribution"))
            check = true;
        else if (name == QStringLiteral("--check-server"))
            checkServer = true;
        else if (name == QStringLiteral("--drop-on-failure"))
            o.dropOnFailure = true;
        else if (name == QStringLiteral("--help") || IsShortHelp(name))
            help = true;
        else if (name == QStringLiteral("--version"))
            version = true;
        else if (name == QStringLiteral("--server")) {
            o.server = value;
            haveServer = true;
        } else if (name == QStringLiteral("--database")) {
            o.database = value;
            haveDatabase = true;
        } else if (name == QStringLiteral("--windows-auth"))
            o.windowsAuth = true;
        else if (name == QStringLiteral("--user")) {
            o.user = value;
            haveUser = true;
        } else if (name == QStringLiteral("--password-stdin"))
            o.passwordStdin = true;
        else if (name == QStringLiteral("--password-env")) {
            if (value.isEmpty()) return fail(QStringLiteral("пустое имя переменной в --password-env"));
            o.passwordEnv = value;
        } else if (name == QStringLiteral("--create-database"))
            o.createDatabase = true;
        else if (name == QStringLiteral("--data-size")) {
            if (!ParseSize(value, o.dataSizeMb))
                return fail(QStringLiteral("--data-size: нужно целое число МБ от 1 до 32767"));
            haveDataSize = true;
        } else if (name == QStringLiteral("--log-size")) {
            if (!ParseSize(value, o.logSizeMb))
                return fail(QStringLiteral("--log-size: нужно целое число МБ от 1 до 32767"));
            haveLogSize = true;
        } else if (name == QStringLiteral("--distribution")) {
            o.distribution = value;
            haveDistribution = true;
        } else if (name == QStringLiteral("--show-exception-info"))
            o.showExceptionInfo = true;
        else if (name == QStringLiteral("--log")) {
            if (value.isEmpty()) return fail(QStringLiteral("пустое имя файла в --log"));
            o.logFile = value;
        } else if (name == QStringLiteral("--no-log"))
            o.noLog = true;
        else if (name == QStringLiteral("--encrypt")) {
            if (value == QStringLiteral("request"))
                o.encryption.mode = ConnectionEncryption::Mode::Request;
            else if (value == QStringLiteral("require"))
                o.encryption.mode = ConnectionEncryption::Mode::Require;
            else
                return fail(QStringLiteral("--encrypt: нужно request или require"));
            haveEncrypt = true;
        } else if (name == QStringLiteral("--server-certificate")) {
            if (value.isEmpty()) return fail(QStringLiteral("пустое имя файла в --server-certificate"));
            o.encryption.serverCertificate = QFileInfo(value).absoluteFilePath();
        } else if (name == QStringLiteral("--login-timeout") || name == QStringLiteral("--query-timeout")) {
            const bool login = name == QStringLiteral("--login-timeout");
            if (!ParseSeconds(value, login ? o.loginTimeout : o.queryTimeout))
                return fail(QStringLiteral("%1: нужно целое число секунд от 1 до 86400").arg(name));
            (login ? o.loginTimeoutGiven : o.queryTimeoutGiven) = true;
            haveTimeout = true;
        } else if (name == QStringLiteral("--trust-server-certificate"))
            o.encryption.trustServerCertificate = true;
        else
            return fail(QStringLiteral("неизвестный параметр %1").arg(args[i]));
    }

    if (help) {
        o.mode = CliOptions::Mode::Help;
        return r;
    }
    if (version) {
        o.mode = CliOptions::Mode::Version;
        return r;
    }
    if (int(unattended) + int(check) + int(checkServer) != 1)
        return fail(
            QStringLiteral("укажите ровно один из режимов --unattended, --check-server или --check-distribution"));
    if (check) {
        o.mode = CliOptions::Mode::CheckDistribution;
        if (haveServer || haveDatabase || haveUser || o.windowsAuth || o.passwordStdin || !o.passwordEnv.isEmpty() ||
            o.createDatabase || o.dropOnFailure || haveDataSize || haveLogSize || o.noLog || !o.logFile.isEmpty() ||
            haveEncrypt || !o.encryption.serverCertificate.isEmpty() || o.encryption.trustServerCertificate ||
            haveTimeout)
            return fail(QStringLiteral("--check-distribution принимает только --distribution"));
        return r;
    }
    o.mode = checkServer ? CliOptions::Mode::CheckServer : CliOptions::Mode::Unattended;
    if (!haveServer || o.server.isEmpty()) return fail(QStringLiteral("не указан сервер (--server)"));
    if (!haveDatabase || o.database.isEmpty()) return fail(QStringLiteral("не указана база данных (--database)"));
    if (const QString problem = o.createDatabase ? NewDatabaseNameProblem(o.database) : DatabaseNameProblem(o.database);
        !problem.isEmpty())
        return fail(problem);
    if (IsSystemDatabaseName(o.database)) return fail(SystemDatabaseMessage(o.database));
    if (o.windowsAuth == haveUser) return fail(QStringLiteral("укажите ровно одно из --windows-auth или --user ИМЯ"));
    if (haveUser && o.user.isEmpty()) return fail(QStringLiteral("пустое имя пользователя (--user)"));
    if (o.passwordStdin && !o.passwordEnv.isEmpty())
        return fail(QStringLiteral("укажите только одно из --password-stdin и --password-env"));
    if (o.windowsAuth && (o.passwordStdin || !o.passwordEnv.isEmpty()))
        return fail(QStringLiteral("при --windows-auth пароль не нужен"));
    if (o.noLog && !o.logFile.isEmpty()) return fail(QStringLiteral("укажите только одно из --log и --no-log"));
    if ((haveDataSize || haveLogSize) && !o.createDatabase)
        return fail(QStringLiteral("--data-size и --log-size действуют только с --create-database"));
    if (o.dropOnFailure && !o.createDatabase)
        return fail(QStringLiteral("--drop-on-failure действует только с --create-database"));
    if (checkServer && !o.logFile.isEmpty())
        return fail(QStringLiteral("--check-server не ведёт журнал: --log с ним не действует"));
    ConnectionEncryption& enc = o.encryption;
    if (!enc.serverCertificate.isEmpty() && enc.trustServerCertificate)
        return fail(QStringLiteral("укажите только одно из --server-certificate и --trust-server-certificate"));
    if (!enc.serverCertificate.isEmpty() || enc.trustServerCertificate) {
        if (haveEncrypt && !enc.required())
            return fail(QStringLiteral("--server-certificate и --trust-server-certificate требуют шифрования: "
                                       "они несовместимы с --encrypt request"));
        enc.mode = ConnectionEncryption::Mode::Require;
    }
    // A server, database or login the connection could not carry as given is refused before any
    // password is asked for.
    try {
        const ConnectionTarget target =
            ParseConnectionTarget(BuildConnectionString(o.server, o.database, o.windowsAuth, o.user, QString(), false));
        if (const QString problem = EncryptionProblem(target, enc); !problem.isEmpty()) return fail(problem);
    } catch (const DatabaseError& e) {
        return fail(e.message());
    }
    (void)haveDistribution;
    return r;
}

QString UsageText() {
    // The synopsis lines start with the command's name; the lines that continue them, and the
    // description of the first, stay aligned whatever its length.
    const QString name = CommandName();
    const QString more = QString(name.size() + 3, u' ');
    const QString wizard = QStringLiteral("  ") + name;
    return QStringLiteral("Программа установки серверной части «Вельмира» 3.7\n"
                          "\n"
                          "Использование:\n") +
           wizard + QString(qMax<qsizetype>(1, 33 - wizard.size()), u' ') +
           QStringLiteral("мастер установки (нужен дисплей)\n") +
           QStringLiteral("  %1 --unattended --server СЕРВЕР --database БАЗА\n"
                          "%2(--windows-auth | --user ИМЯ [--password-stdin | --password-env ПЕРЕМЕННАЯ])\n"
                          "%2[--create-database [--data-size МБ] [--log-size МБ] [--drop-on-failure]]\n"
                          "%2[--distribution ПАПКА] [--show-exception-info] [--log ФАЙЛ | --no-log]\n"
                          "%2[--encrypt request|require] [--server-certificate ФАЙЛ | --trust-server-certificate]\n"
                          "%2[--login-timeout СЕКУНДЫ] [--query-timeout СЕКУНДЫ]\n"
                          "  %1 --check-server --server СЕРВЕР --database БАЗА (--windows-auth | --user ИМЯ ...)\n"
                          "%2[--create-database [--data-size МБ] [--log-size МБ]] [--distribution ПАПКА] [--encrypt ...]\n"
                          "  %1 --check-distribution [--distribution ПАПКА]\n"
                          "  %1 --help | -h | -? | /?\n"
                          "  %1 --version\n")
               .arg(name, more) +
           QStringLiteral(
               "\n"
               "Параметры:\n"
               "  --unattended           установка без мастера: сценарий base.sql, затем справочники\n"
               "  --server СЕРВЕР        сервер: (local), ИМЯ, ИМЯ,ПОРТ, ИМЯ\\ЭКЗЕМПЛЯР\n"
               "  --database БАЗА        база данных, в которую выполняется установка\n"
               "  --windows-auth         вход с учётной записью пользователя (Kerberos)\n"
               "  --user ИМЯ             вход с именем и паролем SQL Server\n"
               "  --password-stdin       пароль читается из первой строки стандартного ввода\n"
               "  --password-env ПЕРЕМ.  пароль берётся из переменной окружения ПЕРЕМ.\n"
               "                         без этих параметров пароль запрашивается на терминале без эха;\n"
               "                         в командной строке пароль не принимается\n"
               "  --create-database      сначала создать базу данных в папке данных master\n"
               "  --data-size МБ         начальный размер файла данных (по умолчанию 2 или размер файла\n"
               "                         данных базы model на сервере, если он больше)\n"
               "  --log-size МБ          начальный размер файла журнала (по умолчанию 2)\n"
               "  --drop-on-failure      удалить созданную базу данных, если установка не завершилась\n"
               "                         (ошибка или Ctrl+C); без него база остаётся незаполненной\n"
               "  --distribution ПАПКА   где лежат base.sql и файлы справочников (по умолчанию папка программы)\n"
               "  --show-exception-info  показывать текст ошибки и команду или строку, на которой она возникла\n"
               "  --log ФАЙЛ             записать журнал установки в ФАЙЛ (по умолчанию новый файл в\n"
               "                         $XDG_STATE_HOME/velmira-setup/ или ~/.local/state/velmira-setup/)\n"
               "  --no-log               не вести журнал установки\n"
               "  --encrypt request      шифровать соединение, если сервер может (по умолчанию; сертификат\n"
               "                         не проверяется; для зарегистрированного сервера — как в его разделе)\n"
               "  --encrypt require      только зашифрованное соединение; сертификат сервера проверяется по\n"
               "                         корневым сертификатам системы, включая имя узла\n"
               "  --server-certificate ФАЙЛ  шифрование обязательно, сертификат сервера проверяется по ФАЙЛУ\n"
               "                         (PEM: сертификат сервера или его центра сертификации), включая имя узла\n"
               "  --trust-server-certificate  шифрование обязательно, сертификат сервера принимается без\n"
               "                         проверки (это записывается в журнал)\n"
               "  --login-timeout СЕКУНДЫ  сколько ждать входа на сервер при каждом подключении\n"
               "                         (по умолчанию 60; от 1 до 86400)\n"
               "  --query-timeout СЕКУНДЫ  сколько может выполняться одна команда на сервере\n"
               "                         (по умолчанию 600; от 1 до 86400)\n"
               "  --check-server         проверить сервер и базу данных, ничего не меняя: подключение,\n"
               "                         кодовую страницу, объекты base.sql в базе, права учётной записи,\n"
               "                         состояние базы (с --create-database: можно ли её создать);\n"
               "                         код завершения 0, если установка возможна, иначе 1\n"
               "  --check-distribution   проверить дистрибутив без сервера\n"
               "  --help, -h, -?, /?     показать эту справку\n"
               "  --version              показать версию программы\n"
               "\n"
               "Коды завершения: 0 установка выполнена, 1 ошибка (подключение, создание базы, сценарий,\n"
               "данные), 2 ошибка в командной строке, 3 остановлено пользователем (Ctrl+C).\n"
               "Ход установки и сообщения выводятся в стандартный поток ошибок.\n");
}

QString VersionText() { return CommandName() + QStringLiteral(" (Вельмира) " VELM_VERSION "\n"); }
