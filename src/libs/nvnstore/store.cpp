/* The persistent buffer in SQLite: one connection per agent, held in exclusive locking mode
 * so that a second agent cannot open the file, a WAL journal that a killed process
 * recovers from, and the statements of the hot paths prepared once. */
#include "nvnstore/store.h"

#include "nvncommon/file.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <sqlite3.h>

#include <errno.h>
#include <string.h>
#include <time.h>

#include <mutex>

/* "NVNB" in the file's header: a store of this agent, not another program's database. */
#define STORE_APPLICATION_ID 0x4E564E42
#define STORE_SCHEMA_VERSION 1

/* The WAL file is cut back to this after a checkpoint, so a backlog sent leaves no large
 * journal behind. */
#define STORE_JOURNAL_LIMIT (4 * 1024 * 1024)

struct nvn_store {
	sqlite3 *db;
	char *path;
	std::mutex lock;
	sqlite3_stmt *insert_value;
	sqlite3_stmt *put_position;
	int64_t max_pages;       /* 0: no cap */
	int failing;             /* 1 during a run of failed writes, logged at its start */
	struct removal_run {
		int active;
		int64_t count;
	} expired, made_room;    /* values removed by the period and by the cap */
};

namespace {

const char *const schema =
	"CREATE TABLE IF NOT EXISTS value ("
	" id INTEGER PRIMARY KEY,"
	" server TEXT NOT NULL,"
	" clock INTEGER NOT NULL,"
	" json TEXT NOT NULL);"
	"CREATE INDEX IF NOT EXISTS value_server ON value (server, id);"
	"CREATE INDEX IF NOT EXISTS value_clock ON value (clock);"
	"CREATE TABLE IF NOT EXISTS position ("
	" server TEXT NOT NULL,"
	" key TEXT NOT NULL,"
	" state TEXT NOT NULL,"
	" PRIMARY KEY (server, key));"
	"CREATE TABLE IF NOT EXISTS list ("
	" server TEXT PRIMARY KEY,"
	" received INTEGER NOT NULL,"
	" answer TEXT NOT NULL);";

enum open_result {
	OPEN_OK,
	OPEN_FAILED,             /* logged: the start is refused */
	OPEN_DAMAGED             /* the file is to be moved aside */
};

int exec(sqlite3 *db, const char *sql)
{
	return sqlite3_exec(db, sql, NULL, NULL, NULL);
}

/* The first column of the first row of sql as a number; -1 when there is none. */
int query_int(sqlite3 *db, const char *sql, int64_t *value, char *text, size_t size)
{
	sqlite3_stmt *stmt = NULL;
	int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, NULL);

	if (SQLITE_OK != rc)
		return rc;

	rc = sqlite3_step(stmt);

	if (SQLITE_ROW == rc) {
		if (NULL != value)
			*value = sqlite3_column_int64(stmt, 0);
		if (NULL != text) {
			const unsigned char *column = sqlite3_column_text(stmt, 0);
			bounded_printf(text, size, "%s", NULL != column ? reinterpret_cast<const char *>(column) : "");
		}
		rc = SQLITE_OK;
	}
	else if (SQLITE_DONE == rc) {
		rc = SQLITE_NOTFOUND;
	}

	sqlite3_finalize(stmt);

	return rc;
}

int is_damage(int rc)
{
	rc &= 0xff;
	return SQLITE_NOTADB == rc || SQLITE_CORRUPT == rc;
}

