// The in-place JSON reader: compaction and opening, walking pairs and elements, value
// decoding (escapes, \u to UTF-8, small buffers, numbers) and hostile input.
#include "nvnjson/json.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// A received text: json_open_object rewrites it, so each test owns a copy, sized exactly
// so that the sanitizer sees any read past its NUL.
struct received {
	// The span points into this buffer, so a copied record would still refer to the original's
	// text.
	std::vector<char> text;
	json_span span;
	int rc;
	explicit received(const std::string &t) : text(t.c_str(), t.c_str() + t.size() + 1)
	{
		rc = json_open_object(text.data(), &span);
	}
	// Stops at the first NUL, so it gives the rewritten text although the vector keeps its
	// original size.
	std::string compacted() const { return text.data(); }
	// Turns a refusal into "<FAIL>" so that tests can compare one string. The buffer has one byte
	// more than the reader is told of, and that '#' must survive.
	std::string get(const char *name, size_t size = 2048)
	{
		std::vector<char> buffer(size + 1, '#');
		if (SUCCEED != json_get_value(&span, name, buffer.data(), size))
			return "<FAIL>";
		EXPECT_EQ('#', buffer[size]) << "wrote past the buffer";
		return buffer.data();
	}
};

// For quoted strings only: the reader must clear is_null, which starts at 1, and must return the
// position just past the closing quote, even when a small buffer cut the result. A refusal gives
// "<NULL>".
std::string decode(const std::string &quoted, size_t size = 256)
{
	std::vector<char> buffer(size + 1, '#');
	int is_null = 1;
	const char *end = json_read_value(quoted.c_str(), buffer.data(), size, &is_null);

	EXPECT_EQ('#', buffer[size]) << "wrote past the buffer";
	EXPECT_EQ(0, is_null);
	if (NULL == end)
		return "<NULL>";
	EXPECT_EQ(quoted.c_str() + quoted.size(), end) << quoted;
	return buffer.data();
}

TEST(JsonReader, WhiteSpaceBetweenTokensIsRemovedButKeptInsideStrings)
{
	received spaced(" \r\n\t{ \"response\" :\t\"suc cess\" ,\r\n \"data\" : [ { \"key\" : \"a b\\\" c\" } , 7 ] }\n");
	received tight("{\"response\":\"suc cess\",\"data\":[{\"key\":\"a b\\\" c\"},7]}");

	ASSERT_EQ(SUCCEED, spaced.rc) << json_error();
	ASSERT_EQ(SUCCEED, tight.rc);
	// span.end is the closing bracket itself, not the position after it, hence the + 1 for the
	// range.
	EXPECT_EQ(std::string(tight.span.start, tight.span.end + 1), std::string(spaced.span.start, spaced.span.end + 1));
	// The white space after the object is gone too: the NUL directly follows the closing brace.
	EXPECT_EQ('\0', spaced.span.end[1]);
	EXPECT_EQ("suc cess", spaced.get("response"));

	json_span data, item;
	ASSERT_EQ(SUCCEED, json_open_by_name(&spaced.span, "data", &data));
	// NULL starts a walk; passing the returned position back gives the next element.
	const char *first = json_next_element(&data, NULL);
	ASSERT_EQ(SUCCEED, json_open_brackets(first, &item));
	char key[64];
	ASSERT_EQ(SUCCEED, json_get_value(&item, "key", key, sizeof(key)));
	EXPECT_STREQ("a b\" c", key);
}

