// Prepared single-row inserts through the engine, as the TDS side runs them: the same statement
// text every row, parameters of the declared types. Prints inserts per second.
// Usage: bench_standin_sql_insert [rows] [values]: the second argument uses VALUES (...) instead of
// SELECT @P1, ...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "engine.h"

using namespace standin;

int main(int argc, char** argv) {
    int rows = argc > 1 ? std::atoi(argv[1]) : 50000;
    std::random_device rd;
    std::string dir = std::filesystem::temp_directory_path().string() + "/bench_standin_sql_" + std::to_string(rd());
    {
        auto engine = Engine::open(dir, "");
        Message m;
        auto s = engine->openSession("", &m);
        engine->execute(
            *s,
            "CREATE DATABASE b USE b CREATE TABLE [dbo].[t]([id] [int] NOT NULL, [code] [varchar](20) NOT NULL,"
            " [name] [varchar](100) NULL, [price] [decimal](10,2) NULL,"
            " CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([id] ASC))",
            {});
        std::vector<Param> p;
        engine->parseDeclaration("@P1 INT,@P2 VARCHAR(20),@P3 VARCHAR(100),@P4 DECIMAL(10,2)", p, &m);
        const std::string sql = argc > 2 ? "INSERT INTO t (id,code,name,price) VALUES (@P1,@P2,@P3,@P4)"
                                         : "INSERT INTO t (id,code,name,price) SELECT @P1,@P2,@P3,@P4";
        auto start = std::chrono::steady_clock::now();
        int failed = 0;
        for (int k = 0; k < rows; ++k) {
            p[0].value = Value::integer(k);
            p[1].value = Value::string("C" + std::to_string(k));
            p[2].value = Value::string("Наименование строки справочника");
            p[3].value = Value::decimal(12345, 2);
            auto items = engine->execute(*s, sql, p);
            for (auto& i : items)
                if (i.kind == Item::Kind::Message && i.message.cls > 10) ++failed;
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("engine prepared inserts (%s): %d rows in %.3f s = %.0f rows/s (%.1f us/row), %d failed\n",
                    argc > 2 ? "VALUES" : "SELECT", rows, secs, rows / secs, secs * 1e6 / rows, failed);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