/* Settings of the connection, the lock, and the schema of a new file. */
open_result prepare_file(sqlite3 *db, const char *path, int wait_ms)
{
	char text[64];
	int64_t application_id = 0, tables = 0, version = 0;
	int rc;

	sqlite3_busy_timeout(db, wait_ms);
	sqlite3_extended_result_codes(db, 1);

	/* Before the first access: the lock then stays with this connection until it closes,
	 * and WAL needs no shared memory. */
	if (SQLITE_OK != (rc = exec(db, "PRAGMA locking_mode=EXCLUSIVE")))
		goto failed;

	if (SQLITE_OK != (rc = query_int(db, "PRAGMA journal_mode=WAL", NULL, text, sizeof(text))))
		goto failed;

	if (0 != strcmp(text, "wal")) {
		nvn_log(LOGLEVEL_ERROR, "cannot use the persistent buffer \"%s\": journal mode \"%s\" instead of WAL",
		        path, text);
		return OPEN_FAILED;
	}

	/* Takes the exclusive lock now: a second agent is refused at its start, not later. */
	if (SQLITE_OK != (rc = exec(db, "BEGIN EXCLUSIVE")))
		goto failed;

	if (SQLITE_OK != (rc = query_int(db, "PRAGMA application_id", &application_id, NULL, 0)) ||
	    SQLITE_OK != (rc = query_int(db, "SELECT count(*) FROM sqlite_master", &tables, NULL, 0)) ||
	    SQLITE_OK != (rc = query_int(db, "PRAGMA user_version", &version, NULL, 0)))
		goto rollback;

	if (STORE_APPLICATION_ID == application_id) {
		if (STORE_SCHEMA_VERSION != version) {
			exec(db, "ROLLBACK");
			nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\" has format %d, not %d", path, (int)version,
			        STORE_SCHEMA_VERSION);
			return OPEN_DAMAGED;
		}
		if (SQLITE_OK != (rc = query_int(db, "PRAGMA quick_check(1)", NULL, text, sizeof(text))))
			goto rollback;
		if (0 != strcmp(text, "ok")) {
			exec(db, "ROLLBACK");
			nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\" is damaged: %s", path, text);
			return OPEN_DAMAGED;
		}
	}
	else if (0 != application_id || 0 != tables) {
		exec(db, "ROLLBACK");
		nvn_log(LOGLEVEL_WARNING, "\"%s\" is not a persistent buffer of this agent", path);
		return OPEN_DAMAGED;
	}
	else {
		char sql[128];

		/* Pages freed by a sent backlog can be given back to the file system. */
		if (SQLITE_OK != (rc = exec(db, "PRAGMA auto_vacuum=INCREMENTAL")))
			goto rollback;
		bounded_printf(sql, sizeof(sql), "PRAGMA application_id=%d", STORE_APPLICATION_ID);
		if (SQLITE_OK != (rc = exec(db, sql)))
			goto rollback;
		bounded_printf(sql, sizeof(sql), "PRAGMA user_version=%d", STORE_SCHEMA_VERSION);
		if (SQLITE_OK != (rc = exec(db, sql)))
			goto rollback;
	}

	if (SQLITE_OK != (rc = exec(db, schema)) || SQLITE_OK != (rc = exec(db, "COMMIT")))
		goto rollback;

	{
		char sql[64];

		/* A crash of the process loses no commit; a power loss may lose the last ones. */
		exec(db, "PRAGMA synchronous=NORMAL");
		bounded_printf(sql, sizeof(sql), "PRAGMA journal_size_limit=%d", STORE_JOURNAL_LIMIT);
		exec(db, sql);
	}

	return OPEN_OK;
rollback:
	exec(db, "ROLLBACK");
failed:
	if (is_damage(rc)) {
		nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\" is damaged: %s", path, sqlite3_errstr(rc));
		return OPEN_DAMAGED;
	}
	if (SQLITE_BUSY == (rc & 0xff) || SQLITE_LOCKED == (rc & 0xff)) {
		nvn_log(LOGLEVEL_ERROR, "cannot use the persistent buffer \"%s\": it is in use by another process (%s)",
		        path, sqlite3_errstr(rc));
	}
	else {
		nvn_log(LOGLEVEL_ERROR, "cannot use the persistent buffer \"%s\": %s", path, sqlite3_errmsg(db));
	}

	return OPEN_FAILED;
}

/* Moves the file and its journal aside under one name with the time. */
int move_aside(const char *path)
{
	static const char *const suffixes[] = {"", "-wal", "-shm", "-journal"};
	char aside[4096];
	int ret = SUCCEED;

	for (const char *suffix : suffixes) {
		char from[4096];

		if (SUCCEED != bounded_printf_fit(from, sizeof(from), "%s%s", path, suffix) ||
		    SUCCEED != bounded_printf_fit(aside, sizeof(aside), "%s.corrupt-%lld%s", path,
		                                  static_cast<long long>(time(NULL)), suffix))
			return FAIL;

		if (0 != nvn_file_rename(from, aside) && ENOENT != errno && '\0' == *suffix) {
			nvn_log(LOGLEVEL_ERROR, "cannot move the persistent buffer \"%s\" aside: %s", path,
			        nvn_errno_text(errno));
			ret = FAIL;
			break;
		}
	}

	if (SUCCEED == ret) {
		bounded_printf(aside, sizeof(aside), "%s.corrupt-%lld", path, static_cast<long long>(time(NULL)));
		nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\" moved aside as \"%s\", a new one is made", path, aside);
	}

	return ret;
}

