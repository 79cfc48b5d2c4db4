/* The counter path grammar, "\\machine\object(parent/instance#index)\counter": paths
 * written from their parts and parsed into them, the same on every system. Pure code. */
#include "nvnperf/counter_path.h"
#include "nvnperf/perfmon.h"

#include "nvncommon/number.h"

#include <string.h>

// Converts counter paths both ways and reads decimal indexes. Writing first gathers pointers to
// the pieces, so the length is known before a unit is copied. Parsing copies the path and cuts
// that copy with terminators, so the parts it returns live only as long as the caller's buffer.
// Both sides share counter_path_elements, and parsing uses the index reader for the number after
// '#'.
bool counter_path_index(const wchar_t *text, uint32_t *index)
{
	uint64_t value = 0;

	if (NULL == text || SUCCEED != is_wide_digits(text))
		return false;

	for (; L'\0' != *text; text++) {
		value = value * 10 + (uint64_t)(*text - L'0');
		// Checked after each digit, so value cannot wrap: 4294967295 passes, 4294967296 is refused
		// and *index stays untouched.
		if (0xFFFFFFFFu < value)
			return false;
	}

	*index = (uint32_t)value;
	return true;
}

uint32_t format_counter_path(const counter_path_elements *e, wchar_t *buffer, uint32_t *size)
{
	wchar_t index[16];
	// Twelve is the exact maximum: two pieces for the machine, two for the object, six for the
	// brackets with parent and index, two for the counter.
	const wchar_t *parts[12];
	size_t n = 0, length = 0;

	if (NULL == e->object || NULL == e->counter)
		return PDH_INVALID_ARGUMENT;

	if (NULL != e->machine) {
		parts[n++] = L"\\\\";
		parts[n++] = e->machine;
	}

	parts[n++] = L"\\";
	parts[n++] = e->object;

	if (NULL != e->instance) {
		parts[n++] = L"(";
		if (NULL != e->parent) {
			parts[n++] = e->parent;
			parts[n++] = L"/";
		}
		parts[n++] = e->instance;
		if (PDH_NO_INSTANCE_INDEX != e->instance_index) {
			// Digits go in backwards from the end: 12 stores '2', '1', then '#', leaving p at
			// "#12".
			wchar_t *p = index + NVN_ARRAY_SIZE(index) - 1;
			uint32_t v = e->instance_index;

			*p = L'\0';
			do
				*--p = (wchar_t)(L'0' + v % 10);
			while (0 != (v /= 10));
			*--p = L'#';
			parts[n++] = p;
		}
		parts[n++] = L")";
	}

	parts[n++] = L"\\";
	parts[n++] = e->counter;

	for (size_t i = 0; i < n; i++)
		length += wcslen(parts[i]);

	if (length + 1 > *size) {
		*size = (uint32_t)(length + 1);
		return PDH_MORE_DATA;
	}

	length = 0;
	for (size_t i = 0; i < n; i++) {
		size_t part = wcslen(parts[i]);

		wmemcpy(buffer + length, parts[i], part);
		length += part;
	}
	buffer[length] = L'\0';

	return 0;
}

int parse_counter_path(const wchar_t *path, wchar_t *buffer, counter_path_elements *elements)
{
	wchar_t *p, *last, *open;

	memset(elements, 0, sizeof(*elements));
	elements->instance_index = PDH_NO_INSTANCE_INDEX;

	/* The buffer holds the whole path by contract. */
	wmemcpy(buffer, path, wcslen(path) + 1);
	p = buffer;

	if (L'\\' != p[0])
		return FAIL;

	if (L'\\' == p[1]) {
		wchar_t *end = wcschr(p + 2, L'\\');

		if (NULL == end || end == p + 2)
			return FAIL;

		*end = L'\0';
		elements->machine = p + 2;
		p = end + 1;
	} else {
		p++;
	}

	/* Counter names hold no backslash, instance names may: the counter is what follows
	 * the last one. */
	if (NULL == (last = wcsrchr(p, L'\\')) || L'\0' == last[1])
		return FAIL;

	elements->counter = last + 1;
	*last = L'\0';

	if (NULL != (open = wcschr(p, L'('))) {
		size_t length = wcslen(p);
		wchar_t *instance = open + 1, *slash, *hash;
		uint32_t index;

		// The closing bracket must end the text and "()" is refused; an inner bracket stays part
		// of the instance.
		if (L')' != p[length - 1] || &p[length - 1] == instance)
			return FAIL;

		p[length - 1] = L'\0';
		*open = L'\0';

		if (NULL != (slash = wcschr(instance, L'/'))) {
			*slash = L'\0';
			elements->parent = instance;
			instance = slash + 1;
		}

		// Only a '#' before a valid number marks an index: "a#2" gives "a" and 2, while "a#b"
		// stays whole.
		if (NULL != (hash = wcsrchr(instance, L'#')) && counter_path_index(hash + 1, &index)) {
			*hash = L'\0';
			elements->instance_index = index;
		}

		if (L'\0' == *instance || (NULL != elements->parent && L'\0' == *elements->parent))
			return FAIL;

		elements->instance = instance;
	} else if (NULL != wcschr(p, L')')) {
		return FAIL;
	}

	if (L'\0' == *p)
		return FAIL;

	elements->object = p;

	return SUCCEED;
}
