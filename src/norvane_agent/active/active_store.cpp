/* The persistent buffer of the active checks: the store opened at start from the settings,
 * each thread's values and positions of a pass committed together, uploads from the store,
 * the kept reader states and the kept lists of checks. */
#include "norvane_agent/active/active_store.h"

#include "norvane_agent/base/settings.h"
#include "norvane_agent/base/running.h"
#include "nvncommon/clock.h"
#include "nvncommon/number.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvnstore/store.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

/* An old agent still stopping during an upgrade holds the file this long at most. */
#define STORE_WAIT_MS 15000
/* Values uploaded in one call, at most: the loop also has its lists and checks to run. */
#define STORE_BATCHES_PER_CALL 8

namespace {

nvn_store *store;
int64_t period;              /* seconds a value is kept while it cannot be sent */

/* Values and positions of the calling thread waiting for their commit. */
struct pending_state {
	std::vector<buffered_value> values;
	std::vector<std::string> position_keys;
	std::vector<std::string> position_states;
	int failing = 0;         /* the last commit failed: values go to the memory buffer */
	int64_t sent = 0;        /* the last batch the server took, until its delete works */
};

NVN_THREAD_LOCAL(pending_state *) pending;

pending_state *thread_pending(void)
{
	if (NULL == pending)
		pending = new pending_state();

	return pending;
}

std::string server_id(const char *server, unsigned short port)
{
	return std::string(server) + ":" + std::to_string(port);
}

char *copy_text(const char *text)
{
	return NULL != text ? NVN_STRDUP(NULL, text) : NULL;
}

void free_value(buffered_value *v)
{
	free(v->host);
	free(v->key);
	free(v->value);
	free(v->source);
}

/* One value's object as it stands inside the "data" array of the upload message, so that
 * the message made of stored values is the memory buffer's to the byte. */
std::string value_json(const buffered_value *v)
{
	json_writer j;

	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_begin_array(&j, "data");
	json_begin_object(&j, NULL);
	buffered_value_write_json(&j, v);
	json_end(&j);
	json_end(&j);

	std::string text(j.buffer);
	size_t start = text.find('[') + 1;

	json_writer_free(&j);

	return text.substr(start, text.rfind(']') - start);
}

/* The upload message around the stored objects, joined by commas. */
char *upload_message(const char *objects)
{
	json_writer j;
	timespec_pair t;

	time_now_precise(&t);
	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_put_string(&j, "request", "agent data", JSON_STRING);
	json_begin_array(&j, "data");
	json_end(&j);
	json_put_uint64(&j, "clock", (uint32_t)t.sec);
	json_put_uint64(&j, "ns", (uint32_t)t.ns);

	std::string text(j.buffer);
	size_t at = text.find("[]") + 1;

	json_writer_free(&j);
	text.insert(at, objects);

	return NVN_STRDUP(NULL, text.c_str());
}

/* The values of the memory buffer, kept there while the store failed, go to the store. */
int move_memory_values(const std::string &id)
{
	value_buffer *b = &active_data()->buffer;
	std::vector<std::string> texts;
	std::vector<nvn_store_value> rows;

	if (0 == b->count)
		return SUCCEED;

	for (const buffered_value *v = NULL; NULL != (v = value_buffer_next(b, v));) {
		texts.push_back(value_json(v));
		rows.push_back({v->key, v->clock, NULL});
	}
	for (size_t i = 0; i < rows.size(); i++)
		rows[i].json = texts[i].c_str();

	if (SUCCEED != nvn_store_write(store, id.c_str(), rows.data(), static_cast<int>(rows.size()), NULL, 0))
		return FAIL;

	value_buffer_clear(b);

	return SUCCEED;
}

void put_signed(json_writer *j, const char *name, int64_t value)
{
	char number[24];

	bounded_printf(number, sizeof(number), "%lld", static_cast<long long>(value));
	json_put_string(j, name, number, JSON_INT);
}

int get_number(const json_span *span, const char *name, int64_t *value)
{
	char text[32];
	char *end;

	if (SUCCEED != json_get_value(span, name, text, sizeof(text)) || '\0' == *text)
		return FAIL;

	*value = strtoll(text, &end, 10);

	return '\0' == *end ? SUCCEED : FAIL;
}

int get_unsigned(const json_span *span, const char *name, uint64_t *value)
{
	char text[32];

	if (SUCCEED != json_get_value(span, name, text, sizeof(text)))
		return FAIL;

	return parse_uint64_n(text, strlen(text), value);
}

int read_file_entry(const json_span *element, log_file_entry *e)
{
	char name[4096], digest[2 * NVN_MD5_SIZE + 1];
	int64_t mtime, md5size, seq, retry, incomplete;

	if (SUCCEED != json_get_value(element, "name", name, sizeof(name)) ||
	    SUCCEED != get_number(element, "mtime", &mtime) || SUCCEED != get_number(element, "md5size", &md5size) ||
	    SUCCEED != get_number(element, "seq", &seq) || SUCCEED != get_number(element, "retry", &retry) ||
	    SUCCEED != get_number(element, "incomplete", &incomplete) ||
	    SUCCEED != get_unsigned(element, "dev", &e->dev) || SUCCEED != get_unsigned(element, "ino_lo", &e->ino_lo) ||
	    SUCCEED != get_unsigned(element, "ino_hi", &e->ino_hi) || SUCCEED != get_unsigned(element, "size", &e->size) ||
	    SUCCEED != get_unsigned(element, "processed", &e->processed_size) ||
	    SUCCEED != json_get_value(element, "md5", digest, sizeof(digest)) || 2 * NVN_MD5_SIZE != strlen(digest))
		return FAIL;

	for (int i = 0; i < NVN_MD5_SIZE; i++) {
		unsigned byte;

		if (1 != sscanf(digest + 2 * i, "%2x", &byte))
			return FAIL;
		e->md5buf[i] = static_cast<unsigned char>(byte);
	}

	e->mtime = static_cast<int>(mtime);
	e->md5size = static_cast<int>(md5size);
	e->seq = static_cast<int>(seq);
	e->retry = static_cast<int>(retry);
	e->incomplete = static_cast<int>(incomplete);
	e->filename = NVN_STRDUP(NULL, name);

	return SUCCEED;
}

int is_reader(const active_check *check)
{
	return 0 == strncmp(check->key, "log[", 4) || 0 == strncmp(check->key, "logrt[", 6) ||
	       0 == strncmp(check->key, "eventlog[", 9);
}

}  // namespace

