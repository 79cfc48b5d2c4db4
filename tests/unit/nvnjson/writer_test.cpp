// The JSON writer: exact layout of the protocol messages, escaping, growth past the
// static buffer, and the top-level json_end error.
#include "nvnjson/json.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

// Frees the writer when a test leaves its scope. It must not be copied: buffer can point into the
// record's own static_buffer, and both copies would free the same writer.
struct writer_guard {
	json_writer j;
	explicit writer_guard(size_t size = 4096) { json_writer_init(&j, size); }
	~writer_guard() { json_writer_free(&j); }
	std::string text() const { return std::string(j.buffer, j.length); }
};

TEST(JsonWriter, InitialisedWriterHoldsAnEmptyObject)
{
	writer_guard w;

	EXPECT_EQ("{}", w.text());
	EXPECT_STREQ("{}", w.j.buffer);
	// The top-level object counts as level 1. Offset 1 is the place of its closing brace, where
	// the next text goes in, so the text is complete JSON after each call.
	EXPECT_EQ(1, w.j.level);
	EXPECT_EQ(1u, w.j.offset);
}

TEST(JsonWriter, NamedStringGoesOnItsOwnIndentedLine)
{
	writer_guard w;

	// No json_end follows: the top-level object is already closed in the text.
	json_put_string(&w.j, "request", "agent data", JSON_STRING);
	EXPECT_EQ("{\n\t\"request\":\"agent data\"}", w.text());
}

TEST(JsonWriter, ArrayOfObjectsIndentsByLevelAndClosesOnTheLastLine)
{
	writer_guard w;

	json_begin_array(&w.j, "data");
	// Elements of an array have no name, so NULL is passed.
	json_begin_object(&w.j, NULL);
	json_put_string(&w.j, "{#FSNAME}", "C:", JSON_STRING);
	EXPECT_EQ(SUCCEED, json_end(&w.j));
	EXPECT_EQ(SUCCEED, json_end(&w.j));
	// Each line is indented by one tab per open level, while closing brackets follow the last
	// value directly.
	EXPECT_EQ("{\n\t\"data\":[\n\t\t{\n\t\t\t\"{#FSNAME}\":\"C:\"}]}", w.text());
}

TEST(JsonWriter, UploadMessageLayout)
{
	writer_guard w;

	json_put_string(&w.j, "request", "agent data", JSON_STRING);
	json_begin_array(&w.j, "data");
	json_begin_object(&w.j, NULL);
	json_put_string(&w.j, "host", "h1", JSON_STRING);
	json_put_uint64(&w.j, "lastlogsize", 120);
	json_end(&w.j);
	json_begin_object(&w.j, NULL);
	json_put_string(&w.j, "value", "v", JSON_STRING);
	json_put_uint64(&w.j, "clock", 1700000000);
	json_end(&w.j);
	// The second end in a row closes the array, so "ns" becomes a member of the top-level object.
	json_end(&w.j);
	json_put_uint64(&w.j, "ns", 0);

	EXPECT_EQ("{\n\t\"request\":\"agent data\","
	          "\n\t\"data\":["
	          "\n\t\t{\n\t\t\t\"host\":\"h1\",\n\t\t\t\"lastlogsize\":120},"
	          "\n\t\t{\n\t\t\t\"value\":\"v\",\n\t\t\t\"clock\":1700000000}],"
	          "\n\t\"ns\":0}",
	          w.text());
}

TEST(JsonWriter, UnnamedValuesAndEmptyContainers)
{
	writer_guard w;

	json_begin_array(&w.j, "a");
	// Unnamed plain values stay on the line of their array, but an unnamed container still starts
	// a line of its own.
	json_put_string(&w.j, NULL, "x", JSON_STRING);
	json_put_uint64(&w.j, NULL, 18446744073709551615ull);
	// A NULL value is written as a bare null whatever type is given; the JSON_INT call below shows
	// the same.
	json_put_string(&w.j, NULL, NULL, JSON_STRING);
	json_begin_array(&w.j, NULL);
	json_end(&w.j);
	json_end(&w.j);
	json_begin_object(&w.j, "o");
	json_end(&w.j);
	json_put_string(&w.j, "n", NULL, JSON_INT);

	EXPECT_EQ("{\n\t\"a\":[\"x\",18446744073709551615,null,\n\t\t[]],\n\t\"o\":{},\n\t\"n\":null}", w.text());
}

