/* Active checks without a server: the answers that update the check list, the victim
 * rules of the value buffer, the upload message, and the reader parameter rules. */

#include "active_fixture.h"
#include "count_of.h"
#include "running_fixture.h"

#include "nvncomms/loopback.h"
#include "nvnjson/json.h"

#include <string.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test starts with no checks and a buffer configured for four values, so persistent values
// may fill two places.
class ActiveTest : public ActiveThreadTest {
protected:
	void SetUp() override
	{
		start(4);
	}

	// The parser takes a writable text, so each answer is copied first and the shared constants
	// stay intact for the next case.
	static int apply(const char *answer)
	{
		std::string text(answer);

		return parse_list_of_checks(&text[0]);
	}
};

struct expected_check {
	const char *key;
	// This is what ties a listed check to an existing one: log[a.log] and log[b.log] both come
	// from log[{$A}], so the second updates the first's entry instead of adding another. An answer
	// without key_orig is expected to give the key itself here.
	const char *key_orig;
	// The delay may arrive as a number or as text, and text is read leniently: " +61s" gives 61
	// and "x" gives 0, while an empty delay rejects the element.
	int refresh;
	// The full unsigned 64-bit range counts: 18446744073709551615 is stored as UINT64_MAX, and one
	// more rejects the element.
	uint64_t lastlogsize;
	int mtime;
	// A check the server stops listing stays at its place as CHECK_NOTSUPPORTED, so the expected
	// lists below never get shorter.
	int status;
	int skip_existing;
	// 100 means the schedule set by mark_evaluated() survived, 0 that the check is due at once.
	// Changing agent.ping from 60 to 61 seconds resets it to 0, although its positions stay at
	// 1000 and 50.
	int nextcheck;
};

// The two elements differ in form on purpose of coverage: the first sends its numbers as text, the
// second sends bare numbers and leaves out key_orig and mtime, which must become the key and 0.
const char *const FIRST_LIST =
	"{\"response\":\"success\",\"data\":["
	"{\"key\":\"log[a.log]\",\"key_orig\":\"log[{$A}]\",\"delay\":\"30\",\"lastlogsize\":\"0\",\"mtime\":\"5\"},"
	"{\"key\":\"agent.ping\",\"delay\":60,\"lastlogsize\":120}]}";

struct list_case {
	const char *name;
	const char *answer;            /* applied after FIRST_LIST */
	// FAIL does not imply an untouched list: the "failed" response returns it and still disables
	// every check.
	int rc;
	std::vector<expected_check> checks;
	// Entries kept from "regexp". The case that sends three, one with an empty name and one with
	// an empty expression, expects two.
	int expressions;
};

/* After FIRST_LIST each check is marked as the loop leaves it: evaluated, positions moved
 * on by the reader, a failure counted. */
