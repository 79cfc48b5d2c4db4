# Sourced by the scripts: one Wine prefix inside the build tree, created once, and one
# persistent wineserver for it so that each Wine start costs a fraction of a second.
# The scripts source this from the top of the work tree.
NVN_ROOT=${NVN_ROOT:-$(pwd)}
export WINEPREFIX="$NVN_ROOT/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
nvn_wine_up() {
	mkdir -p "$WINEPREFIX"
	if [ ! -f "$WINEPREFIX/system.reg" ]; then
		wineboot -i >/dev/null 2>&1 </dev/null || true
		wineserver -w
	fi
	(wineserver -p >/dev/null 2>&1 </dev/null &)
	# Start Wine's own services now, detached from any output: started later by the
	# first test program, they would inherit its pipes and keep its reader waiting.
	wine wineboot >/dev/null 2>&1 </dev/null || true
	nvn_wine_no_service_pipe
}
# A console start of the agent waits 10 s in StartServiceCtrlDispatcherW while the control
# pipe of the service numbered here is in use (Wine opens that pipe and retries; Windows
# fails at once for a console process). Wine's service manager moves the number on each
# service it starts, so callers set it again after anything that may have started one.
NVN_UNUSED_SERVICE_NUMBER=9999
nvn_wine_no_service_pipe() {
	wine reg add 'HKLM\System\CurrentControlSet\Control\ServiceCurrent' /ve /t REG_DWORD \
		/d $NVN_UNUSED_SERVICE_NUMBER /f >/dev/null 2>&1 </dev/null || true
}
nvn_wine_down() {
	wineserver -k >/dev/null 2>&1 || true
}