int active_store_open(char *error, size_t size)
{
	uint64_t seconds;

	if (0 == config_enable_persistent_buffer)
		return SUCCEED;

	if (NULL == config_persistent_buffer_file || '\0' == *config_persistent_buffer_file) {
		bounded_printf(error, size, "\"PersistentBufferFile\" must be set when \"EnablePersistentBuffer\" is 1 in "
		               "\"%s\"", config_file);
		return FAIL;
	}

	if (NULL == config_persistent_buffer_period || '\0' == *config_persistent_buffer_period) {
		seconds = 3600;
	}
	else if (SUCCEED != parse_uint64_suffixed(config_persistent_buffer_period, "smhdw", &seconds) ||
	         60 > seconds || 365 * 86400 < seconds) {
		bounded_printf(error, size, "\"PersistentBufferPeriod\" must be from 1m to 365d in \"%s\"", config_file);
		return FAIL;
	}

	period = static_cast<int64_t>(seconds);

	if (NULL == (store = nvn_store_open(config_persistent_buffer_file, STORE_WAIT_MS,
	                                    config_persistent_buffer_size))) {
		bounded_printf(error, size, "cannot use \"PersistentBufferFile\" \"%s\" given in \"%s\"",
		               config_persistent_buffer_file, config_file);
		return FAIL;
	}

	return SUCCEED;
}