const list_case list_cases[] = {
	{"a second list with the same keys keeps the agent's positions and schedule",
	 "{\"response\":\"success\",\"data\":["
	 "{\"key\":\"log[a.log]\",\"key_orig\":\"log[{$A}]\",\"delay\":\"30\",\"lastlogsize\":\"7\",\"mtime\":\"9\"},"
	 "{\"key\":\"agent.ping\",\"delay\":\"60\",\"lastlogsize\":\"0\"}]}",
	 SUCCEED,
	 {{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_ACTIVE, 1, 100},
	  {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_ACTIVE, 0, 100}}, 0},
	{"a new expansion of the configured key takes the server's position; a new delay is due at once",
	 "{\"response\":\"success\",\"data\":["
	 "{\"key\":\"log[b.log]\",\"key_orig\":\"log[{$A}]\",\"delay\":\"30\",\"lastlogsize\":\"7\",\"mtime\":\"9\"},"
	 "{\"key\":\"agent.ping\",\"delay\":\" +61s\",\"lastlogsize\":\"0\"}]}",
	 SUCCEED,
	 {{"log[b.log]", "log[{$A}]", 30, 7, 9, CHECK_ACTIVE, 1, 100},
	  {"agent.ping", "agent.ping", 61, 1000, 50, CHECK_ACTIVE, 0, 0}}, 0},
	{"a key the server no longer lists is disabled and keeps its state; a new one is appended",
	 "{\"response\":\"success\",\"data\":[{\"key\":\"agent.version\",\"delay\":\"5\",\"lastlogsize\":\"3\"}],"
	 "\"regexp\":[{\"name\":\"e\",\"expression\":\"x\",\"expression_type\":\"3\",\"exp_delimiter\":\"\","
	 "\"case_sensitive\":\"1\"},"
	 "{\"name\":\"\",\"expression\":\"y\",\"expression_type\":0,\"exp_delimiter\":\",\",\"case_sensitive\":0},"
	 "{\"name\":\"f\",\"expression\":\"\",\"expression_type\":\"3\",\"exp_delimiter\":\"\",\"case_sensitive\":\"1\"}]}",
	 SUCCEED,
	 {{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_NOTSUPPORTED, 1, 100},
	  {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_NOTSUPPORTED, 0, 100},
	  {"agent.version", "agent.version", 5, 3, 0, CHECK_ACTIVE, 0, 0}}, 2},
	{"malformed elements are skipped, the others applied",
	 "{\"response\":\"success\",\"data\":["
	 "{\"delay\":\"5\",\"lastlogsize\":\"0\"},"
	 "{\"key\":\"\",\"delay\":\"5\",\"lastlogsize\":\"0\"},"
	 "{\"key\":\"k1\",\"delay\":\"\",\"lastlogsize\":\"0\"},"
	 "{\"key\":\"k2\",\"delay\":\"5\",\"lastlogsize\":\"-1\"},"
	 "{\"key\":\"k3\",\"delay\":\"5\",\"lastlogsize\":\"abc\"},"
	 "{\"key\":\"k4\",\"delay\":\"5\",\"lastlogsize\":\"18446744073709551616\"},"
	 "{\"key\":\"k5\",\"delay\":\"5\"},"
	 "{\"key\":\"k6\",\"delay\":\"x\",\"lastlogsize\":\"18446744073709551615\",\"mtime\":null}]}",
	 SUCCEED,
	 {{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_NOTSUPPORTED, 1, 100},
	  {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_NOTSUPPORTED, 0, 100},
	  {"k6", "k6", 0, UINT64_MAX, 0, CHECK_ACTIVE, 0, 0}}, 0},
	{"an empty list disables everything",
	 "{\"response\":\"success\",\"data\":[]}",
	 SUCCEED,
	 {{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_NOTSUPPORTED, 1, 100},
	  {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_NOTSUPPORTED, 0, 100}}, 0},
	{"a server without checks for the host disables everything",
	 "{\"response\":\"failed\",\"info\":\"host [h] not found\"}",
	 FAIL,
	 {{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_NOTSUPPORTED, 1, 100},
	  {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_NOTSUPPORTED, 0, 100}}, 0},
};

/* Answers that cannot be read leave the list exactly as it was. */
const char *const unreadable_answers[] = {
	"",
	"not JSON",
	"{\"response\":\"success\",\"data\":[",
	"{\"data\":[]}",
	"{\"response\":\"success\"}",
	"{\"response\":\"success\",\"data\":{}}",
	"{\"response\":\"success\",\"data\":[{\"key\":\"k\",\"delay\":\"1\",\"lastlogsize\":\"0\"},5]}",
	"{\"response\":\"success\",\"data\":[],\"regexp\":[\"x\"]}",
};

// The values match no position or time that the answers send, so 1000, 50 or 100 in an expected
// check proves that the agent's own state was kept rather than overwritten.
void mark_evaluated(void)
{
	active_thread_data *d = active_data();

	for (int i = 0; i < d->check_count; i++) {
		d->checks[i].nextcheck = 100;
		d->checks[i].lastlogsize = 1000;
		d->checks[i].mtime = 50;
		d->checks[i].error_count = 2;
	}
}

void expect_checks(const std::vector<expected_check> &expected, const char *name)
{
	active_thread_data *d = active_data();

	// A fatal failure leaves only this helper, which is enough to keep the loop from reading past
	// a list that is too short.
	ASSERT_EQ((int)expected.size(), d->check_count) << name;
	// The array is also ended by an entry with a null key, so adding checks must keep one spare
	// place after the last.
	EXPECT_EQ(nullptr, d->checks[d->check_count].key) << name;

	for (size_t i = 0; i < expected.size(); i++) {
		const active_check *c = &d->checks[i];
		const expected_check &e = expected[i];

		EXPECT_STREQ(e.key, c->key) << name << " #" << i;
		EXPECT_STREQ(e.key_orig, c->key_orig) << name << " #" << i;
		EXPECT_EQ(e.refresh, c->refresh) << name << " #" << i;
		EXPECT_EQ(e.lastlogsize, c->lastlogsize) << name << " #" << i;
		EXPECT_EQ(e.mtime, c->mtime) << name << " #" << i;
		EXPECT_EQ(e.status, c->status) << name << " #" << i;
		EXPECT_EQ(e.skip_existing, c->skip_existing) << name << " #" << i;
		EXPECT_EQ(e.nextcheck, c->nextcheck) << name << " #" << i;
	}
}

