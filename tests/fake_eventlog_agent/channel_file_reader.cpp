/* Linked only into the agent's test build: with NVN_TEST_EVENTLOG_DIR set, channel "A/B"
 * is read from the file "A_B.channel.json" in that folder instead of from the system,
 * whose wevtapi under Wine has no query functions. The file holds
 *     {"oldest": 101, "denied": 0, "providers": ["P"], "events": [{"xml": "...", "message": "..."}]}
 * the events' record IDs running on from "oldest" (their XML says the same), the message
 * being what the provider's metadata formats ("" or a provider not listed: none), and
 * "denied" 1 refusing the read. A missing file is a channel that does not exist. Which
 * names are classic logs is still the registry's answer. */
#include "norvane_agent/eventlog/eventlog_channel.h"
#include "norvane_agent/eventlog/eventlog_os.h"
#include "nvncommon/wide.h"
#include "nvnjson/json.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

const wchar_t VARIABLE[] = L"NVN_TEST_EVENTLOG_DIR";
const size_t VALUE_SIZE = 1 << 16;

struct file_event {
	uint64_t record_id;
	std::string xml, message;
};

struct file_channel {
	uint64_t oldest = 0;
	bool denied = false;
	std::vector<std::string> providers;
	std::vector<file_event> events;
};

/* The providers of each channel as its file listed them when read last: those whose
 * metadata can be opened, so that a provider a test removes is gone from then on. */
std::mutex providers_lock;
std::map<std::string, std::set<std::string>> providers_of_channel;

struct handle {
	enum { LOG, QUERY, EVENT, PUBLISHER } kind;
	file_channel *channel;   /* owned by a log or a query; events point into their query's */
	size_t index;
	std::string provider;
};

std::string read_file(const std::wstring &path, unsigned long *error)
{
	HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
			OPEN_EXISTING, 0, NULL);
	std::string data;
	char chunk[65536];
	DWORD got;

	*error = 0;

	if (INVALID_HANDLE_VALUE == f) {
		*error = GetLastError();
		return data;
	}

	while (ReadFile(f, chunk, sizeof(chunk), &got, NULL) && 0 < got)
		data.append(chunk, got);

	CloseHandle(f);

	return data;
}

std::string value_of(const json_span *object, const char *name)
{
	std::vector<char> buffer(VALUE_SIZE);

	if (SUCCEED != json_get_value(object, name, buffer.data(), buffer.size()))
		return "";

	return buffer.data();
}

/* The channel's file read anew at every open, as tests rewrite it while the agent runs. */
unsigned long load(const char *channel, file_channel *out)
{
	wchar_t dir[MAX_PATH];
	DWORD n = GetEnvironmentVariableW(VARIABLE, dir, MAX_PATH);
	std::string name(channel), text;
	json_span top, array, element;
	unsigned long error;
	wchar_t *wide;

	if (0 == n || MAX_PATH <= n)
		return ERROR_ENVVAR_NOT_FOUND;

	for (char &c : name) {
		if ('/' == c)
			c = '_';
	}

	wide = utf8_to_wide((name + ".channel.json").c_str());
	text = read_file(std::wstring(dir) + L"\\" + wide, &error);
	free(wide);

	if (ERROR_FILE_NOT_FOUND == error || ERROR_PATH_NOT_FOUND == error)
		return EVENTLOG_ERROR_CHANNEL_NOT_FOUND;

	if (0 != error)
		return error;

	if (SUCCEED != json_open_object(&text[0], &top))
		return ERROR_INVALID_DATA;

	out->oldest = strtoull(value_of(&top, "oldest").c_str(), NULL, 10);
	out->denied = "1" == value_of(&top, "denied");

	if (SUCCEED == json_open_by_name(&top, "providers", &array)) {
		std::vector<char> buffer(VALUE_SIZE);
		int is_null;

		for (const char *p = NULL; NULL != (p = json_next_element(&array, p));) {
			if (NULL != json_read_value(p, buffer.data(), buffer.size(), &is_null))
				out->providers.push_back(buffer.data());
		}
	}

	{
		std::lock_guard<std::mutex> hold(providers_lock);
		providers_of_channel[channel] = std::set<std::string>(out->providers.begin(), out->providers.end());
	}

	if (SUCCEED == json_open_by_name(&top, "events", &array)) {
		for (const char *p = NULL; NULL != (p = json_next_element(&array, p));) {
			if (SUCCEED != json_open_brackets(p, &element))
				return ERROR_INVALID_DATA;

			out->events.push_back({out->oldest + out->events.size(), value_of(&element, "xml"),
			                       value_of(&element, "message")});
		}
	}

	return 0;
}

