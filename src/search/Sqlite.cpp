/*
 * Wraps SQLite's connection and statement handles in owners that close or finalize them, and turns
 * SQLite result codes into Result values carrying an SqliteError. open() yields a connection, and
 * prepare() yields statements that keep the raw connection pointer to read errors through it, so a
 * connection has to outlive its statements. A statement is bound, then stepped row by row or run
 * to the end, then reset for reuse. The column getters read the row the last step produced.
 */
#include "search/Sqlite.h"

namespace quillmere {
namespace {

// With a handle, the connection's extended code and message win and `code` goes unused. Without
// one, for example when opening fails before any handle exists, only the generic text for `code`
// is available.
SqliteError errorOf(sqlite3* connection, int code) {
    if (connection == nullptr) return SqliteError{code, sqlite3_errstr(code)};
    return SqliteError{sqlite3_extended_errcode(connection), sqlite3_errmsg(connection)};
}

// SQLite's length parameters are int, so the view's size is narrowed here.
int length(std::string_view bytes) { return static_cast<int>(bytes.size()); }

}  // namespace

Result<SqliteConnection, SqliteError> SqliteConnection::open(const std::filesystem::path& file, Mode mode) {
    sqlite3* raw = nullptr;
    // readOnly never creates a file. readWrite creates it when absent. NOMUTEX leaves locking to
    // the caller, so one connection must not be used from two threads at once. EXRESCODE makes
    // open itself report extended codes.
    const int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // The handle is owned before the code is checked, so a handle SQLite returns alongside an
    // error is still closed when the failure is returned.
    SqliteConnection connection(raw);
    if (code != SQLITE_OK) {
        SqliteError error = errorOf(raw, code);
        error.message = "cannot open " + file.string() + ": " + error.message;
        return fail(std::move(error));
    }
    // Turns extended codes on for every later call, which isCorruption() relies on when it masks
    // to the primary code.
    sqlite3_extended_result_codes(raw, 1);
    // Another connection's short write (a checkpoint) waits rather than fails.
    sqlite3_busy_timeout(raw, 2000);
    return connection;
}

Result<void, SqliteError> SqliteConnection::execute(std::string_view sql) {
    const std::string text(sql);
    const int code = sqlite3_exec(connection_.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return fail(errorOf(connection_.get(), code));
    return {};
}

Result<SqliteStatement, SqliteError> SqliteConnection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // PERSISTENT hints that the statement is kept and reused. Only the first statement in `sql` is
    // compiled; the tail is ignored.
    const int code =
        sqlite3_prepare_v3(connection_.get(), sql.data(), length(sql), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    // Wrapped before the check so a partly prepared statement is finalized on the error path.
    SqliteStatement statement(connection_.get(), raw);
    if (code != SQLITE_OK) return fail(errorOf(connection_.get(), code));
    return statement;
}

// Reads column 0 of the first row. The statement is finalized when it goes out of scope here. A
// statement that finishes without a row gives SQLITE_ERROR "no row".
Result<std::int64_t, SqliteError> SqliteConnection::integer(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return fail(statement.error());
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (*step != SqliteStatement::Step::row) return fail(SqliteError{SQLITE_ERROR, "no row"});
    return statement->integer(0);
}

// SQLITE_ERROR is only used when there is no handle; otherwise the connection's most recent error
// is returned.
SqliteError SqliteConnection::lastError() const { return errorOf(connection_.get(), SQLITE_ERROR); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_.get(), index, text.data(), length(text), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(statement_.get(), index, bytes.data(), length(bytes), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    sqlite3_bind_double(statement_.get(), index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    sqlite3_bind_null(statement_.get(), index);
    return *this;
}

Result<SqliteStatement::Step, SqliteError> SqliteStatement::step() {
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) return Step::row;
    if (code == SQLITE_DONE) return Step::done;
    // The error is read before the reset, so the message is the step's own. The reset lets the
    // statement be stepped again after a failure, but bindings stay.
    SqliteError error = errorOf(connection_, code);
    sqlite3_reset(statement_.get());
    return fail(std::move(error));
}

// Any rows are stepped past and discarded. Only success reaches reset(), which also clears the
// bindings; a failure leaves them in place.
Result<void, SqliteError> SqliteStatement::run() {
    for (;;) {
        auto result = step();
        if (!result) return fail(result.error());
        if (*result == Step::done) break;
    }
    reset();
    return {};
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_.get());
    // Clearing bindings makes every parameter NULL again, so a value left unbound on the next run
    // is not the previous run's.
    sqlite3_clear_bindings(statement_.get());
}

std::string SqliteStatement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_.get(), column);
    // The size is taken after the text call, so it counts the bytes of the UTF-8 form just
    // produced. A NULL column gives an empty string, the same as empty text; isNull() tells them
    // apart.
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

std::string SqliteStatement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_.get(), column); }
// This is the only getter that distinguishes NULL, because the others convert it to 0, 0.0 or "".
bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

}  // namespace quillmere
