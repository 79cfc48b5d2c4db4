/* The Windows build appends the Windows items and the network service checks, in order,
 * right after the common items. */
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/handlers.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

TEST(windows_registry, tables_follow_the_common_items)
{
	// The rows in registry order, closed by a NULL key. To add or move a Windows item, change this
	// table in the same place as the registry, since rows are compared by position.
	const struct {
		const char *key;
		uint32_t flags;
		const char *test_parameter;
		item_handler handler;
	} expected[] = {
		{"eventlog", ITEM_FLAG_PARAMS, "system", active_only_handler},
		{"vfs.fs.size", ITEM_FLAG_PARAMS, "c:,free", vfs_fs_size},
		{"vfs.fs.discovery", 0, NULL, vfs_fs_discovery},
		{"net.tcp.listen", ITEM_FLAG_PARAMS, "80", net_tcp_listen},
		{"net.if.in", ITEM_FLAG_PARAMS, "MS TCP Loopback interface,bytes", net_if_in},
		{"net.if.out", ITEM_FLAG_PARAMS, "MS TCP Loopback interface,bytes", net_if_out},
		{"net.if.total", ITEM_FLAG_PARAMS, "MS TCP Loopback interface,bytes", net_if_total},
		{"net.if.discovery", 0, NULL, net_if_discovery},
		{"net.if.list", 0, NULL, net_if_list},
		{"vm.memory.size", ITEM_FLAG_PARAMS, "free", vm_memory_size},
		{"proc.num", ITEM_FLAG_PARAMS, "svchost.exe,", proc_num},
		{"system.cpu.util", ITEM_FLAG_PARAMS, "all,system,avg1", system_cpu_util},
		{"system.cpu.load", ITEM_FLAG_PARAMS, "all,avg1", system_cpu_load},
		{"system.cpu.num", ITEM_FLAG_PARAMS, "online", system_cpu_num},
		{"system.swap.size", ITEM_FLAG_PARAMS, "all,free", system_swap_size},
		{"system.uptime", 0, NULL, system_uptime},
		{"service_state", ITEM_FLAG_PARAMS, "Norvane Agent", service_state},
		{"services", ITEM_FLAG_PARAMS, NULL, services},
		{"perf_counter", ITEM_FLAG_PARAMS, "\\System\\Processes", perf_counter},
		{"proc_info", ITEM_FLAG_PARAMS, "svchost.exe", proc_info},
		{"__UserPerfCounter", ITEM_FLAG_PARAMS, "", user_perf_counter},
		{"net.tcp.service", ITEM_FLAG_PARAMS, "ssh,127.0.0.1,22", net_tcp_service},
		{"net.tcp.service.perf", ITEM_FLAG_PARAMS, "ssh,127.0.0.1,22", net_tcp_service_perf},
		{NULL, 0, NULL, NULL},
	};
	size_t start;

	metric_registry_init();
	// The number of common items is not fixed here; the Windows part is found by its first key. If
	// that key is absent, start stops at the end mark and the first ASSERT below fails.
	for (start = 0; metric_registry[start].key != NULL; start++) {
		if (strcmp(metric_registry[start].key, "eventlog") == 0)
			break;
	}
	for (size_t i = 0; i < NVN_ARRAY_SIZE(expected); i++) {
		const metric_entry *row = &metric_registry[start + i];

		// The registry must end where the table does: after 23 items its key has to be NULL, so an
		// extra row at the end is noticed.
		if (expected[i].key == NULL) {
			EXPECT_EQ(nullptr, row->key);
			break;
		}
		// Stops the test when the registry is shorter than the table, before the loop could read
		// past its end mark.
		ASSERT_NE(nullptr, row->key) << expected[i].key;
		SCOPED_TRACE(row->key);
		EXPECT_STREQ(expected[i].key, row->key);
		EXPECT_EQ(expected[i].flags, row->flags);
		EXPECT_EQ(expected[i].handler, row->handler);
		// NULL and "" are different values here: "services" takes parameters but has no test
		// parameter, while "__UserPerfCounter" has an empty one.
		if (expected[i].test_parameter == NULL) {
			EXPECT_EQ(nullptr, row->test_parameter);
		} else {
			EXPECT_STREQ(expected[i].test_parameter, row->test_parameter);
		}
	}
	metric_registry_free();
}

} // namespace