TEST_F(ActiveTest, FirstListCreatesChecks)
{
	ASSERT_EQ(SUCCEED, apply(FIRST_LIST));
	expect_checks({{"log[a.log]", "log[{$A}]", 30, 0, 5, CHECK_ACTIVE, 1, 0},
	               {"agent.ping", "agent.ping", 60, 120, 0, CHECK_ACTIVE, 0, 0}}, "first list");
	// Both new checks have nextcheck 0, so the earliest time is 0, which means due now and is a
	// valid result.
	EXPECT_EQ(0, get_min_nextcheck());
}

TEST_F(ActiveTest, LaterListsUpdateTheChecks)
{
	for (const list_case &t : list_cases) {
		// Rebuilding the list for each case keeps checks appended by one answer, such as
		// agent.version, out of the next.
		free_active_metrics();
		init_active_metrics();
		ASSERT_EQ(SUCCEED, apply(FIRST_LIST)) << t.name;
		mark_evaluated();

		EXPECT_EQ(t.rc, apply(t.answer)) << t.name;
		expect_checks(t.checks, t.name);
		EXPECT_EQ(t.expressions, active_data()->expression_count) << t.name;
	}
}

TEST_F(ActiveTest, UnreadableAnswerLeavesTheListAsItWas)
{
	// Two of these answers carry a bad element in an otherwise valid text. The one with a good
	// check "k" before the bare 5 shows that nothing may be applied until the whole answer has
	// been accepted; an object with bad fields, by contrast, is merely skipped.
	for (const char *answer : unreadable_answers) {
		free_active_metrics();
		init_active_metrics();
		ASSERT_EQ(SUCCEED, apply(FIRST_LIST));
		mark_evaluated();

		EXPECT_EQ(FAIL, apply(answer)) << answer;
		expect_checks({{"log[a.log]", "log[{$A}]", 30, 1000, 50, CHECK_ACTIVE, 1, 100},
		               {"agent.ping", "agent.ping", 60, 1000, 50, CHECK_ACTIVE, 0, 100}}, answer);
	}
}

TEST_F(ActiveTest, RegexpListIsReplacedByEachAnswer)
{
	ASSERT_EQ(SUCCEED, apply("{\"response\":\"success\",\"data\":[],\"regexp\":[{\"name\":\"e\",\"expression\":"
			"\"a|b\",\"expression_type\":\"1\",\"exp_delimiter\":\"|\",\"case_sensitive\":\"0\"}]}"));
	// The pointer is used again after the second answer, so parsing must update this structure in
	// place.
	active_thread_data *d = active_data();

	ASSERT_EQ(1, d->expression_count);
	EXPECT_STREQ("e", d->expressions[0].name);
	EXPECT_STREQ("a|b", d->expressions[0].expression);
	EXPECT_EQ(1, d->expressions[0].expression_type);
	EXPECT_EQ('|', d->expressions[0].exp_delimiter);
	EXPECT_EQ(0, d->expressions[0].case_sensitive);

	// An answer without "regexp" empties the list; the old expressions are not carried over.
	ASSERT_EQ(SUCCEED, apply("{\"response\":\"success\",\"data\":[]}"));
	EXPECT_EQ(0, d->expression_count);
}

TEST_F(ActiveTest, MinNextcheckCountsActiveChecksOnly)
{
	// With no check to wait for the result is FAIL, both for an empty list and, at the end, for
	// one whose checks are all disabled.
	EXPECT_EQ(FAIL, get_min_nextcheck());
	add_check("a", "a", 10, 0, 0);
	add_check("b", "b", 10, 0, 0);
	active_data()->checks[0].nextcheck = 50;
	active_data()->checks[1].nextcheck = 20;
	EXPECT_EQ(20, get_min_nextcheck());
	// Disabling the check due at 20 must make 50 the minimum, since a disabled check keeps its
	// nextcheck but no longer counts.
	active_data()->checks[1].status = CHECK_NOTSUPPORTED;
	EXPECT_EQ(50, get_min_nextcheck());
	disable_all_metrics();
	EXPECT_EQ(FAIL, get_min_nextcheck());
}

/* ---- the value buffer ---- */

struct store_step {
	const char *key;
	int persistent;
	// FAIL marks a persistent value refused because half the places already hold persistent ones.
	// Its step number is then missing from the result, as 2 is in "L=0 L=1 A=3".
	int rc;
};

// The fourth case, traced: steps 0 to 3 fill the buffer with L=0 and L=3 persistent. Step 4 is an
// ordinary L and drops L=1, the oldest ordinary value of its key. Step 5 has the new key C, so the
// oldest ordinary value of all, B=2, goes, leaving "L=0 L=3 L=4 C=5".
struct buffer_case {
	const char *name;
	std::vector<store_step> steps;
	const char *kept;   /* keys and values left, oldest first: "key=value ..." */
	int persistent_count;
};