sqlite3 *open_file(const char *path, int wait_ms)
{
	for (int attempt = 0; attempt < 2; attempt++) {
		sqlite3 *db = NULL;
		int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, NULL);
		open_result result;

		if (SQLITE_OK != rc) {
			nvn_log(LOGLEVEL_ERROR, "cannot open the persistent buffer \"%s\": %s", path,
			        NULL != db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
			sqlite3_close(db);
			return NULL;
		}

		if (OPEN_OK == (result = prepare_file(db, path, wait_ms)))
			return db;

		sqlite3_close(db);

		if (OPEN_FAILED == result || 0 != attempt || SUCCEED != move_aside(path))
			return NULL;
	}

	return NULL;
}

/* The start of a run of failures is logged, and its end: a write of values that works. The
 * other writes only start a run, since a delete can work on a full disk where no new value
 * fits. */
void note_write(nvn_store *store, int rc, const char *what, int values_written)
{
	if (SQLITE_OK == rc && 0 == values_written)
		return;

	if (SQLITE_OK == rc) {
		if (0 != store->failing)
			nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\" works again", store->path);
		store->failing = 0;
		return;
	}

	/* The result code's own text: a rollback after the failure has reset the message. */
	if (0 == store->failing)
		nvn_log(LOGLEVEL_WARNING, "cannot %s the persistent buffer \"%s\": %s", what, store->path,
		        sqlite3_errstr(rc));
	store->failing = 1;
}

/* One line at the start of a run of removals and one with their count at its end, so that a
 * long outage does not fill the log. */
void note_removal(nvn_store *store, nvn_store::removal_run *run, int64_t removed, const char *why)
{
	if (0 < removed) {
		if (0 == run->active)
			nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\": %s, the oldest values are removed", store->path,
			        why);
		run->active = 1;
		run->count += removed;
	}
	else if (0 != run->active) {
		nvn_log(LOGLEVEL_WARNING, "persistent buffer \"%s\": %lld values removed (%s)", store->path,
		        static_cast<long long>(run->count), why);
		run->active = 0;
		run->count = 0;
	}
}

int64_t pragma_number(sqlite3 *db, const char *sql)
{
	int64_t value = 0;

	return SQLITE_OK == query_int(db, sql, &value, NULL, 0) ? value : 0;
}

/* The cap, not the disk, is what made the store full. */
int at_cap(nvn_store *store)
{
	if (0 == store->max_pages)
		return 0;

	return pragma_number(store->db, "PRAGMA page_count") + 8 >= store->max_pages;
}

int write_rows(nvn_store *store, const char *server, const nvn_store_value *values, int value_count,
		const nvn_store_position *positions, int position_count)
{
	int rc = exec(store->db, "BEGIN IMMEDIATE");

	for (int i = 0; SQLITE_OK == rc && i < value_count; i++) {
		sqlite3_stmt *stmt = store->insert_value;

		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_int64(stmt, 2, values[i].clock);
		sqlite3_bind_text(stmt, 3, values[i].json, -1, SQLITE_STATIC);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
		sqlite3_reset(stmt);
	}

	for (int i = 0; SQLITE_OK == rc && i < position_count; i++) {
		sqlite3_stmt *stmt = store->put_position;

		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_text(stmt, 2, positions[i].key, -1, SQLITE_STATIC);
		sqlite3_bind_text(stmt, 3, positions[i].state, -1, SQLITE_STATIC);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
		sqlite3_reset(stmt);
	}

	if (SQLITE_OK == rc)
		rc = exec(store->db, "COMMIT");

	if (SQLITE_OK != rc && !sqlite3_get_autocommit(store->db))
		exec(store->db, "ROLLBACK");

	return rc;
}

/* Room for at least count new values: the oldest values of every server go first. */
int64_t make_room(nvn_store *store, int count)
{
	char sql[160];
	int64_t stored = pragma_number(store->db, "SELECT count(*) FROM value");
	int64_t remove = stored / 20;

	if (remove < count)
		remove = count;
	if (remove < 100)
		remove = 100;

	bounded_printf(sql, sizeof(sql), "DELETE FROM value WHERE id IN (SELECT id FROM value ORDER BY id LIMIT %lld)",
	               static_cast<long long>(remove));

	if (SQLITE_OK != exec(store->db, sql))
		return 0;

	return sqlite3_changes(store->db);
}

}  // namespace

