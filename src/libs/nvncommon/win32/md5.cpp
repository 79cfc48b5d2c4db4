/* MD5 through Windows' cryptography primitives (BCrypt), loaded at the first digest. */
#include "nvncommon/md5.h"

#include "nvncommon/error.h"
#include "nvncommon/win32/system_library.h"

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

/* bcrypt.dll is loaded when the first digest is asked for, not with the program: an agent
 * without file digests never needs it, and loading it costs memory (under Wine it starts
 * a whole cryptography library). */
struct bcrypt_calls {
	decltype(&BCryptOpenAlgorithmProvider) open_algorithm_provider;
	decltype(&BCryptCreateHash) create_hash;
	decltype(&BCryptHashData) hash_data;
	decltype(&BCryptFinishHash) finish_hash;
	decltype(&BCryptDestroyHash) destroy_hash;
	BCRYPT_ALG_HANDLE provider;
};

/* One provider for the process: BCrypt's algorithm handles may be shared by threads.
 * NULL when the library or the provider is missing. */
const bcrypt_calls *md5_calls(void)
{
	static const bcrypt_calls *calls = [] {
		static bcrypt_calls loaded;
		HMODULE module = nvn_load_system_library(L"bcrypt.dll");

		if (NULL == module) {
			nvn_message(LOGLEVEL_WARNING, "cannot load bcrypt.dll: %s", nvn_system_error_text(GetLastError()));
			return static_cast<const bcrypt_calls *>(NULL);
		}

		if (!nvn_find_function(module, "BCryptOpenAlgorithmProvider", &loaded.open_algorithm_provider) ||
				!nvn_find_function(module, "BCryptCreateHash", &loaded.create_hash) ||
				!nvn_find_function(module, "BCryptHashData", &loaded.hash_data) ||
				!nvn_find_function(module, "BCryptFinishHash", &loaded.finish_hash) ||
				!nvn_find_function(module, "BCryptDestroyHash", &loaded.destroy_hash)) {
			nvn_message(LOGLEVEL_WARNING, "cannot find the digest functions of bcrypt.dll: %s",
			        nvn_system_error_text(GetLastError()));
			return static_cast<const bcrypt_calls *>(NULL);
		}

		NTSTATUS status = loaded.open_algorithm_provider(&loaded.provider, BCRYPT_MD5_ALGORITHM, NULL, 0);

		if (!BCRYPT_SUCCESS(status)) {
			nvn_message(LOGLEVEL_WARNING, "cannot open the MD5 provider: BCryptOpenAlgorithmProvider() status"
			        " 0x%08lx", static_cast<unsigned long>(status));
			return static_cast<const bcrypt_calls *>(NULL);
		}

		return static_cast<const bcrypt_calls *>(&loaded);
	}();

	return calls;
}

}  // namespace

nvn_md5 *nvn_md5_start(void)
{
	const bcrypt_calls *calls = md5_calls();
	BCRYPT_HASH_HANDLE hash = NULL;

	if (NULL == calls)
		return NULL;

	/* Since Windows 7 the system keeps the hash object itself. */
	NTSTATUS status = calls->create_hash(calls->provider, &hash, NULL, 0, NULL, 0, 0);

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
		ULONG n = size < 0x40000000 ? static_cast<ULONG>(size) : 0x40000000;
		NTSTATUS status = md5_calls()->hash_data(md5->hash, const_cast<PUCHAR>(p), n, 0);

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
	const bcrypt_calls *calls = md5_calls();
	NTSTATUS status = calls->finish_hash(md5->hash, digest, NVN_MD5_SIZE, 0);

	calls->destroy_hash(md5->hash);
	free(md5);

	if (!BCRYPT_SUCCESS(status)) {
		nvn_message(LOGLEVEL_WARNING, "cannot finish an MD5 digest: BCryptFinishHash() status 0x%08lx",
		        static_cast<unsigned long>(status));
		return FAIL;
	}

	return SUCCEED;
}
