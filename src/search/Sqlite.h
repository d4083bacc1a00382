#pragma once

// Small owners for SQLite's connection and statement handles, and the few
// calls the search index makes through them. They live here rather than in
// platform/ because the index is SQLite's only user: the library and its
// header stay out of every other folder's build.

#include "platform/Result.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// What SQLite reported: its primary result code and message.
struct SqliteError {
    int code = SQLITE_ERROR;
    std::string message;

    // The file is not a database, or a damaged one.
    bool isCorruption() const { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }
    std::string description() const { return message; }
};

struct SqliteConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

class SqliteStatement;

class SqliteConnection {
public:
    enum class Mode { readWrite, readOnly };

    // Opens (readWrite: creates) the database file; extended result codes on.
    static Result<SqliteConnection, SqliteError> open(const std::filesystem::path& file, Mode mode);

    sqlite3* get() const { return connection_.get(); }

    // Runs one or more statements that return no rows.
    Result<void, SqliteError> execute(std::string_view sql);
    Result<SqliteStatement, SqliteError> prepare(std::string_view sql);
    // The single integer the statement answers (a pragma, a count).
    Result<std::int64_t, SqliteError> integer(std::string_view sql);

    SqliteError lastError() const;

private:
    explicit SqliteConnection(sqlite3* connection) : connection_(connection) {}
    std::unique_ptr<sqlite3, SqliteConnectionCloser> connection_;
};

class SqliteStatement {
public:
    enum class Step { row, done };

    // Each bind takes a 1-based index; text and blobs are copied.
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindBlob(int index, std::string_view bytes);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bindNull(int index);

    Result<Step, SqliteError> step();
    // Steps to the end; for statements that return no rows.
    Result<void, SqliteError> run();
    // Ready for new bindings and another run.
    void reset();

    std::string text(int column) const;
    std::string blob(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    bool isNull(int column) const;

private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
    sqlite3* connection_;
    std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer> statement_;
};

}  // namespace quillmere