void active_store_close(void)
{
	nvn_store_close(store);
	store = NULL;
}

int active_store_enabled(void)
{
	return NULL != store;
}

int active_store_add(const buffered_value *v)
{
	pending_state *p = thread_pending();

	if (0 != p->failing)
		return FAIL;

	buffered_value copy = *v;

	copy.host = copy_text(v->host);
	copy.key = copy_text(v->key);
	copy.value = copy_text(v->value);
	copy.source = copy_text(v->source);
	p->values.push_back(copy);

	return SUCCEED;
}

namespace {

/* The reader's position goes with the next commit, replacing one not yet committed. */
void add_position(pending_state *p, const active_check *check)
{
	char *state = active_store_state_text(check);

	for (size_t i = 0; i < p->position_keys.size(); i++) {
		if (p->position_keys[i] == check->key_orig) {
			p->position_states[i] = state;
			free(state);
			return;
		}
	}

	p->position_keys.push_back(check->key_orig);
	p->position_states.push_back(state);
	free(state);
}

void clear_values(pending_state *p)
{
	for (buffered_value &v : p->values)
		free_value(&v);
	p->values.clear();
}

/* SUCCEED when the waiting values and positions are in the store. A run of failures ends
 * only with values written: positions alone fit where values may not. */
int commit(pending_state *p, const char *server, unsigned short port)
{
	std::string id = server_id(server, port);
	std::vector<std::string> texts;
	std::vector<nvn_store_value> rows;
	std::vector<nvn_store_position> positions;
	int ret = SUCCEED;

	/* Values the memory buffer took while the store failed go first, keeping the order. */
	int moved = active_data()->buffer.count;

	if (0 != moved)
		ret = move_memory_values(id);

	if (SUCCEED != ret)
		return ret;

	if (p->values.empty() && p->position_keys.empty()) {
		if (0 != moved)
			p->failing = 0;
		return ret;
	}

	for (const buffered_value &v : p->values)
		texts.push_back(value_json(&v));
	for (size_t i = 0; i < p->values.size(); i++)
		rows.push_back({p->values[i].key, p->values[i].clock, texts[i].c_str()});
	for (size_t i = 0; i < p->position_keys.size(); i++)
		positions.push_back({p->position_keys[i].c_str(), p->position_states[i].c_str()});

	ret = nvn_store_write(store, id.c_str(), rows.data(), static_cast<int>(rows.size()), positions.data(),
	                      static_cast<int>(positions.size()));

	if (SUCCEED == ret) {
		if (0 != moved || !p->values.empty())
			p->failing = 0;
		clear_values(p);
		p->position_keys.clear();
		p->position_states.clear();
	}

	return ret;
}

/* Room in the memory buffer for every waiting value, by its rules for persistent ones. */
int memory_takes_all(const pending_state *p)
{
	const value_buffer *b = &active_data()->buffer;
	int persistent = 0;

	for (const buffered_value &v : p->values)
		persistent += 0 != v.persistent;

	return 0 == persistent || b->persistent_count + persistent <= b->size / 2;
}

/* After a failed commit the values wait in the memory buffer; the positions stay waiting
 * for the next commit that works, as the values they follow will be in the store by then. */
void keep_in_memory(pending_state *p)
{
	for (const buffered_value &v : p->values)
		value_buffer_store(&active_data()->buffer, &v);
	clear_values(p);
	p->failing = 1;
}

}  // namespace

void active_store_commit(const char *server, unsigned short port)
{
	if (!active_store_enabled())
		return;

	pending_state *p = thread_pending();

	if (SUCCEED == commit(p, server, port))
		return;

	/* Outside a reader's pass only ordinary values wait, and they always find room. */
	keep_in_memory(p);
}

char *active_store_reader_begin(const active_check *check)
{
	if (!active_store_enabled() || !is_reader(check) || 0 != thread_pending()->failing)
		return NULL;

	return active_store_state_text(check);
}