/* Size 4: persistent values may fill two places. Each stored value is numbered by its
 * step, so the result shows which one was dropped. */
const buffer_case buffer_cases[] = {
	{"a new value of a known key replaces that key's oldest",
	 {{"A", 0, SUCCEED}, {"B", 0, SUCCEED}, {"A", 0, SUCCEED}, {"B", 0, SUCCEED}, {"A", 0, SUCCEED}},
	 "B=1 A=2 B=3 A=4", 0},
	{"a value of a new key replaces the oldest value",
	 {{"A", 0, SUCCEED}, {"B", 0, SUCCEED}, {"A", 0, SUCCEED}, {"B", 0, SUCCEED}, {"C", 0, SUCCEED}},
	 "B=1 A=2 B=3 C=4", 0},
	{"persistent values fill half the buffer, then are refused",
	 {{"L", 1, SUCCEED}, {"L", 1, SUCCEED}, {"L", 1, FAIL}, {"A", 0, SUCCEED}},
	 "L=0 L=1 A=3", 2},
	{"persistent values are never the victim, not even of their own key",
	 {{"L", 1, SUCCEED}, {"L", 0, SUCCEED}, {"B", 0, SUCCEED}, {"L", 1, SUCCEED}, {"L", 0, SUCCEED},
	  {"C", 0, SUCCEED}},
	 "L=0 L=3 L=4 C=5", 2},
	{"a persistent value in a full buffer replaces the oldest ordinary value",
	 {{"A", 0, SUCCEED}, {"L", 1, SUCCEED}, {"B", 0, SUCCEED}, {"A", 0, SUCCEED}, {"L", 1, SUCCEED}},
	 "L=1 B=2 A=3 L=4", 2},
};

std::string buffer_contents(const value_buffer *b)
{
	std::string out;
	const buffered_value *v = NULL;

	// Passing NULL asks for the oldest value, and NULL comes back after the newest, so one
	// variable both starts and ends the walk.
	while (NULL != (v = value_buffer_next(b, v))) {
		if (!out.empty())
			out += ' ';
		out += std::string(v->key) + "=" + v->value;
	}
	return out;
}

// The result only borrows the strings, so they must live until the store call returns. Fields not
// set here are zero, which the upload test relies on to see them left out.
buffered_value make_value(const char *key, const char *value, int persistent)
{
	buffered_value v = {};

	v.host = (char *)"h";
	v.key = (char *)key;
	v.value = (char *)value;
	v.persistent = (unsigned char)persistent;
	return v;
}

TEST(ValueBuffer, VictimRules)
{
	for (const buffer_case &t : buffer_cases) {
		value_buffer b = {};

		value_buffer_create(&b, 4, 0);
		for (size_t i = 0; i < t.steps.size(); i++) {
			std::string value = std::to_string(i);
			// The text of value ends with this iteration while the buffer is read after the loop,
			// so the test depends on the store keeping its own copy.
			buffered_value v = make_value(t.steps[i].key, value.c_str(), t.steps[i].persistent);

			EXPECT_EQ(t.steps[i].rc, value_buffer_store(&b, &v)) << t.name << " step " << i;
		}
		EXPECT_EQ(t.kept, buffer_contents(&b)) << t.name;
		EXPECT_EQ(t.persistent_count, b.persistent_count) << t.name;
		value_buffer_destroy(&b);
	}
}

TEST(ValueBuffer, HostIsPartOfTheVictimKey)
{
	// Size 2 holds A=0 from "h" and A=1 from "other". The next A from "other" must drop 1,
	// although 0 is older; comparing keys alone would leave "A=1 A=2".
	value_buffer b = {};
	buffered_value v = make_value("A", "0", 0);

	value_buffer_create(&b, 2, 0);
	value_buffer_store(&b, &v);
	v.host = (char *)"other";
	v.value = (char *)"1";
	value_buffer_store(&b, &v);
	v.value = (char *)"2";
	value_buffer_store(&b, &v);
	EXPECT_EQ("A=0 A=2", buffer_contents(&b));
	value_buffer_destroy(&b);
}

/* The victim rules written as plainly as possible, over a vector kept oldest first. */
struct model_value {
	std::string host, key, value;
	// Must be 0 or 1, because the model adds these up to count persistent values.
	int persistent;
};