TEST(JsonReader, OpeningNeedsExactlyOneObject)
{
	static const struct {
		const char *text;
		int rc;
	} cases[] = {
		{"{}", SUCCEED},
		{"{\"a\":1} \r\n\t", SUCCEED},
		{"{\"a\":1}{\"b\":2}", FAIL},
		{"{\"a\":1}x", FAIL},
		{"[1,2]", FAIL},
		{"", FAIL},
		{"   ", FAIL},
		{"x{}", FAIL},
		{"{\"a\":[1,2}", FAIL},
		{"{\"a\":[1,2]", FAIL},
		{"{\"a\":1]", FAIL},
		{"{\"a\":\"b}", FAIL},
		{"{\"a\":\"b\\", FAIL},
		{"{\"a\":\"}\"}", SUCCEED},
		{"{\"a\":\"\\\"}\"}", SUCCEED},
	};

	for (const auto &c : cases) {
		received r(c.text);
		EXPECT_EQ(c.rc, r.rc) << c.text;
		if (FAIL == c.rc) {
			// 24 is the length of the fixed part, up to and including the opening quote; the
			// quoted text differs from case to case.
			EXPECT_EQ(0, strncmp("Can't open JSON object \"", json_error(), 24)) << json_error();
		}
	}
}

TEST(JsonReader, OpenErrorQuotesAtMost64Characters)
{
	// Of these 101 characters the message keeps the bracket and 63 of the x's, 64 in all.
	received r(std::string("[") + std::string(100, 'x'));

	EXPECT_EQ(FAIL, r.rc);
	EXPECT_EQ("Can't open JSON object \"[" + std::string(63, 'x') + "\"", json_error());
}

TEST(JsonReader, ActiveChecksAnswer)
{
	received r("{\"response\":\"success\",\"data\":["
	           "{\"key\":\"log[c:\\\\app.log]\",\"delay\":30,\"lastlogsize\":\"120\",\"mtime\":0},"
	           "{\"key\":\"agent.ping\",\"key_orig\":\"agent.ping\",\"delay\":\"60\",\"lastlogsize\":0}],"
	           "\"regexp\":[]}");
	json_span data, item, regexp;
	const char *p = NULL;
	std::vector<std::string> got;
	char value[2048];

	ASSERT_EQ(SUCCEED, r.rc);
	ASSERT_EQ(SUCCEED, json_open_by_name(&r.span, "data", &data));
	// The same numbers come quoted in one element and bare in the other, and json_get_value must
	// give the same kind of text for both.
	while (NULL != (p = json_next_element(&data, p))) {
		ASSERT_EQ(JSON_OBJECT, json_value_type(p));
		ASSERT_EQ(SUCCEED, json_open_brackets(p, &item));
		for (const char *tag : {"key", "delay", "lastlogsize"}) {
			ASSERT_EQ(SUCCEED, json_get_value(&item, tag, value, sizeof(value)));
			got.push_back(value);
		}
		// got holds 3 values after the first element and 6 after the second, and only the second
		// element has key_orig.
		EXPECT_EQ(got.size() == 3 ? FAIL : SUCCEED, json_get_value(&item, "key_orig", value, sizeof(value)));
	}
	EXPECT_EQ((std::vector<std::string>{"log[c:\\app.log]", "30", "120", "agent.ping", "60", "0"}), got);

	ASSERT_EQ(SUCCEED, json_open_by_name(&r.span, "regexp", &regexp));
	EXPECT_EQ(nullptr, json_next_element(&regexp, NULL));
	// A container cannot be read as a value, nor, on the next line, a string opened as a
	// container.
	EXPECT_EQ(FAIL, json_get_value(&r.span, "data", value, sizeof(value)));
	EXPECT_EQ(FAIL, json_open_by_name(&r.span, "response", &regexp));
	// The quoted text starts at the refused value and runs on into whatever follows it, up to 64
	// characters.
	EXPECT_EQ("Can't open JSON object or array \"" + r.compacted().substr(r.compacted().find("\"success\""), 64) + "\"", json_error());
}

