/* How often a text occurs in another, for the tests that expect a log line once or
 * never in what they captured. */
#ifndef NVN_TESTS_COUNT_OF_H
#define NVN_TESTS_COUNT_OF_H

#include <string>

inline size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;

	for (size_t at = text.find(what); std::string::npos != at; at = text.find(what, at + 1))
		n++;

	return n;
}

#endif