void active_store_reader_end(const char *server, unsigned short port, active_check *check, char *before)
{
	if (!active_store_enabled() || !is_reader(check)) {
		free(before);
		return;
	}

	pending_state *p = thread_pending();

	add_position(p, check);

	if (SUCCEED != commit(p, server, port)) {
		if (NULL == before || memory_takes_all(p)) {
			keep_in_memory(p);
		}
		else {
			/* The reader read further than any buffer can keep: its records are read
			 * again once there is room, rather than lost. */
			std::vector<buffered_value> kept;

			for (buffered_value &v : p->values) {
				if (0 != v.persistent && 0 == strcmp(v.key, check->key_orig))
					free_value(&v);
				else
					kept.push_back(v);
			}
			p->values.swap(kept);
			active_store_state_apply(check, before);
			add_position(p, check);
			keep_in_memory(p);
		}
	}

	free(before);
}

int active_store_send(const char *server, unsigned short port, int *drained)
{
	value_buffer *b = &active_data()->buffer;
	pending_state *p = thread_pending();
	std::string id = server_id(server, port);
	int now = static_cast<int>(time(NULL));
	int ret = SUCCEED;

	*drained = 0;
	nvn_store_expire(store, now - period);

	/* A full disk can fail the delete of a batch the server has: it is retried, and the
	 * batch is not sent again meanwhile. */
	if (0 != p->sent && SUCCEED == nvn_store_delete(store, id.c_str(), p->sent))
		p->sent = 0;

	for (int batch = 0; batch < STORE_BATCHES_PER_CALL && 1 == agent_running; batch++) {
		char *json = NULL;
		int count = 0;
		int64_t last = 0;

		if (SUCCEED != nvn_store_read(store, id.c_str(), p->sent, config_buffer_size, &json, &count, &last))
			break;

		if (0 == count) {
			*drained = 1;
			break;
		}

		/* Due as the memory buffer is: a whole batch, or BufferSend seconds since the last. */
		if (count < config_buffer_size && now - b->last_sent < config_buffer_send) {
			nvn_log(LOGLEVEL_DEBUG, "Will not send now. Now %d lastsent %d < %d", now, b->last_sent,
			        config_buffer_send);
			free(json);
			break;
		}

		char *message = upload_message(json);

		free(json);

		ret = upload_values(server, port, message, count);
		free(message);

		if (SUCCEED != ret)
			break;

		p->sent = last;
		if (SUCCEED == nvn_store_delete(store, id.c_str(), last))
			p->sent = 0;

		now = static_cast<int>(time(NULL));
		b->last_sent = now;

		if (count < config_buffer_size) {
			*drained = 1;
			break;
		}
	}

	return ret;
}

void active_store_restore(active_check *check, const char *server, unsigned short port)
{
	if (!active_store_enabled() || !is_reader(check))
		return;

	char *state = nvn_store_get_position(store, server_id(server, port).c_str(), check->key_orig);

	if (NULL == state)
		return;

	if (SUCCEED == active_store_state_apply(check, state)) {
		nvn_log(LOGLEVEL_DEBUG, "active check \"%s\" goes on from its kept position %" PRIu64, check->key,
		        check->lastlogsize);
	}

	free(state);
}

void active_store_keep_list(const char *server, unsigned short port, const char *answer)
{
	if (!active_store_enabled())
		return;

	std::string id = server_id(server, port);
	const active_thread_data *d = active_data();
	std::vector<const char *> keys;

	nvn_store_put_list(store, id.c_str(), time(NULL), answer);

	for (int i = 0; i < d->check_count; i++) {
		if (CHECK_ACTIVE == d->checks[i].status)
			keys.push_back(d->checks[i].key_orig);
	}

	nvn_store_keep_positions(store, id.c_str(), keys.data(), static_cast<int>(keys.size()));
}

char *active_store_kept_list(const char *server, unsigned short port, int *age)
{
	int64_t received = 0;

	if (!active_store_enabled())
		return NULL;

	char *answer = nvn_store_list(store, server_id(server, port).c_str(), &received);

	*age = static_cast<int>(time(NULL) - received);

	return answer;
}