int model_store(std::vector<model_value> &m, size_t size, const model_value &v)
{
	size_t persistent = 0;

	for (const model_value &e : m)
		persistent += (size_t)e.persistent;
	// This comes before the full-buffer step, so a refused value drops nothing. The half is
	// rounded down: size 5 allows two persistent values, size 9 four.
	if (v.persistent && persistent >= size / 2)
		return FAIL;

	if (m.size() == size) {
		// m.size() stands for "no victim yet". The first loop looks for the same host and key and
		// is skipped for persistent values; the second takes the oldest ordinary value only if the
		// first found none. With size 2 or more, persistent values never fill the whole buffer, so
		// a full one has a victim and erase() gets a valid position.
		size_t victim = m.size();

		for (size_t i = 0; i < m.size() && !v.persistent && victim == m.size(); i++) {
			if (!m[i].persistent && m[i].host == v.host && m[i].key == v.key)
				victim = i;
		}
		for (size_t i = 0; i < m.size() && victim == m.size(); i++) {
			if (!m[i].persistent)
				victim = i;
		}
		m.erase(m.begin() + (long)victim);
	}
	// The new value goes to the end, not into the victim's place, which keeps the vector ordered
	// by age.
	m.push_back(v);
	return SUCCEED;
}

/* Long random runs through holes, compactions and key removals agree with the model. */
TEST(ValueBuffer, AgreesWithThePlainRulesOverLongRuns)
{
	// A fixed seed makes every run the same, so the size and step printed by a failure can be
	// reached again.
	unsigned seed = 12345;
	auto next = [&seed](unsigned n) {
		// The unsigned arithmetic wraps by definition. The upper bits are used because the low
		// bits of such a generator repeat after very few steps.
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) % n;
	};

	// Odd and even sizes are both covered, so the rounding of the half is tested too.
	for (int size = 2; size <= 9; size++) {
		value_buffer b = {};
		std::vector<model_value> m;

		value_buffer_create(&b, size, 0);
		for (int step = 0; step < 3000; step++) {
			// About one step in 200 empties both sides, so storing after a clear is compared as
			// well.
			if (0 == next(200)) {
				value_buffer_clear(&b);
				m.clear();
				continue;
			}

			// Braces evaluate their items from left to right, which fixes the order of the next()
			// calls. Two hosts and five keys make ten pairs for at most nine places, so a full
			// buffer meets both known and new pairs; about a third of the values are persistent.
			model_value v = {0 == next(4) ? "h2" : "h", "k" + std::to_string(next(5)), std::to_string(step),
			                 0 == next(3)};
			buffered_value bv = make_value(v.key.c_str(), v.value.c_str(), v.persistent);

			bv.host = (char *)v.host.c_str();
			// Comparing after each step stops at the first difference, before later steps can hide
			// its cause.
			ASSERT_EQ(model_store(m, (size_t)size, v), value_buffer_store(&b, &bv)) << size << " " << step;

			std::string expected;
			int persistent = 0;

			for (const model_value &e : m) {
				expected += (expected.empty() ? "" : " ") + e.key + "=" + e.value;
				persistent += e.persistent;
			}
			ASSERT_EQ(expected, buffer_contents(&b)) << size << " " << step;
			ASSERT_EQ((int)m.size(), b.count);
			ASSERT_EQ(persistent, b.persistent_count);
		}
		value_buffer_destroy(&b);
	}
}

TEST(ValueBuffer, UploadIsDueWhenFullHalfPersistentOrOld)
{
	struct {
		int count, persistent, age, due;
	} cases[] = {
		{0, 0, 100, 0},  /* nothing to send */
		{1, 0, 4, 0},
		{1, 0, 5, 1},    /* BufferSend seconds have passed */
		{4, 0, 0, 1},    /* full */
		{2, 2, 0, 1},    /* persistent values fill half */
		{3, 1, 0, 0},
	};

	for (const auto &t : cases) {
		value_buffer b = {};

		// The counts are set by hand and no value is stored, so the decision must rest on these
		// numbers alone, and there is nothing to destroy.
		b.size = 4;
		b.count = t.count;
		b.persistent_count = t.persistent;
		b.last_sent = 1000;
		// The last argument is the BufferSend interval: an age of 4 is too early and 5 is due, but
		// an empty buffer is not due even at 100.
		EXPECT_EQ(t.due, value_buffer_upload_due(&b, 1000 + t.age, 5))
				<< t.count << " " << t.persistent << " " << t.age;
	}
}

