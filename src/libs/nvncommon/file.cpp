/* Line ends and the one-line reader of the file items. */
#include "nvncommon/file.h"

#include "nvncommon/codepage.h"

#include <stdio.h>
#include <string.h>

const char *find_line_end(const char *start, const char **next, const char *end, const char *cr,
                          const char *lf, int char_width)
{
	if (1 == char_width) {
		for (const char *p = start; p < end; p++) {
			if ('\n' == *p) {
				*next = p + 1;
				return p;
			}

			if ('\r' == *p) {
				*next = p + 1 < end && '\n' == p[1] ? p + 2 : p + 1;
				return p;
			}
		}

		return NULL;
	}

	size_t width = static_cast<size_t>(char_width);

	// Stepping by whole units keeps a match from straddling two characters, and comparing the
	// bytes left with width ends the search before a partial unit.
	for (const char *p = start; width <= static_cast<size_t>(end - p); p += width) {
		if (0 == memcmp(p, lf, width)) {
			*next = p + width;
			return p;
		}

		if (0 == memcmp(p, cr, width)) {
			const char *after = p + width;

			*next = width <= static_cast<size_t>(end - after) && 0 == memcmp(after, lf, width) ?
			        after + width : after;
			return p;
		}
	}

	return NULL;
}

// Reads a block of up to count bytes at the current position, looks for the first terminator in it
// and seeks to just behind that line, so that the next call reads the surplus again. With one-byte
// units, "ab\r\ncd" read at position 100 gives length 4 and leaves the position at 104.
int nvn_read_line(int fd, char *buf, int count, const char *encoding)
{
	int64_t position = nvn_file_seek(fd, 0, SEEK_CUR);
	const char *cr, *lf;
	int width, nbytes, length = -1;

	if (-1 == position)
		return -1;

	if (0 >= (nbytes = nvn_file_read(fd, buf, static_cast<unsigned>(count))))
		return nbytes;

	encoding_line_breaks(encoding, &cr, &lf, &width);

	for (int i = 0; i + width <= nbytes; i += width) {
		if (0 == memcmp(buf + i, lf, width)) {
			length = i + width;
			break;
		}

		if (0 == memcmp(buf + i, cr, width)) {
			length = i + width;

			// The LF joins the CR only if its whole unit was read.
			if (i + 2 * width <= nbytes && 0 == memcmp(buf + i + width, lf, width))
				length += width;
			break;
		}
	}

	/* No terminator: a whole number of units, so a long line comes back in pieces. */
	if (-1 == length)
		length = nbytes - nbytes % width;

	if (-1 == nvn_file_seek(fd, position + length, SEEK_SET))
		return -1;

	return length;
}
