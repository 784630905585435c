// The texts the installation run and its stages show: the status line of each stage and the
// messages of the run's ends. One place, so that the wizard, the command line and the tests use the
// same words.
#pragma once

#include <QString>

namespace InstallText {
inline const QString Connecting = QStringLiteral("Подключение к БД...");
inline const QString ConnectError =
    QStringLiteral("Ошибка при подключении к БД!\rВозможно неверно указаны параметры БД или аутентификации...");
inline const QString Success = QStringLiteral("Установка успешно завершена!");
inline const QString CreatingObjects = QStringLiteral("Создание объектов БД...");
inline const QString ScriptMissingPrefix = QStringLiteral("Ошибка в дистрибутиве программы установки: не найден файл ");
inline const QString SqlError = QStringLiteral("Ошибка при выполнении команды SQL!");
inline const QString LoadingTables = QStringLiteral("Наполнение базовых справочников:");
inline const QString LoadError = QStringLiteral("Ошибка при загрузке данных!");
inline const QString CreateDatabaseError =
    QStringLiteral("Ошибка при создании базы данных!\rВозможно неверно указано имя БД или используемая \r"
                   "учетная запись не имеет необходимых прав доступа...");
}  // namespace InstallText