TEST(ValueBuffer, UploadMessageSendsOnlyTheNumbersThatAreSet)
{
	value_buffer b = {};
	json_writer j;
	// The first value sets only clock and ns, so the log and event fields must be missing from its
	// JSON. The newline in the second must come out escaped.
	buffered_value ordinary = make_value("agent.ping", "1", 0), event = make_value("eventlog[System]", "m\n", 1);

	ordinary.clock = 1700000000;
	ordinary.ns = 5;
	event.lastlogsize = 42;
	event.timestamp = 1699999999;
	event.source = (char *)"src";
	event.severity = 4;
	// This is above the largest signed 32-bit number, so it would come out negative if written as
	// a signed int.
	event.eventid = 3221225473u;
	event.mtime = 7;
	event.clock = 1700000001;
	// A zero ns is still written, unlike a zero lastlogsize or severity, which counts as not set.
	event.ns = 0;

	value_buffer_create(&b, 4, 0);
	value_buffer_store(&b, &ordinary);
	value_buffer_store(&b, &event);
	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	value_buffer_write_json(&b, &j, 1700000002, 999999999);

	// The whole text is compared, so the order of the fields and the white space are part of the
	// test. The closing clock and ns are those passed for the message itself, not those of a
	// value.
	EXPECT_EQ("{\n\t\"request\":\"agent data\",\n\t\"data\":["
	          "\n\t\t{\n\t\t\t\"host\":\"h\",\n\t\t\t\"key\":\"agent.ping\",\n\t\t\t\"value\":\"1\","
	          "\n\t\t\t\"clock\":1700000000,\n\t\t\t\"ns\":5},"
	          "\n\t\t{\n\t\t\t\"host\":\"h\",\n\t\t\t\"key\":\"eventlog[System]\",\n\t\t\t\"value\":\"m\\n\","
	          "\n\t\t\t\"lastlogsize\":42,\n\t\t\t\"mtime\":7,\n\t\t\t\"timestamp\":1699999999,"
	          "\n\t\t\t\"source\":\"src\",\n\t\t\t\"severity\":4,\n\t\t\t\"eventid\":3221225473,"
	          "\n\t\t\t\"clock\":1700000001,\n\t\t\t\"ns\":0}],"
	          "\n\t\"clock\":1700000002,\n\t\"ns\":999999999}",
	          std::string(j.buffer, j.length));
	json_writer_free(&j);
	value_buffer_destroy(&b);
}

/* ---- the reader parameter rules ---- */

TEST_F(ActiveTest, ReaderParameterRules)
{
	// A first parameter of this length must be refused like any other bad key.
	const std::string long_file(2048, 'f');
	struct {
		std::string key;
		int max_count, rc, maxlines, skip_existing;
	} cases[] = {
		{"log[a.log]", 5, SUCCEED, 77, 0},
		{"log[a.log,,,1000,skip]", 5, SUCCEED, 1000, 1},
		{"log[a.log,,,1,all]", 5, SUCCEED, 1, 0},
		{"log[a.log,,,0]", 5, FAIL, 0, 1},
		{"log[a.log,,,1001]", 5, FAIL, 0, 1},
		{"log[a.log,,,12abc]", 5, SUCCEED, 12, 0},
		{"log[a.log,,,,other]", 5, FAIL, 0, 1},
		{"log[a,b,c,d,e,f]", 5, FAIL, 0, 1},
		{"log", 5, FAIL, 0, 1},
		{"log[" + long_file + "]", 5, FAIL, 0, 1},
		{"log[,]", 5, SUCCEED, 77, 0},
		{"eventlog[System,,,,,,skip]", 7, SUCCEED, 77, 1},
	};

	// Expected wherever the maximum is empty or missing. A given number must lie between 1 and
	// 1000, and trailing text is ignored: "12abc" gives 12.
	config_max_lines_per_second = 77;

	for (const auto &t : cases) {
		active_check check = {};
		char *params = NULL;
		int maxlines = 0;

		check.key = (char *)t.key.c_str();
		// Starting from 1 makes the effect visible: success clears it unless the mode is "skip",
		// and a failure leaves it as it was.
		check.skip_existing = 1;
		// Positions count from 1, with the mode last and the maximum just before it: for log, 4
		// and 5; for eventlog, 6 and 7.
		int mode_index = t.max_count, maxlines_index = t.max_count - 1;

		EXPECT_EQ(t.rc, reader_parameters(&check, t.max_count, maxlines_index, mode_index, &params, &maxlines))
				<< t.key;
		if (SUCCEED == t.rc) {
			EXPECT_EQ(t.maxlines, maxlines) << t.key;
		}
		EXPECT_EQ(t.skip_existing, check.skip_existing) << t.key;
		// The parameters are handed over only on success and then belong to the caller, which
		// frees them.
		EXPECT_EQ(SUCCEED == t.rc, NULL != params) << t.key;
		free(params);
	}
}

}