nvn_store *nvn_store_open(const char *path, int wait_ms, int64_t max_bytes)
{
	sqlite3 *db = open_file(path, wait_ms);

	if (NULL == db)
		return NULL;

	nvn_store *store = new nvn_store();

	store->db = db;
	store->path = NVN_STRDUP(NULL, path);

	if (0 < max_bytes) {
		char sql[64];
		int64_t page_size = pragma_number(db, "PRAGMA page_size");

		store->max_pages = max_bytes / (0 < page_size ? page_size : 4096);
		if (store->max_pages < 64)
			store->max_pages = 64;
		bounded_printf(sql, sizeof(sql), "PRAGMA max_page_count=%lld", static_cast<long long>(store->max_pages));
		exec(db, sql);
	}

	if (SQLITE_OK != sqlite3_prepare_v3(db, "INSERT INTO value (server, clock, json) VALUES (?, ?, ?)", -1,
	                                    SQLITE_PREPARE_PERSISTENT, &store->insert_value, NULL) ||
	    SQLITE_OK != sqlite3_prepare_v3(db, "INSERT OR REPLACE INTO position (server, key, state) VALUES (?, ?, ?)",
	                                    -1, SQLITE_PREPARE_PERSISTENT, &store->put_position, NULL)) {
		nvn_log(LOGLEVEL_ERROR, "cannot use the persistent buffer \"%s\": %s", path, sqlite3_errmsg(db));
		nvn_store_close(store);
		return NULL;
	}

	return store;
}

void nvn_store_close(nvn_store *store)
{
	if (NULL == store)
		return;

	sqlite3_finalize(store->insert_value);
	sqlite3_finalize(store->put_position);
	sqlite3_close(store->db);
	free(store->path);
	delete store;
}

int nvn_store_write(nvn_store *store, const char *server, const nvn_store_value *values, int value_count,
		const nvn_store_position *positions, int position_count)
{
	std::lock_guard<std::mutex> guard(store->lock);
	int rc = write_rows(store, server, values, value_count, positions, position_count);
	int64_t removed = 0;

	if (SQLITE_FULL == (rc & 0xff) && at_cap(store)) {
		if (0 < (removed = make_room(store, value_count)))
			rc = write_rows(store, server, values, value_count, positions, position_count);
	}

	if (SQLITE_OK == rc)
		note_removal(store, &store->made_room, removed, "it reached its size");

	note_write(store, rc, "write to", 0 < value_count);

	return SQLITE_OK == rc ? SUCCEED : FAIL;
}

int nvn_store_read(nvn_store *store, const char *server, int64_t after, int max, char **json, int *count,
		int64_t *last)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	size_t capacity = 0, length = 0;
	int rc;

	*json = NULL;
	*count = 0;
	*last = 0;

	rc = sqlite3_prepare_v2(store->db, "SELECT id, json FROM value WHERE server = ? AND id > ? ORDER BY id LIMIT ?", -1,
	                        &stmt, NULL);

	if (SQLITE_OK == rc) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_int64(stmt, 2, after);
		sqlite3_bind_int(stmt, 3, max);

		while (SQLITE_ROW == (rc = sqlite3_step(stmt))) {
			const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));

			if (0 != length)
				strbuf_append_char(json, &capacity, &length, ',');
			strbuf_append(json, &capacity, &length, NULL != text ? text : "{}");
			*last = sqlite3_column_int64(stmt, 0);
			(*count)++;
		}
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
	}

	sqlite3_finalize(stmt);

	if (SQLITE_OK != rc) {
		nvn_log(LOGLEVEL_WARNING, "cannot read the persistent buffer \"%s\": %s", store->path,
		        sqlite3_errmsg(store->db));
		NVN_FREE(*json);
		*count = 0;
		return FAIL;
	}

	return SUCCEED;
}

int nvn_store_delete(nvn_store *store, const char *server, int64_t last)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	int rc = sqlite3_prepare_v2(store->db, "DELETE FROM value WHERE server = ? AND id <= ?", -1, &stmt, NULL);

	if (SQLITE_OK == rc) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_int64(stmt, 2, last);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
	}

	sqlite3_finalize(stmt);
	note_write(store, rc, "delete sent values from", 0);

	/* A sent backlog gives its pages back once they are a quarter of the file. */
	if (SQLITE_OK == rc) {
		int64_t free_pages = pragma_number(store->db, "PRAGMA freelist_count");

		if (256 < free_pages && free_pages * 4 > pragma_number(store->db, "PRAGMA page_count"))
			exec(store->db, "PRAGMA incremental_vacuum");
	}

	return SQLITE_OK == rc ? SUCCEED : FAIL;
}

int64_t nvn_store_count(nvn_store *store, const char *server)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	int64_t count = FAIL;

	if (SQLITE_OK == sqlite3_prepare_v2(store->db, "SELECT count(*) FROM value WHERE server = ?", -1, &stmt, NULL)) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		if (SQLITE_ROW == sqlite3_step(stmt))
			count = sqlite3_column_int64(stmt, 0);
	}

	sqlite3_finalize(stmt);

	return count;
}

