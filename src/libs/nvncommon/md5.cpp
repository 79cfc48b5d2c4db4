/* One-buffer MD5 over the platform's digest. */
#include "nvncommon/md5.h"

int nvn_md5_buffer(const void *data, size_t size, unsigned char digest[NVN_MD5_SIZE])
{
	nvn_md5 *md5 = nvn_md5_start();

	if (NULL == md5)
		return FAIL;

	if (SUCCEED != nvn_md5_add(md5, data, size)) {
		// Finishing is what releases md5, so it is called here too; the digest does not count
		// then.
		nvn_md5_finish(md5, digest);
		return FAIL;
	}

	return nvn_md5_finish(md5, digest);
}
