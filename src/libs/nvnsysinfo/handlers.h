/* The handler functions behind the built-in item keys. */
#ifndef NVN_HANDLERS_H
#define NVN_HANDLERS_H

#include "nvnsysinfo/sysinfo.h"

/* The agent's own items (agent) */
int agent_hostname(const char *key, const char *params, unsigned flags, item_result *result);
int agent_ping(const char *key, const char *params, unsigned flags, item_result *result);
int agent_version(const char *key, const char *params, unsigned flags, item_result *result);

/* System identity and time items (common) */
int system_localtime(const char *key, const char *params, unsigned flags, item_result *result);
/* Ignores its parameters. A computer name that cannot be read leaves that part empty, while an
   unreadable system version fails the item with a message. */
int system_uname(const char *key, const char *params, unsigned flags, item_result *result);
/* Ignores its parameters and returns whatever reading the session counter gives, its failure
   included. */
int system_users_num(const char *key, const char *params, unsigned flags, item_result *result);
/* The system.run item: remote commands, when the settings allow them (common) */
int system_run(const char *key, const char *params, unsigned flags, item_result *result);
/* Web page items (common) */
int web_page_get(const char *key, const char *params, unsigned flags, item_result *result);
int web_page_perf(const char *key, const char *params, unsigned flags, item_result *result);
int web_page_regexp(const char *key, const char *params, unsigned flags, item_result *result);
/* File items (common) */
int vfs_file_size(const char *key, const char *params, unsigned flags, item_result *result);
/* The second parameter picks modify (also when empty), access or change, compared by exact case;
   another word that fits the mode buffer fails the item. */
int vfs_file_time(const char *key, const char *params, unsigned flags, item_result *result);
/* Gives 1 for a regular file only. A directory, or a path whose status cannot be read, gives 0 and
   still succeeds; bad parameters are what fail it. */
int vfs_file_exists(const char *key, const char *params, unsigned flags, item_result *result);
/* Accepts up to 65536 bytes, checked against the file's status and again while reading. Lines are
   converted to UTF-8 and joined, trailing line ends are cut, and text left empty is returned as
   "EOF". */
int vfs_file_contents(const char *key, const char *params, unsigned flags, item_result *result);
/* Returns the whole first matching line, not just the matched part, without trailing spaces and
   line ends. "EOF" stands for no match, so a line reading exactly "EOF" looks the same to the
   caller. */
int vfs_file_regexp(const char *key, const char *params, unsigned flags, item_result *result);
/* Uses the same search as vfs_file_regexp, which stops at the first match, and gives 1 or 0. A
   file that cannot be opened or read, or a search past the timeout, fails the item instead of
   giving 0. */
int vfs_file_regmatch(const char *key, const char *params, unsigned flags, item_result *result);
/* Gives two lowercase hex digits per digest byte. The digest is finished even after a failed or
   timed out read, but then no value is stored. */
int vfs_file_md5sum(const char *key, const char *params, unsigned flags, item_result *result);
/* Runs the CRC over the data, then over the length, low byte first and without leading zero bytes,
   and inverts it. A length of 300 (0x12C) feeds 0x2C, then 0x01; an empty file feeds nothing and
   gives 4294967295. */
int vfs_file_cksum(const char *key, const char *params, unsigned flags, item_result *result);
/* DNS items (common) */
int net_dns(const char *key, const char *params, unsigned flags, item_result *result);
int net_dns_record(const char *key, const char *params, unsigned flags, item_result *result);
/* Network service checks (common) */
int net_tcp_port(const char *key, const char *params, unsigned flags, item_result *result);
int net_tcp_service(const char *key, const char *params, unsigned flags, item_result *result);
int net_tcp_service_perf(const char *key, const char *params, unsigned flags, item_result *result);
/* The system.hostname item (common) */
int system_hostname(const char *key, const char *params, unsigned flags, item_result *result);
/* File system items (win32) */
int vfs_fs_size(const char *key, const char *params, unsigned flags, item_result *result);
int vfs_fs_discovery(const char *key, const char *params, unsigned flags, item_result *result);
/* Network interface and TCP listen items (win32) */
int net_tcp_listen(const char *key, const char *params, unsigned flags, item_result *result);
int net_if_in(const char *key, const char *params, unsigned flags, item_result *result);
int net_if_out(const char *key, const char *params, unsigned flags, item_result *result);
int net_if_total(const char *key, const char *params, unsigned flags, item_result *result);
int net_if_discovery(const char *key, const char *params, unsigned flags, item_result *result);
int net_if_list(const char *key, const char *params, unsigned flags, item_result *result);
/* Memory and swap items (win32) */
int vm_memory_size(const char *key, const char *params, unsigned flags, item_result *result);
int system_swap_size(const char *key, const char *params, unsigned flags, item_result *result);
/* Processor items (win32) */
int system_cpu_util(const char *key, const char *params, unsigned flags, item_result *result);
int system_cpu_load(const char *key, const char *params, unsigned flags, item_result *result);
int system_cpu_num(const char *key, const char *params, unsigned flags, item_result *result);
/* The system.uptime item (win32) */
int system_uptime(const char *key, const char *params, unsigned flags, item_result *result);
/* Process items (win32) */
int proc_num(const char *key, const char *params, unsigned flags, item_result *result);
int proc_info(const char *key, const char *params, unsigned flags, item_result *result);
/* Windows service items (win32) */
int service_state(const char *key, const char *params, unsigned flags, item_result *result);
int services(const char *key, const char *params, unsigned flags, item_result *result);
/* Performance counter items (win32) */
int perf_counter(const char *key, const char *params, unsigned flags, item_result *result);
int user_perf_counter(const char *key, const char *params, unsigned flags, item_result *result);

#endif