int nvn_store_expire(nvn_store *store, int64_t oldest_clock)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	int rc = sqlite3_prepare_v2(store->db, "DELETE FROM value WHERE clock < ?", -1, &stmt, NULL);
	int removed = 0;

	if (SQLITE_OK == rc) {
		sqlite3_bind_int64(stmt, 1, oldest_clock);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
		removed = sqlite3_changes(store->db);
	}

	sqlite3_finalize(stmt);
	note_write(store, rc, "remove old values from", 0);

	if (SQLITE_OK != rc)
		return FAIL;

	note_removal(store, &store->expired, removed, "they are older than the period");

	return removed;
}

char *nvn_store_get_position(nvn_store *store, const char *server, const char *key)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	char *state = NULL;

	if (SQLITE_OK == sqlite3_prepare_v2(store->db, "SELECT state FROM position WHERE server = ? AND key = ?", -1,
	                                    &stmt, NULL)) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_text(stmt, 2, key, -1, SQLITE_STATIC);
		if (SQLITE_ROW == sqlite3_step(stmt))
			state = NVN_STRDUP(NULL, reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
	}

	sqlite3_finalize(stmt);

	return state;
}

int nvn_store_keep_positions(nvn_store *store, const char *server, const char *const *keys, int count)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	int rc = exec(store->db, "BEGIN IMMEDIATE; CREATE TEMP TABLE IF NOT EXISTS kept (key TEXT PRIMARY KEY);"
	                         "DELETE FROM kept");

	if (SQLITE_OK == rc)
		rc = sqlite3_prepare_v2(store->db, "INSERT OR IGNORE INTO kept (key) VALUES (?)", -1, &stmt, NULL);

	for (int i = 0; SQLITE_OK == rc && i < count; i++) {
		sqlite3_bind_text(stmt, 1, keys[i], -1, SQLITE_STATIC);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
		sqlite3_reset(stmt);
	}

	sqlite3_finalize(stmt);
	stmt = NULL;

	if (SQLITE_OK == rc)
		rc = sqlite3_prepare_v2(store->db, "DELETE FROM position WHERE server = ? AND key NOT IN (SELECT key FROM kept)",
		                        -1, &stmt, NULL);
	if (SQLITE_OK == rc) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
	}

	sqlite3_finalize(stmt);

	if (SQLITE_OK == rc)
		rc = exec(store->db, "COMMIT");
	if (SQLITE_OK != rc && !sqlite3_get_autocommit(store->db))
		exec(store->db, "ROLLBACK");

	note_write(store, rc, "write positions to", 0);

	return SQLITE_OK == rc ? SUCCEED : FAIL;
}

int nvn_store_put_list(nvn_store *store, const char *server, int64_t received, const char *answer)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	int rc = sqlite3_prepare_v2(store->db, "INSERT OR REPLACE INTO list (server, received, answer) VALUES (?, ?, ?)",
	                            -1, &stmt, NULL);

	if (SQLITE_OK == rc) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		sqlite3_bind_int64(stmt, 2, received);
		sqlite3_bind_text(stmt, 3, answer, -1, SQLITE_STATIC);
		rc = sqlite3_step(stmt);
		rc = SQLITE_DONE == rc ? SQLITE_OK : rc;
	}

	sqlite3_finalize(stmt);
	note_write(store, rc, "write the list of checks to", 0);

	return SQLITE_OK == rc ? SUCCEED : FAIL;
}

char *nvn_store_list(nvn_store *store, const char *server, int64_t *received)
{
	std::lock_guard<std::mutex> guard(store->lock);
	sqlite3_stmt *stmt = NULL;
	char *answer = NULL;

	if (SQLITE_OK == sqlite3_prepare_v2(store->db, "SELECT received, answer FROM list WHERE server = ?", -1, &stmt,
	                                    NULL)) {
		sqlite3_bind_text(stmt, 1, server, -1, SQLITE_STATIC);
		if (SQLITE_ROW == sqlite3_step(stmt)) {
			*received = sqlite3_column_int64(stmt, 0);
			answer = NVN_STRDUP(NULL, reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
		}
	}

	sqlite3_finalize(stmt);

	return answer;
}

int64_t nvn_store_size(nvn_store *store)
{
	std::lock_guard<std::mutex> guard(store->lock);

	return pragma_number(store->db, "PRAGMA page_count") * pragma_number(store->db, "PRAGMA page_size");
}
