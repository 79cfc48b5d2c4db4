/* MD5 through Windows' cryptography primitives (BCrypt). */
#include "nvncommon/md5.h"

#include "nvncommon/error.h"

#include <windows.h>
#include <bcrypt.h>

// Computes an MD5 digest in steps over one shared BCrypt provider. Start wraps a new hash handle
// in a heap record, add feeds it data in as many calls as needed, and finish writes the digest and
// releases both. A started record needs exactly one finish, even after a failed add, since nothing
// else here frees it.
struct nvn_md5 {
	BCRYPT_HASH_HANDLE hash;
};

namespace {

/* One provider for the process: BCrypt's algorithm handles may be shared by threads. */
BCRYPT_ALG_HANDLE md5_provider(void)
{
	// Initialized once, by the first caller, while other threads wait. A failed open is kept as
	// NULL too: it is logged once and not retried.
	static BCRYPT_ALG_HANDLE provider = [] {
		BCRYPT_ALG_HANDLE handle = NULL;
		NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, NULL, 0);

		if (!BCRYPT_SUCCESS(status)) {
			nvn_message(LOGLEVEL_WARNING, "cannot open the MD5 provider: BCryptOpenAlgorithmProvider() status"
			        " 0x%08lx", static_cast<unsigned long>(status));
			return static_cast<BCRYPT_ALG_HANDLE>(NULL);
		}

		return handle;
	}();

	return provider;
}

}  // namespace

nvn_md5 *nvn_md5_start(void)
{
	BCRYPT_ALG_HANDLE provider = md5_provider();
	BCRYPT_HASH_HANDLE hash = NULL;

	if (NULL == provider)
		return NULL;

	/* Since Windows 7 the system keeps the hash object itself. */
	NTSTATUS status = BCryptCreateHash(provider, &hash, NULL, 0, NULL, 0, 0);

	if (!BCRYPT_SUCCESS(status)) {
		nvn_message(LOGLEVEL_WARNING, "cannot start an MD5 digest: BCryptCreateHash() status 0x%08lx",
		        static_cast<unsigned long>(status));
		return NULL;
	}

	nvn_md5 *md5 = static_cast<nvn_md5 *>(NVN_MALLOC(NULL, sizeof(nvn_md5)));
	md5->hash = hash;

	return md5;
}

int nvn_md5_add(nvn_md5 *md5, const void *data, size_t size)
{
	const UCHAR *p = static_cast<const UCHAR *>(data);

	/* BCryptHashData takes a 32-bit length. */
	while (0 < size) {
		// A size of 0x50000000 goes in as 0x40000000 bytes, then 0x10000000; a size of 0 skips the
		// loop and succeeds.
		ULONG n = size < 0x40000000 ? static_cast<ULONG>(size) : 0x40000000;
		NTSTATUS status = BCryptHashData(md5->hash, const_cast<PUCHAR>(p), n, 0);

		if (!BCRYPT_SUCCESS(status)) {
			nvn_message(LOGLEVEL_WARNING, "cannot add to an MD5 digest: BCryptHashData() status 0x%08lx",
			        static_cast<unsigned long>(status));
			return FAIL;
		}

		p += n;
		size -= n;
	}

	return SUCCEED;
}

int nvn_md5_finish(nvn_md5 *md5, unsigned char digest[NVN_MD5_SIZE])
{
	NTSTATUS status = BCryptFinishHash(md5->hash, digest, NVN_MD5_SIZE, 0);

	// Released before the status is checked, so the record is gone after FAIL as well.
	BCryptDestroyHash(md5->hash);
	free(md5);

	if (!BCRYPT_SUCCESS(status)) {
		nvn_message(LOGLEVEL_WARNING, "cannot finish an MD5 digest: BCryptFinishHash() status 0x%08lx",
		        static_cast<unsigned long>(status));
		return FAIL;
	}

	return SUCCEED;
}
