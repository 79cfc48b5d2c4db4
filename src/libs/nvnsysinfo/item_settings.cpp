/* The item handlers' settings and their defaults, the same as the agent's. */
#include "nvnsysinfo/item_settings.h"

#include <stddef.h>

item_settings item_config = {NULL, NULL, 3, 0, 0, 0};
