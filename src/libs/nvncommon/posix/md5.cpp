/* MD5 through libmd for the native build. */
#include "nvncommon/md5.h"

#include <sys/types.h>
#include <md5.h>

// Streams data into one heap-allocated libmd context: start creates it, add may be called
// repeatedly, and finish writes the digest and frees the context, ending the pointer's life.
struct nvn_md5 {
	MD5_CTX context;
};

nvn_md5 *nvn_md5_start(void)
{
	nvn_md5 *md5 = static_cast<nvn_md5 *>(NVN_MALLOC(NULL, sizeof(nvn_md5)));

	MD5Init(&md5->context);

	return md5;
}

int nvn_md5_add(nvn_md5 *md5, const void *data, size_t size)
{
	MD5Update(&md5->context, static_cast<const uint8_t *>(data), size);

	return SUCCEED;
}

int nvn_md5_finish(nvn_md5 *md5, unsigned char digest[NVN_MD5_SIZE])
{
	MD5Final(digest, &md5->context);
	free(md5);

	return SUCCEED;
}
