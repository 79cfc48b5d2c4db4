/* MD5 digests (RFC 1321), fed in pieces: the system's implementation on Windows, libmd's
 * in the native build. */
#ifndef NVN_MD5_H
#define NVN_MD5_H

#include "nvncommon/common.h"

#define NVN_MD5_SIZE 16

typedef struct nvn_md5 nvn_md5;

/* NULL when the system cannot start a digest; the message is logged here. */
nvn_md5 *nvn_md5_start(void);
int nvn_md5_add(nvn_md5 *md5, const void *data, size_t size);
/* Writes the digest, releases md5 in every case; SUCCEED or FAIL. */
int nvn_md5_finish(nvn_md5 *md5, unsigned char digest[NVN_MD5_SIZE]);

/* The digest of one buffer. */
int nvn_md5_buffer(const void *data, size_t size, unsigned char digest[NVN_MD5_SIZE]);

#endif