TEST(JsonReader, PairsInOrderAndMissingName)
{
	received r("{\"a\":\"1,}]\",\"b\":{\"x\":[1,{\"y\":2}]},\"c\":null,\"\":-5}");
	const char *p = NULL;
	char name[16];
	std::vector<std::string> names;

	ASSERT_EQ(SUCCEED, r.rc);
	while (NULL != (p = json_next_pair(&r.span, p, name, sizeof(name))))
		names.push_back(name);
	EXPECT_EQ((std::vector<std::string>{"a", "b", "c", ""}), names);

	EXPECT_EQ("1,}]", r.get("a"));
	// null counts as found and reads as an empty string, unlike a missing name.
	EXPECT_EQ("", r.get("c"));
	EXPECT_EQ("-5", r.get(""));
	// "b" exists but holds an object. "x" exists only inside "b", and a lookup does not descend
	// into nested objects.
	EXPECT_EQ("<FAIL>", r.get("b"));
	EXPECT_EQ("<FAIL>", r.get("x"));
	EXPECT_STREQ("Can't find pair with name \"x\"", json_error());
	// Names are compared with regard to case.
	EXPECT_EQ("<FAIL>", r.get("A"));
}

TEST(JsonReader, SmallBuffersGetThePrefixAndTheWalkGoesOn)
{
	received r("{\"response\":\"success\",\"info\":\"processed: 1; failed: 0\",\"n\":12345}");
	const char *p;
	// Room for three characters and the NUL, so "response" arrives as "res". The walk continues
	// from p, not from the name, and so is not disturbed by the cut.
	char name[4];

	ASSERT_EQ(SUCCEED, r.rc);
	ASSERT_NE(nullptr, p = json_next_pair(&r.span, NULL, name, sizeof(name)));
	EXPECT_STREQ("res", name);
	ASSERT_NE(nullptr, p = json_next_pair(&r.span, p, name, sizeof(name)));
	EXPECT_STREQ("inf", name);
	ASSERT_NE(nullptr, p = json_next_pair(&r.span, p, name, sizeof(name)));
	EXPECT_STREQ("n", name);
	EXPECT_EQ(nullptr, json_next_pair(&r.span, p, name, sizeof(name)));

	// The size includes the NUL: 6 leaves five characters and 1 leaves none. A cut value still
	// counts as success.
	EXPECT_EQ("proce", r.get("info", 6));
	EXPECT_EQ("123", r.get("n", 4));
	EXPECT_EQ("", r.get("n", 1));
	// Seven characters and the NUL fit exactly.
	EXPECT_EQ("success", r.get("response", 8));
	EXPECT_EQ("success", r.get("response"));
}

// Cut to 2047 characters, the first name would equal the second. The lookup must pass over it and
// find "short", and the 3000-character name cannot be found even by its full spelling.
TEST(JsonReader, LongNameIsNotMatchedByItsPrefix)
{
	std::string longname(3000, 'k');
	received r("{\"" + longname + "\":\"long\",\"" + longname.substr(0, 2047) + "\":\"short\"}");

	ASSERT_EQ(SUCCEED, r.rc);
	EXPECT_EQ("short", r.get(longname.substr(0, 2047).c_str()));
	EXPECT_EQ("<FAIL>", r.get(longname.c_str()));
}

TEST(JsonReader, NumbersStopAtTheFirstOtherCharacter)
{
	static const struct {
		const char *text;
		const char *value;
	} cases[] = {
		{"{\"v\":12.75}", "12"},
		{"{\"v\":-3e5}", "-3"},
		{"{\"v\":0}", "0"},
		{"{\"v\":18446744073709551615}", "18446744073709551615"},
		{"{\"v\":1-2-}", "1-2-"},
	};

	for (const auto &c : cases) {
		received r(c.text);
		ASSERT_EQ(SUCCEED, r.rc) << c.text;
		EXPECT_EQ(c.value, r.get("v")) << c.text;
	}

	char buffer[8];
	// A number must be followed by some other character; one that runs into the NUL is refused as
	// unfinished.
	EXPECT_EQ(nullptr, json_read_value("123", buffer, sizeof(buffer), NULL));
	const char *text = "42]";
	// The returned position is the bracket that ended the number, left for the caller to read.
	EXPECT_EQ(text + 2, json_read_value(text, buffer, sizeof(buffer), NULL));
	EXPECT_STREQ("42", buffer);
}

