/* Item key grammar: splitting a key into name and parameter text, and taking the
 * parameter list apart. Pure text operations. */
#ifndef NVN_KEY_H
#define NVN_KEY_H

#include "nvncommon/common.h"

/* split_item_key results */
#define KEY_INVALID  0
#define KEY_PLAIN    1
#define KEY_BRACKETS 2

int is_item_key_char(char c);
int is_host_name_char(char c);
int hostname_valid(const char *text);

int split_item_key(const char *key, char *name_buffer, size_t name_size,
                   char *params_buffer, size_t params_size);
int split_item_key_alloc(const char *key, char **name, size_t *name_capacity,
                         char **params, size_t *params_capacity);

int param_count(const char *text);
int param_get(const char *text, int n, char *buffer, size_t size);
int param_length(const char *text, int n, size_t *length);
char *param_get_alloc(const char *text, int n);

#endif