TEST(JsonWriter, EscapesNamesAndValuesByTheTable)
{
	static const struct {
		const char *value;
		const char *written;
	} cases[] = {
		{"a/b", "a\\/b"},
		{"\x01", "\\u0001"},
		{"\x1f\x7f", "\\u001f\x7f"},
		{"\"q\" \\", "\\\"q\\\" \\\\"},
		{"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
		{"\x0b", "\\u000b"},
		{"\xd0\x9f\xe4\xb8\xad\xff", "\xd0\x9f\xe4\xb8\xad\xff"},
		{"", ""},
	};

	for (const auto &c : cases) {
		writer_guard w;

		// Using the same string as name and value shows that both are escaped alike. Control
		// characters below 0x20 and the slash are escaped, while 0x7f and higher bytes pass
		// unchanged.
		json_put_string(&w.j, c.value, c.value, JSON_STRING);
		EXPECT_EQ(std::string("{\n\t\"") + c.written + "\":\"" + c.written + "\"}", w.text()) << c.written;
	}
}

TEST(JsonWriter, IntValuesAreEscapedButNotQuoted)
{
	writer_guard w;

	json_put_string(&w.j, "port", "10051", JSON_INT);
	// JSON_INT only leaves out the quotes; the text is not checked to be a number, so the caller
	// must pass one.
	json_put_string(&w.j, "odd", "1/2\n", JSON_INT);
	EXPECT_EQ("{\n\t\"port\":10051,\n\t\"odd\":1\\/2\\n}", w.text());
}

TEST(JsonWriter, EndAtTopLevelFails)
{
	writer_guard w;

	// Clears the error text so that the message checked below can come only from this json_end.
	json_set_error("%s", "");
	EXPECT_EQ(FAIL, json_end(&w.j));
	EXPECT_STREQ("cannot close top level object", json_error());
	EXPECT_EQ("{}", w.text());

	json_begin_object(&w.j, "x");
	EXPECT_EQ(SUCCEED, json_end(&w.j));
	// Closing "x" led back to the top level, where a further end is refused again and leaves the
	// text as it was.
	EXPECT_EQ(FAIL, json_end(&w.j));
	EXPECT_EQ("{\n\t\"x\":{}}", w.text());
}

// Messages under 4096 bytes stay in the record; larger ones move to the heap with the
// text intact, whether the move happens mid-way or at initialisation.
TEST(JsonWriter, GrowsFromStaticToHeapKeepingTheText)
{
	for (size_t initial : {size_t(0), size_t(4096), size_t(10000)}) {
		writer_guard w(initial);
		std::string expected = "{\n\t\"data\":[";

		json_begin_array(&w.j, "data");
		for (int i = 0; i < 2000; i++) {
			// The slash takes two bytes once escaped, so room must be reserved for the written
			// length, not for the length of the value.
			std::string v = "v" + std::to_string(i) + "/";
			json_put_string(&w.j, NULL, v.c_str(), JSON_STRING);
			expected += (0 == i ? "\"" : ",\"") + std::string("v") + std::to_string(i) + "\\/\"";
			// About 800 bytes have been written by now, well within the static buffer.
			if (i == 100 && initial <= 4096) {
				EXPECT_EQ(w.j.static_buffer, w.j.buffer);
			}
		}
		json_end(&w.j);
		json_put_string(&w.j, "end", "e", JSON_STRING);
		expected += "],\n\t\"end\":\"e\"}";

		EXPECT_NE(w.j.static_buffer, w.j.buffer);
		EXPECT_GE(w.j.capacity, w.j.length + 1);
		EXPECT_EQ(expected, w.text());
		// Equal lengths show that the NUL directly follows the text and that no zero byte got into
		// it during the growth.
		EXPECT_EQ(expected.size(), strlen(w.j.buffer));
	}
}

TEST(JsonWriter, TextOf4095BytesStaysStatic)
{
	writer_guard w;
	// "{\n\t\"s\":\"" + value + "\"}" is 10 bytes around the value.
	std::string value(4095 - 10, 'x');

	json_put_string(&w.j, "s", value.c_str(), JSON_STRING);
	// With its NUL the text fills all 4096 bytes of the static buffer.
	EXPECT_EQ(4095u, w.j.length);
	EXPECT_EQ(w.j.static_buffer, w.j.buffer);

	// Adding ",1" needs 4098 bytes with the NUL, so the text moves to the heap, with a capacity
	// twice that of the static buffer.
	json_put_string(&w.j, NULL, "1", JSON_INT);
	EXPECT_NE(w.j.static_buffer, w.j.buffer);
	EXPECT_EQ(8192u, w.j.capacity);
	EXPECT_EQ("{\n\t\"s\":\"" + value + "\",1}", w.text());
}

} // namespace