// A string, number or container is known by its first character, but null needs the whole word:
// "nul" is unknown. true and false have no type of their own here.
TEST(JsonReader, ValueTypes)
{
	static const struct {
		const char *text;
		int type;
	} cases[] = {
		{"\"s\"", JSON_STRING}, {"-1", JSON_INT}, {"7", JSON_INT}, {"[]", JSON_ARRAY},
		{"{}", JSON_OBJECT},    {"null", JSON_NULL}, {"nul", JSON_UNKNOWN}, {"true", JSON_UNKNOWN},
		{"", JSON_UNKNOWN},     {".5", JSON_UNKNOWN},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.type, json_value_type(c.text)) << c.text;

	json_value_type("false,\"x\":1");
	EXPECT_STREQ("Invalid type of JSON value \"false,\"x\":1\"", json_error());

	// Starts with junk and is_null at 0, so the checks show that reading null sets both.
	char buffer[8] = "junk";
	int is_null = 0;
	const char *text = "null}";
	EXPECT_EQ(text + 4, json_read_value(text, buffer, sizeof(buffer), &is_null));
	EXPECT_EQ(1, is_null);
	EXPECT_STREQ("", buffer);
	EXPECT_EQ(nullptr, json_read_value("true}", buffer, sizeof(buffer), &is_null));
	EXPECT_EQ(nullptr, json_read_value("{}", buffer, sizeof(buffer), &is_null));
}