namespace {

/* Answers each connection once with a framed text, as a server does. */
void answer_connections(nvn_socket *listener, int count)
{
	// Connections are served one after another through the same socket structure, so each must be
	// released before the next accept.
	for (int i = 0; i < count && SUCCEED == nvn_socket_accept(listener); i++) {
		char *request;

		if (FAIL != nvn_socket_recv(listener, &request, 0, 5)) {
			// The text of the request tells a list request from an upload, so one thread can serve
			// both kinds in either order.
			nvn_socket_send(listener, NULL != strstr(request, "active checks") ?
					"{\"response\":\"success\",\"data\":[]}" : "{\"response\":\"success\"}", NVN_SEND_FRAMED, 5);
		}
		nvn_socket_release(listener);
	}
}

}

/* Each kind of exchange reports a failure once when it begins and once when it ends,
 * however many attempts fail in between; the values wait in the buffer meanwhile. */
TEST_F(ActiveTest, FailureRunsAreReportedOnce)
{
	// Nothing listens on this port during the failing rounds. The same number is listened on
	// later, so failure and recovery concern one server address.
	unsigned short port = free_loopback_port();
	nvn_socket listener;

	ASSERT_NE(0, port);
	config_hostname = (char *)"h";
	config_buffer_send = 1;
	// With a last upload at time 0 and BufferSend at 1, the stored value is due at once and
	// send_buffer() really tries to connect.
	active_data()->buffer.last_sent = 0;
	process_value("127.0.0.1", port, "h", "agent.ping", "1", NULL, NULL, NULL, NULL, NULL, NULL, 0);

	testing::internal::CaptureStderr();
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(FAIL, refresh_active_checks("127.0.0.1", port));
		EXPECT_EQ(FAIL, send_buffer("127.0.0.1", port));
	}
	// Three failed uploads must neither lose the value nor store it again.
	EXPECT_EQ(1, active_data()->buffer.count);

	ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port));
	// The count matches the two exchanges that follow, one connection each, so the thread can
	// finish before join().
	std::thread server(answer_connections, &listener, 2);
	EXPECT_EQ(SUCCEED, refresh_active_checks("127.0.0.1", port));
	EXPECT_EQ(SUCCEED, send_buffer("127.0.0.1", port));
	server.join();
	nvn_tcp_unlisten(&listener);
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_EQ(0, active_data()->buffer.count);
	EXPECT_EQ(1u, count_of(log, "configuration update from [127.0.0.1:" + std::to_string(port) + "] started to fail"))
			<< log;
	EXPECT_EQ(1u, count_of(log, "configuration update from [127.0.0.1:" + std::to_string(port) + "] is working again"))
			<< log;
	EXPECT_EQ(1u, count_of(log, "data upload to [127.0.0.1:" + std::to_string(port) + "] started to fail ([connect] "))
			<< log;
	EXPECT_EQ(1u, count_of(log, "data upload to [127.0.0.1:" + std::to_string(port) + "] is working again")) << log;
}

namespace {

/* A server that takes the request and then trickles a framed answer, a byte at a time,
 * until the client gives up; then answers the next connection as a working server does. */
void trickle_then_answer(nvn_socket *listener)
{
	if (SUCCEED == nvn_socket_accept(listener)) {
		char *request;

		if (FAIL != nvn_socket_recv(listener, &request, 0, 5)) {
			const std::string answer = "{\"response\":\"success\",\"data\":[],\"info\":\"too slow to matter\"}";
			// The frame is the signature followed by an 8-byte length, lowest byte first. The
			// answer has 60 bytes, so its size fits in the first of them and the other seven are
			// zero.
			const std::string header = std::string(NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN) +
					std::string(1, (char)answer.size()) + std::string(7, '\0');
			bool sending = 0 < nvn_sock_send(listener->socket, header.data(), header.size());

			// At 150 ms a byte the 60 bytes would take 9 seconds, far beyond the one-second
			// time-out. A failing send, once the client has closed, ends the loop early.
			for (size_t i = 0; sending && i < answer.size(); i++) {
				std::this_thread::sleep_for(std::chrono::milliseconds(150));
				sending = 0 < nvn_sock_send(listener->socket, &answer[i], 1);
			}
		}
		nvn_socket_release(listener);
	}

	answer_connections(listener, 1);
}

int refresh_exchange(unsigned short port)
{
	return refresh_active_checks("127.0.0.1", port);
}

int upload_exchange(unsigned short port)
{
	/* The value is due at once, and its upload's time-out is Timeout for one value. */
	active_data()->buffer.last_sent = 0;

	// A failed upload leaves its value in the buffer, so the second call sends that same value
	// instead of adding another.
	if (0 == active_data()->buffer.count)
		process_value("127.0.0.1", port, "h", "agent.ping", "1", NULL, NULL, NULL, NULL, NULL, NULL, 0);

	return send_buffer("127.0.0.1", port);
}

struct trickle_case {
	const char *name;
	int (*exchange)(unsigned short port);
	// The texts differ because an upload names the stage that failed, "[recv]", before the error,
	// and a list request does not.
	const char *failing;   /* the start of the failure line, after the address */
	const char *working;
};

const trickle_case trickle_cases[] = {
	{"list", refresh_exchange, "started to fail (NVN_TCP_READ() failed: ", "is working again"},
	{"upload", upload_exchange, "started to fail ([recv] NVN_TCP_READ() failed: ", "is working again"},
};

}