unsigned long file_classic_key(const char *log_name)
{
	wchar_t *wide = utf8_to_wide(log_name);
	unsigned long error = eventlog_key_check(wide);

	free(wide);

	return error;
}

unsigned long file_open_log(const char *channel, void **log)
{
	handle *l = new handle{handle::LOG, new file_channel(), 0, ""};
	unsigned long error = load(channel, l->channel);

	if (0 == error && l->channel->denied)
		error = ERROR_ACCESS_DENIED;

	if (0 != error) {
		delete l->channel;
		delete l;
		return error;
	}

	*log = l;

	return 0;
}

unsigned long file_count(void *log, uint64_t *count)
{
	*count = static_cast<handle *>(log)->channel->events.size();

	return 0;
}

unsigned long file_oldest(void *log, uint64_t *oldest)
{
	const file_channel *c = static_cast<handle *>(log)->channel;

	*oldest = c->events.empty() ? 0 : c->oldest;

	return 0;
}

unsigned long file_query(const char *channel, uint64_t first, void **query)
{
	handle *q = new handle{handle::QUERY, new file_channel(), 0, ""};
	unsigned long error = load(channel, q->channel);

	if (0 == error && q->channel->denied)
		error = ERROR_ACCESS_DENIED;

	if (0 != error) {
		delete q->channel;
		delete q;
		return error;
	}

	while (q->index < q->channel->events.size() && q->channel->events[q->index].record_id < first)
		q->index++;

	*query = q;

	return 0;
}

unsigned long file_next(void *query, void **events, uint32_t size, uint32_t *returned)
{
	handle *q = static_cast<handle *>(query);

	*returned = 0;

	if (q->index >= q->channel->events.size())
		return ERROR_NO_MORE_ITEMS;

	for (; *returned < size && q->index < q->channel->events.size(); q->index++)
		events[(*returned)++] = new handle{handle::EVENT, q->channel, q->index, ""};

	return 0;
}

unsigned long file_render(void *event, char **xml)
{
	handle *e = static_cast<handle *>(event);

	*xml = strdup(e->channel->events[e->index].xml.c_str());

	return 0;
}

unsigned long file_open_publisher(const char *provider, void **publisher)
{
	std::lock_guard<std::mutex> hold(providers_lock);
	bool known = false;

	for (const auto &listed : providers_of_channel)
		known = known || 0 != listed.second.count(provider);

	if (!known)
		return ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND;

	*publisher = new handle{handle::PUBLISHER, NULL, 0, provider};

	return 0;
}

unsigned long file_format(void *publisher, void *event, char **message)
{
	handle *e = static_cast<handle *>(event);
	const std::string &text = e->channel->events[e->index].message;

	if (text.empty())
		return ERROR_EVT_MESSAGE_NOT_FOUND;

	*message = strdup(text.c_str());

	return 0;
}

void file_close(void *h)
{
	handle *x = static_cast<handle *>(h);

	if (handle::LOG == x->kind || handle::QUERY == x->kind)
		delete x->channel;

	delete x;
}

const eventlog_channel_reader file_reader = {file_classic_key, file_open_log, file_count, file_oldest, file_query,
                                             file_next, file_render, file_open_publisher, file_format, file_close};

/* Runs before main: the object is linked into the test build directly, never from a library. */
const bool installed = [] {
	if (0 != GetEnvironmentVariableW(VARIABLE, NULL, 0))
		eventlog_use_channel_reader(&file_reader);
	return true;
}();

}
