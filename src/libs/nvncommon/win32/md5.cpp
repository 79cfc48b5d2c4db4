/* MD5 through Windows' cryptography primitives (BCrypt), loaded at the first digest. */
#include "nvncommon/md5.h"

#include "nvncommon/error.h"

#include <windows.h>
#include <bcrypt.h>

#include <string.h>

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

template <typename F>
bool resolve(HMODULE module, const char *name, F *function)
{
	*function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));

	return NULL != *function;
}

/* From the system folder by its full name: a bare name would be searched for in the
 * program's folder and the current one first. */
HMODULE load_bcrypt(void)
{
	static const wchar_t NAME[] = L"\\bcrypt.dll";
	wchar_t path[MAX_PATH];
	UINT n = GetSystemDirectoryW(path, MAX_PATH);

	if (0 == n || MAX_PATH < n + NVN_ARRAY_SIZE(NAME)) {
		nvn_message(LOGLEVEL_WARNING, "cannot find the system folder: GetSystemDirectoryW(): %s",
		        nvn_system_error_text(GetLastError()));
		return NULL;
	}

	memcpy(path + n, NAME, sizeof(NAME));

	HMODULE module = LoadLibraryW(path);

	if (NULL == module)
		nvn_message(LOGLEVEL_WARNING, "cannot load bcrypt.dll: %s", nvn_system_error_text(GetLastError()));

	return module;
}

/* One provider for the process: BCrypt's algorithm handles may be shared by threads.
 * NULL when the library or the provider is missing. */
const bcrypt_calls *md5_calls(void)
{
	static const bcrypt_calls *calls = [] {
		static bcrypt_calls loaded;
		HMODULE module = load_bcrypt();

		if (NULL == module)
			return static_cast<const bcrypt_calls *>(NULL);

		if (!resolve(module, "BCryptOpenAlgorithmProvider", &loaded.open_algorithm_provider) ||
				!resolve(module, "BCryptCreateHash", &loaded.create_hash) ||
				!resolve(module, "BCryptHashData", &loaded.hash_data) ||
				!resolve(module, "BCryptFinishHash", &loaded.finish_hash) ||
				!resolve(module, "BCryptDestroyHash", &loaded.destroy_hash)) {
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
