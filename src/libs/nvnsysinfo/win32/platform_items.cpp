/* The Windows items, registered after the common items in this order (also the order
 * of -p). */
#include "nvnsysinfo/handlers.h"
#include "nvncommon/version.h"

// Each row ties an item key to the function that answers it, with flags and a sample parameter
// text for test runs. The four rows with flags 0 have no sample. Samples follow each handler's own
// parameter order: "svchost.exe," leaves the user of proc.num empty, which counts the processes of
// every user, and the perf_counter path has no interval, so it is read once without needing the
// collector. No row here uses the command column. The row with a null key ends the table, so new
// items must go above it.
const metric_row windows_items[] = {
	/* key                 flags             handler            command test parameter */
	{"vfs.fs.size",        ITEM_FLAG_PARAMS, vfs_fs_size,       NULL, "c:,free"},
	{"vfs.fs.discovery",   0,                vfs_fs_discovery,  NULL, NULL},
	{"net.tcp.listen",     ITEM_FLAG_PARAMS, net_tcp_listen,    NULL, "80"},
	{"net.if.in",          ITEM_FLAG_PARAMS, net_if_in,         NULL, "MS TCP Loopback interface,bytes"},
	{"net.if.out",         ITEM_FLAG_PARAMS, net_if_out,        NULL, "MS TCP Loopback interface,bytes"},
	{"net.if.total",       ITEM_FLAG_PARAMS, net_if_total,      NULL, "MS TCP Loopback interface,bytes"},
	{"net.if.discovery",   0,                net_if_discovery,  NULL, NULL},
	{"net.if.list",        0,                net_if_list,       NULL, NULL},
	{"vm.memory.size",     ITEM_FLAG_PARAMS, vm_memory_size,    NULL, "free"},
	{"proc.num",           ITEM_FLAG_PARAMS, proc_num,          NULL, "svchost.exe,"},
	{"system.cpu.util",    ITEM_FLAG_PARAMS, system_cpu_util,   NULL, "all,system,avg1"},
	{"system.cpu.load",    ITEM_FLAG_PARAMS, system_cpu_load,   NULL, "all,avg1"},
	{"system.cpu.num",     ITEM_FLAG_PARAMS, system_cpu_num,    NULL, "online"},
	{"system.swap.size",   ITEM_FLAG_PARAMS, system_swap_size,  NULL, "all,free"},
	{"system.uptime",      0,                system_uptime,     NULL, NULL},
	{"service_state",      ITEM_FLAG_PARAMS, service_state,     NULL, NVN_PRODUCT_NAME},
	{"services",           ITEM_FLAG_PARAMS, services,          NULL, NULL},
	{"perf_counter",       ITEM_FLAG_PARAMS, perf_counter,      NULL, "\\System\\Processes"},
	{"proc_info",          ITEM_FLAG_PARAMS, proc_info,         NULL, "svchost.exe"},
	{"__UserPerfCounter",  ITEM_FLAG_PARAMS, user_perf_counter, NULL, ""},
	{NULL,                 0,                NULL,              NULL, NULL},
};