char *active_store_state_text(const active_check *check)
{
	json_writer j;

	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_put_string(&j, "key", check->key, JSON_STRING);
	json_put_uint64(&j, "lastlogsize", check->lastlogsize);
	put_signed(&j, "mtime", check->mtime);
	put_signed(&j, "skip", check->skip_existing);
	put_signed(&j, "large", check->large_record);
	put_signed(&j, "identity", check->identity_mode);
	json_begin_array(&j, "files");

	for (int i = 0; i < check->logfiles_num; i++) {
		const log_file_entry *e = &check->logfiles[i];
		char digest[2 * NVN_MD5_SIZE + 1];

		for (int k = 0; k < NVN_MD5_SIZE; k++)
			bounded_printf(digest + 2 * k, 3, "%02x", e->md5buf[k]);

		json_begin_object(&j, NULL);
		json_put_string(&j, "name", e->filename, JSON_STRING);
		put_signed(&j, "mtime", e->mtime);
		put_signed(&j, "md5size", e->md5size);
		put_signed(&j, "seq", e->seq);
		put_signed(&j, "retry", e->retry);
		put_signed(&j, "incomplete", e->incomplete);
		json_put_uint64(&j, "dev", e->dev);
		json_put_uint64(&j, "ino_lo", e->ino_lo);
		json_put_uint64(&j, "ino_hi", e->ino_hi);
		json_put_uint64(&j, "size", e->size);
		json_put_uint64(&j, "processed", e->processed_size);
		json_put_string(&j, "md5", digest, JSON_STRING);
		json_end(&j);
	}

	json_end(&j);

	char *text = NVN_STRDUP(NULL, j.buffer);

	json_writer_free(&j);

	return text;
}

int active_store_state_apply(active_check *check, const char *text)
{
	char *copy = NVN_STRDUP(NULL, text), key[4096];
	json_span top, files, element;
	int64_t mtime, skip, large, identity;
	uint64_t lastlogsize;
	std::vector<log_file_entry> entries;
	int ret = FAIL;

	if (SUCCEED != json_open_object(copy, &top) || SUCCEED != json_get_value(&top, "key", key, sizeof(key)) ||
	    0 != strcmp(key, check->key) || SUCCEED != get_unsigned(&top, "lastlogsize", &lastlogsize) ||
	    SUCCEED != get_number(&top, "mtime", &mtime) || SUCCEED != get_number(&top, "skip", &skip) ||
	    SUCCEED != get_number(&top, "large", &large) || SUCCEED != get_number(&top, "identity", &identity) ||
	    SUCCEED != json_open_by_name(&top, "files", &files) || '[' != *files.start)
		goto out;

	for (const char *p = NULL; NULL != (p = json_next_element(&files, p));) {
		log_file_entry e;

		memset(&e, 0, sizeof(e));
		if (SUCCEED != json_open_brackets(p, &element) || SUCCEED != read_file_entry(&element, &e))
			goto out;
		entries.push_back(e);
	}

	free_logfile_list(&check->logfiles, &check->logfiles_num, &check->logfiles_num);

	if (!entries.empty()) {
		check->logfiles = static_cast<log_file_entry *>(NVN_MALLOC(NULL, entries.size() * sizeof(log_file_entry)));
		memcpy(check->logfiles, entries.data(), entries.size() * sizeof(log_file_entry));
	}

	check->logfiles_num = static_cast<int>(entries.size());
	entries.clear();
	check->lastlogsize = lastlogsize;
	check->mtime = static_cast<int>(mtime);
	check->skip_existing = static_cast<unsigned char>(skip);
	check->large_record = static_cast<int>(large);
	check->identity_mode = static_cast<int>(identity);
	ret = SUCCEED;
out:
	for (log_file_entry &e : entries)
		free(e.filename);
	free(copy);

	return ret;
}