/* A server that trickles its answer fails the exchange at Timeout for the whole of it,
 * however often it sends a byte; the next exchange with a working server succeeds. */
TEST_F(ActiveTest, TricklingServerFailsTheExchangeAtItsTimeout)
{
	// The fixture does not restore config_timeout. A destructor does it here even when an ASSERT
	// leaves the test early.
	struct timeout_saved {
		int seconds = config_timeout;
		~timeout_saved() { config_timeout = seconds; }
	} saved_timeout;

	config_timeout = 1;
	config_buffer_send = 1;
	config_hostname = (char *)"h";

	for (const trickle_case &c : trickle_cases) {
		nvn_socket listener;
		unsigned short port = 0;

		// This assertion must stay before the thread is created: returning while a std::thread is
		// still joinable would end the whole program.
		ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << c.name;
		std::thread server(trickle_then_answer, &listener);
		std::string where = "[127.0.0.1:" + std::to_string(port) + "] ";

		testing::internal::CaptureStderr();
		auto start = std::chrono::steady_clock::now();
		// Only the first exchange is timed. The second also waits for the server to notice the
		// closed connection and accept again.
		int first = c.exchange(port);
		double took = seconds_since(start);
		int second = c.exchange(port);
		std::string log = testing::internal::GetCapturedStderr();

		server.join();
		nvn_tcp_unlisten(&listener);

		EXPECT_EQ(FAIL, first) << c.name;
		// The bounds are 0.8 and 2 seconds. A time-out restarted by each byte would never expire
		// with gaps of 150 ms, and the exchange would last about 9 seconds.
		EXPECT_LT(0.8, took) << c.name;
		EXPECT_GT(config_timeout + 1.0, took) << c.name;
		EXPECT_EQ(1u, count_of(log, where + c.failing)) << c.name << ": " << log;
		EXPECT_EQ(SUCCEED, second) << c.name;
		EXPECT_EQ(1u, count_of(log, where + c.working)) << c.name << ": " << log;
	}
	// The value kept by the failed upload must have been delivered by the second one.
	EXPECT_EQ(0, active_data()->buffer.count);
}

namespace {

/* A server that takes one connection and its request, and then says nothing until the
 * test lets it go. */
void take_and_hold(nvn_socket *listener, const std::atomic<bool> *done)
{
	if (SUCCEED != nvn_socket_accept(listener))
		return;

	char *request;

	nvn_socket_recv(listener, &request, 0, 5);

	while (!*done)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));

	nvn_socket_release(listener);
}

}

/* A stop ends an exchange with a server that never answers at once, not at its time-out
 * (Timeout, for an upload up to 60 s), and says nothing of the server failing. */
TEST_F(ActiveTest, StopEndsTheExchangeWithASilentServer)
{
	struct timeout_saved {
		int seconds = config_timeout;
		~timeout_saved() { config_timeout = seconds; }
	} saved_timeout;
	agent_running_saved running;

	/* As the active-checks thread does. */
	struct watching {
		watching() { nvn_comms_watch_stop(&agent_running); }
		~watching() { nvn_comms_watch_stop(NULL); }
	} watched;

	config_timeout = 30;
	config_buffer_send = 1;
	config_hostname = (char *)"h";

	for (const trickle_case &c : trickle_cases) {
		nvn_socket listener;
		unsigned short port = 0;
		std::atomic<bool> done{false};

		ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << c.name;
		std::thread server(take_and_hold, &listener, &done);
		std::thread stopper([]() {
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			agent_request_stop();
		});

		testing::internal::CaptureStderr();
		auto start = std::chrono::steady_clock::now();
		int rc = c.exchange(port);
		double took = seconds_since(start);
		std::string log = testing::internal::GetCapturedStderr();

		stopper.join();
		done = true;
		server.join();
		nvn_tcp_unlisten(&listener);
		agent_running_set(1);

		EXPECT_EQ(FAIL, rc) << c.name;
		EXPECT_LT(0.4, took) << c.name;
		EXPECT_GT(5.0, took) << c.name;
		EXPECT_EQ(0u, count_of(log, "started to fail")) << c.name << ": " << log;
		EXPECT_EQ(0, active_data()->refresh_failed) << c.name;
		EXPECT_EQ(0, active_data()->buffer.upload_failure_time) << c.name;
	}
}
