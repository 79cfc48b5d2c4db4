/* Global expressions: the named substring and regular expression filters the server sends
 * with the list of active checks, and the one test that applies a filter to a text. */
#ifndef NVN_EXPRESSION_H
#define NVN_EXPRESSION_H

#define EXPRESSION_SUBSTRING     0
#define EXPRESSION_ANY_SUBSTRING 1
#define EXPRESSION_NO_SUBSTRING  2
#define EXPRESSION_REGEXP_TRUE   3
#define EXPRESSION_REGEXP_FALSE  4

#define MATCH_IGNORE_CASE    0
#define MATCH_CASE_SENSITIVE 1

typedef struct {
	char *name;          /* compared exactly, case-sensitively */
	char *expression;
	int expression_type; /* EXPRESSION_* */
	char exp_delimiter;  /* separator of EXPRESSION_ANY_SUBSTRING lists, '\0' for none */
	int case_sensitive;  /* MATCH_*; any other value fails every test */
} global_expression;

/* Appends a copy of the entry, growing the array by 16 entries at a time. */
void expression_list_add(global_expression **list, int *capacity, int *count, const char *name,
                         const char *expression, int expression_type, char exp_delimiter,
                         int case_sensitive);

/* Frees the texts of every entry and sets count to 0; the array and its capacity stay. */
void expression_list_clear(global_expression *list, int *count);

/* SUCCEED when text passes pattern, else FAIL. An empty or NULL pattern accepts every
 * text. "@name" requires at least one entry of that name and all of them to pass; any
 * other pattern is a regular expression searched with case_flag (MATCH_*). */
int expression_match(const global_expression *list, int count, const char *text, const char *pattern,
                     int case_flag);

#endif
