/* The operating system version record of this process and the system.uname text built
 * from it: version numbers, edition, service pack and processor architecture. */
#include "nvnsysinfo/system.h"

#include "nvncommon/str.h"

#include <mutex>
#include <string.h>

namespace {

/* wSuiteMask bits */
const uint32_t SUITE_ENTERPRISE = 0x0002;
const uint32_t SUITE_DATACENTER = 0x0080;
const uint32_t SUITE_PERSONAL = 0x0200;
const uint32_t SUITE_BLADE = 0x0400;
const uint32_t SUITE_COMPUTE_SERVER = 0x4000;
const uint32_t SUITE_HOME_SERVER = 0x8000;

// Named because edition_2003 also tests it, besides the table of architecture texts.
const uint32_t ARCHITECTURE_AMD64 = 9;

struct architecture_name {
	uint32_t architecture;
	const char *text;
};

const architecture_name architecture_names[] = {
	{0, " x86"},
	{6, " Intel Itanium-based"},
	{ARCHITECTURE_AMD64, " x64"},
};

struct product_name {
	uint32_t kind;
	const char *text;
};

/* GetProductInfo kinds */
const product_name product_names[] = {
	{1, " Ultimate Edition"},
	{2, " Home Basic Edition"},
	{3, " Home Premium Edition"},
	{4, " Enterprise Edition"},
	{10, " Enterprise Edition"},
	{15, " Enterprise Edition"},
	{6, " Business Edition"},
	{7, " Standard Edition"},
	{8, " Datacenter Edition"},
	{9, " Small Business Server"},
	{11, " Starter Edition"},
	{12, " Datacenter Edition (core installation)"},
	{13, " Standard Edition (core installation)"},
	{14, " Enterprise Edition (core installation)"},
	{17, " Web Server Edition"},
	{18, " Cluster Server Edition"},
	{25, " Small Business Server Premium Edition"},
	{48, " Professional"},
};

/* Version 6 releases by minor number: workstation and server names. */
const char *const release_names[][2] = {
	{" Vista", " Server 2008"},
	{" 7", " Server 2008 R2"},
	{" 8", " Server 2012"},
	{" 8.1", " Server 2012 R2"},
};

// One lock guards every cache passed to cached_os_version, not just the one below.
std::mutex version_lock;
// Static storage starts zeroed, so filled is 0 until the first successful read.
os_version_cache process_version;

// Writers append to the caller's growing text; each piece starts with a space, so pieces can be
// left out without leaving gaps.
typedef void (*edition_writer)(const os_version *v, const os_edition_facts *f, char **text, size_t *capacity,
		size_t *length);

// The suite bits can be set together, so the order decides: a mask of 0x0082 has both the
// datacenter and the enterprise bit and gives Datacenter Server.
void edition_2000(const os_version *v, const os_edition_facts *f, char **text, size_t *capacity, size_t *length)
{
	const char *kind;

	if (OS_PRODUCT_WORKSTATION == v->product_type)
		kind = " Professional";
	else if (0 != (v->suite_mask & SUITE_DATACENTER))
		kind = " Datacenter Server";
	else if (0 != (v->suite_mask & SUITE_ENTERPRISE))
		kind = " Advanced Server";
	else
		kind = " Server";

	strbuf_append(text, capacity, length, " Microsoft Windows 2000");
	strbuf_append(text, capacity, length, kind);
}

// The first match wins: a machine reporting both media center and tablet is named Media Center
// Edition.
void edition_xp(const os_version *v, const os_edition_facts *f, char **text, size_t *capacity, size_t *length)
{
	const char *kind;

	if (0 != f->media_center)
		kind = " Media Center Edition";
	else if (0 != f->starter)
		kind = " Starter Edition";
	else if (0 != f->tablet_pc)
		kind = " Tablet PC Edition";
	else if (0 != (v->suite_mask & SUITE_PERSONAL))
		kind = " Home Edition";
	else
		kind = " Professional";

	strbuf_append(text, capacity, length, " Microsoft Windows XP");
	strbuf_append(text, capacity, length, kind);
}

// Version 5.2 covers several products, so the release name is settled first and a server edition
// is added after it. The 64-bit XP Professional also reports 5.2, hence the test of product type
// and architecture.
void edition_2003(const os_version *v, const os_edition_facts *f, char **text, size_t *capacity, size_t *length)
{
	const char *release;

	if (0 != f->server_r2)
		release = " Server 2003 R2";
	else if (0 != (v->suite_mask & SUITE_HOME_SERVER))
		release = " Home Server";
	else if (OS_PRODUCT_WORKSTATION == v->product_type && ARCHITECTURE_AMD64 == f->architecture)
		release = " XP Professional";
	else
		release = " Server 2003";

	strbuf_append(text, capacity, length, " Microsoft Windows");
	strbuf_append(text, capacity, length, release);

	// The edition names below apply to servers; a workstation ends with the release name.
	if (OS_PRODUCT_WORKSTATION == v->product_type)
		return;

	const char *kind;

	if (0 != (v->suite_mask & SUITE_COMPUTE_SERVER))
		kind = " Compute Cluster Edition";
	else if (0 != (v->suite_mask & SUITE_DATACENTER))
		kind = " Datacenter Edition";
	else if (0 != (v->suite_mask & SUITE_ENTERPRISE))
		kind = " Enterprise Edition";
	else if (0 != (v->suite_mask & SUITE_BLADE))
		kind = " Web Edition";
	else
		kind = " Standard Edition";

	strbuf_append(text, capacity, length, kind);
}

// Minor 1 on a workstation with product kind 48 gives "Microsoft Windows 7 Professional"; the same
// minor on a server selects "Server 2008 R2".
void edition_6(const os_version *v, const os_edition_facts *f, char **text, size_t *capacity, size_t *length)
{
	strbuf_append(text, capacity, length, " Microsoft Windows");

	// Keeps the index inside the table; a later minor number gets no release name.
	if (v->minor < NVN_ARRAY_SIZE(release_names))
		strbuf_append(text, capacity, length, release_names[v->minor][OS_PRODUCT_WORKSTATION == v->product_type ? 0 : 1]);

	for (const product_name &p : product_names) {
		if (p.kind == f->product_kind) {
			strbuf_append(text, capacity, length, p.text);
			break;
		}
	}
}

struct edition_row {
	uint32_t major;
	int minor; /* -1: any */
	edition_writer writer;
};

// Versions without a row, such as major 10, get no edition part, just their numbers.
const edition_row edition_rows[] = {
	{5, 0, edition_2000},
	{5, 1, edition_xp},
	{5, 2, edition_2003},
	{6, -1, edition_6},
};

} // namespace

