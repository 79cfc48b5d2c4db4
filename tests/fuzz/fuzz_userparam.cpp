/* Fuzz target for the expansion of user-parameter commands: a command and a parameter
 * text (split at the first zero byte). With UnsafeUserParameters=0 no special character
 * may reach the expanded command unless the command itself holds it. */
#include "nvnsysinfo/userparam.h"
#include "nvnsysinfo/item_settings.h"
#include "nvnsysinfo/expand.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* "$" is left out: the command's own "$$" and "$x" put it there legitimately. */
	static const char specials[] = "\\'\"`*?[]{}~!&;()<>|#@\n";
	std::string input(reinterpret_cast<const char *>(data), size);
	size_t split = input.find('\0');
	std::string command = input.substr(0, split);
	std::string params = std::string::npos == split ? "" : input.substr(split + 1);
	char *output = NULL, error[2048];
	size_t capacity = 0, length = 0;

	params = params.substr(0, params.find('\0'));
	item_config.unsafe_user_parameters = 0;

	if (SUCCEED == expand_user_parameter(command.c_str(), params.c_str(), &output, &capacity, &length,
	                                     error, sizeof(error))) {
		if (strlen(output) != length)
			abort();

		for (const char *c = specials; '\0' != *c; c++) {
			if (NULL != strchr(output, *c) && std::string::npos == command.find(*c))
				abort();
		}
	}

	free(output);
	return 0;
}