TEST(JsonReader, StringEscapes)
{
	static const struct {
		const char *quoted;
		const char *decoded;
	} cases[] = {
		{"\"\"", ""},
		{"\"\\\"\\/\\\\\"", "\"/\\"},
		{"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
		{"\"a\\qb\"", "ab"},               // unknown escape dropped
		{"\"\xd0\x9f\xff\"", "\xd0\x9f\xff"}, // raw bytes pass unchanged
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.decoded, decode(c.quoted)) << c.quoted;

	// Dropping an unknown escape is also reported on standard error, which is captured here.
	testing::internal::CaptureStderr();
	decode("\"\\x\"");
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Something impossible has just happened."));
}

// \uXXXX decodes to UTF-8, so characters above U+00FF survive.
TEST(JsonReader, UnicodeEscapesBecomeUtf8)
{
	static const struct {
		const char *quoted;
		const char *decoded;
	} cases[] = {
		{"\"\\u0041\\u007a\"", "Az"},
		{"\"\\u00e9\\u00E9\"", "\xc3\xa9\xc3\xa9"},
		{"\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442\"", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
		{"\"\\u4E2D\"", "\xe4\xb8\xad"},
		{"\"\\ud83d\\ude00!\"", "\xf0\x9f\x98\x80!"},
		{"\"\\uDBFF\\uDFFF\"", "\xf4\x8f\xbf\xbf"},
		{"\"\\ud83dx\"", "\xef\xbf\xbdx"},
		{"\"\\ud83d\\u0041\"", "\xef\xbf\xbd" "A"},
		{"\"\\ud83d\\ud83d\\ude00\"", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
		{"\"\\ude00\"", "\xef\xbf\xbd"},
		{"\"\\ud83d\"", "\xef\xbf\xbd"},
		{"\"a\\u0000b\"", "a\xef\xbf\xbd" "b"},
		{"\"\\u12G4\"", "12G4"}, // malformed: dropped like an unknown escape
		{"\"\\u12\"", "12"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.decoded, decode(c.quoted)) << c.quoted;
}

TEST(JsonReader, DecodedCharacterIsNeverSplitByASmallBuffer)
{
	// The character needs three bytes, so with the "a" and the NUL it takes 5. With 4 it is left
	// out whole, and the "b" after it is not moved up into the free byte.
	EXPECT_EQ("a", decode("\"a\\u4e2db\"", 4));
	EXPECT_EQ("a\xe4\xb8\xad", decode("\"a\\u4e2db\"", 5));
	EXPECT_EQ("", decode("\"\\ud83d\\ude00\"", 4));
	// An escape counts by its decoded length, and the skipped rest must still be scanned correctly
	// past the escaped quote.
	EXPECT_EQ("ab", decode("\"ab\\\"cd\"", 3));
	EXPECT_EQ("", decode("\"abc\"", 1));
}

TEST(JsonReader, UnterminatedStringsFailWithoutOverrun)
{
	for (const char *text : {"\"abc", "\"ab\\", "\"ab\\\"", "\"\\u12", "\"\\ud83d\\u"}) {
		size_t n = strlen(text);
		std::vector<char> exact(text, text + n + 1); // no slack after the NUL for ASan to miss
		char buffer[16];
		EXPECT_EQ(nullptr, json_read_value(exact.data(), buffer, sizeof(buffer), NULL)) << text;
		// Even after a refusal the buffer must hold a terminated string.
		EXPECT_LT(strlen(buffer), sizeof(buffer));
	}
}

TEST(JsonReader, ElementsOfArrays)
{
	std::string text = "[\"a,]\",[1,[2,3]],{\"k\":\"}\"},null,-4]";
	json_span span;
	const char *p = NULL;
	std::vector<int> types;

	ASSERT_EQ(SUCCEED, json_open_brackets(text.c_str(), &span));
	// The comma and bracket inside the string and the nested arrays must not end the scan early.
	EXPECT_EQ(text.c_str() + text.size() - 1, span.end);
	while (NULL != (p = json_next_element(&span, p)))
		types.push_back(json_value_type(p));
	EXPECT_EQ((std::vector<int>{JSON_STRING, JSON_ARRAY, JSON_OBJECT, JSON_NULL, JSON_INT}), types);

	ASSERT_EQ(SUCCEED, json_open_brackets("[]", &span));
	EXPECT_EQ(nullptr, json_next_element(&span, NULL));
	EXPECT_EQ(FAIL, json_open_brackets("[1", &span));
	EXPECT_EQ(FAIL, json_open_brackets("[1}", &span));
	EXPECT_EQ(FAIL, json_open_brackets("x[]", &span));
	EXPECT_STREQ("Can't open JSON object or array \"x[]\"", json_error());
}

// No scan recurses, so a pathological depth costs time linear in the text, not stack.
TEST(JsonReader, DeepNestingNeedsNoStack)
{
	const size_t depth = 1000000;
	std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
	received r(text);
	json_span inner, innermost;

	ASSERT_EQ(SUCCEED, r.rc);
	ASSERT_EQ(SUCCEED, json_open_by_name(&r.span, "a", &inner));
	EXPECT_EQ(r.span.end - 1, inner.end);
	// inner.start is the outermost bracket, so depth - 1 further on lies the innermost one, an
	// empty array.
	ASSERT_EQ(SUCCEED, json_open_brackets(inner.start + depth - 1, &innermost));
	EXPECT_EQ(nullptr, json_next_element(&innermost, NULL));

	// One closing bracket is missing, so the brace meets an array that is still open.
	received unbalanced("{\"a\":" + std::string(depth, '[') + std::string(depth - 1, ']') + "}");
	EXPECT_EQ(FAIL, unbalanced.rc);
}

TEST(JsonReader, ErrorTextIsPerThreadAndBounded)
{
	std::string other;
	json_set_error("%s", "mine");
	std::thread t([&other] {
		json_span span;
		std::string name(400, 'n');
		// The full message would have 27 + 400 + 1 = 428 characters; 254 of them are kept.
		ASSERT_EQ(SUCCEED, json_open_brackets("{}", &span));
		EXPECT_EQ(nullptr, json_find_pair(&span, name.c_str()));
		other = json_error();
	});
	// The join must come before the checks, as the thread writes to other.
	t.join();
	EXPECT_STREQ("mine", json_error());
	EXPECT_EQ(254u, other.size());
	EXPECT_EQ(0u, other.find("Can't find pair with name \"nnn"));
}

} // namespace