// strtoul stops at the first character that is not a digit: "6.1" gives 6 and 1, "10" gives 10 and
// 0, and text without leading digits gives 0.
void parse_current_version(const char *text, uint32_t *major, uint32_t *minor)
{
	const char *dot = strchr(text, '.');

	*major = static_cast<uint32_t>(strtoul(text, NULL, 10));
	*minor = NULL != dot ? static_cast<uint32_t>(strtoul(dot + 1, NULL, 10)) : 0;
}

// Looks in the cache under the lock, reads without it, then locks again to store. On failure
// neither the cache nor *version is changed.
int cached_os_version(os_version_cache *cache, os_version_reader reader, os_version *version)
{
	{
		std::lock_guard<std::mutex> guard(version_lock);

		if (0 != cache->filled) {
			*version = cache->version;
			return SUCCEED;
		}
	}

	/* Read outside the lock: the registry may be slow, and two first requests read the
	 * same values. Only a complete record is kept. */
	os_version fresh;

	// Fields the reader does not set are then 0 rather than leftover stack content.
	memset(&fresh, 0, sizeof(fresh));

	if (SUCCEED != reader(&fresh))
		return FAIL;

	std::lock_guard<std::mutex> guard(version_lock);

	// If another thread stored its record in the meantime, this one replaces it. Record and flag
	// change under the same lock, so no reader sees one without the other.
	cache->version = fresh;
	cache->filled = 1;
	*version = fresh;

	return SUCCEED;
}

int get_os_version(os_version *version)
{
	return cached_os_version(&process_version, read_os_version, version);
}

// Example: computer PC1, version 6.1.7601, workstation, product kind 48, service pack "Service
// Pack 1" and architecture 9 give "Windows PC1 6.1.7601 Microsoft Windows 7 Professional Service
// Pack 1 x64".
char *format_uname(const char *computer_name, const os_version *version, const os_edition_facts *facts)
{
	char *text = NULL;
	size_t capacity = 0, length = 0;

	strbuf_append(&text, &capacity, &length, "Windows");

	if ('\0' != *computer_name)
		strbuf_append_format(&text, &capacity, &length, " %s", computer_name);

	strbuf_append_format(&text, &capacity, &length, " %u.%u.%u", version->major, version->minor, version->build);

	if (OS_PLATFORM_NT == version->platform_id) {
		for (const edition_row &row : edition_rows) {
			// The -1 test comes first, because cast to unsigned it would match no real minor
			// number.
			if (row.major == version->major && (-1 == row.minor || static_cast<uint32_t>(row.minor) == version->minor)) {
				row.writer(version, facts, &text, &capacity, &length);
				break;
			}
		}
	}

	if ('\0' != *version->service_pack)
		strbuf_append_format(&text, &capacity, &length, " %s", version->service_pack);

	// An unlisted architecture adds nothing. Since 0 stands for x86, a zeroed facts record is
	// printed as x86.
	for (const architecture_name &a : architecture_names) {
		if (a.architecture == facts->architecture) {
			strbuf_append(&text, &capacity, &length, a.text);
			break;
		}
	}

	return text;
}
