"""The installer package under Wine's msiexec: a silent install with properties, the
service it starts, an upgrade that keeps an edited configuration, the uninstall, and the
rollback of an install whose service cannot start."""
import pathlib
import re
import subprocess

import pytest

from conftest import ROOT, ask, free_port, listening, reg_query, wait_for, wine_env, winpath

# Its tests start services: the console start of later agents is set free again after each.
STARTS_SERVICES = True

BUILD = ROOT / "build" / "windows"
SERVICE = "Norvane Agent"
SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + SERVICE
EVENT_SOURCE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\" + SERVICE
UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def packages():
    found = sorted(BUILD.glob("norvane-agent-*-x64.msi"))
    if not found:
        pytest.fail("the build made no installer package")
    return found[-1]


def install_dir():
    return pathlib.Path(wine_env()["WINEPREFIX"]) / "drive_c" / "Program Files" / SERVICE


def msiexec(*args, log=None):
    command = ["wine", "msiexec", *args, "/qn"]
    if log is not None:
        command += ["/l*v", winpath(log)]
    proc = subprocess.run(command, capture_output=True, timeout=180, env=wine_env(),
                          stdin=subprocess.DEVNULL)
    return proc.returncode


def installed_products():
    """(product code, version) of each installed product of ours, from the uninstall key."""
    rc, text = reg_query(UNINSTALL_KEY, "/s")
    found = []
    for block in re.split(r"\r?\n(?=HKEY_)", text):
        if re.search(r"DisplayName\s+REG_SZ\s+%s\s*$" % re.escape(SERVICE), block, re.M):
            code = re.search(r"\\(\{[0-9A-F-]+\})", block, re.I).group(1)
            found.append((code, re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", block).group(1)))
    return found


def installed_versions():
    return [version for code, version in installed_products()]


def newer_package(tmp_path):
    """The same build packaged with a higher version, as a release after this one."""
    version = re.search(r"norvane-agent-(\d+)\.(\d+)\.(\d+)-x64", packages().name).groups()
    newer = "%s.%s.%d" % (version[0], version[1], int(version[2]) + 1)
    out = tmp_path / ("norvane-agent-%s-x64.msi" % newer)
    subprocess.run([str(ROOT / "packaging" / "msi" / "make-msi.sh"),
                    str(BUILD / "packaging" / "msi" / "msi.defines"), newer, str(out)],
                   check=True, timeout=120, stdin=subprocess.DEVNULL)
    return out, newer


def settings(text):
    return [line for line in text.splitlines() if line and not line.startswith("#")]


@pytest.fixture
def clean_install():
    """Nothing of the package before the test, and nothing after it."""
    def remove_everything():
        for code, version in installed_products():
            msiexec("/x", code)
        # A service of that name left by a run that was cut short would stand in the way.
        for verb in ("stop", "delete"):
            subprocess.run(["wine", "sc", verb, SERVICE], capture_output=True, timeout=60,
                           env=wine_env(), stdin=subprocess.DEVNULL)
        if install_dir().exists():
            for leftover in install_dir().iterdir():
                leftover.unlink()
            install_dir().rmdir()
    remove_everything()
    yield
    remove_everything()


def test_install_upgrade_uninstall(tmp_path, clean_install):
    port, active_port = free_port(), free_port()
    log_file = tmp_path / "agent.log"
    assert msiexec("/i", winpath(packages()), "SERVER=127.0.0.1", "SERVERACTIVE=127.0.0.1:%d" % active_port,
                   "HOSTNAME=web01", "LISTENPORT=%d" % port, "LOGFILE=" + winpath(log_file),
                   log=tmp_path / "install.log") == 0
    config = install_dir() / "norvane_agentd.conf"
    assert sorted(settings(config.read_text())) == sorted([
        "Server=127.0.0.1", "ServerActive=127.0.0.1:%d" % active_port, "Hostname=web01",
        "ListenPort=%d" % port, "LogFile=" + winpath(log_file)])

    rc, text = reg_query(SERVICE_KEY)
    assert rc == 0 and '-c "C:\\Program Files\\Norvane Agent\\norvane_agentd.conf"' in text
    rc, text = reg_query(EVENT_SOURCE_KEY)
    assert rc == 0 and "C:\\Program Files\\Norvane Agent\\norvane_agentd.exe" in text and "0x7" in text
    assert wait_for(lambda: listening(port), 30), "the installed service does not listen"
    assert ask(port, "agent.hostname") == b"web01"
    assert wait_for(lambda: log_file.exists() and "Starting Norvane Agent" in log_file.read_text(), 30)

    # The administrator edits the configuration; an upgrade keeps the edit and the
    # service comes back with it.
    with config.open("a") as f:
        f.write("UserParameter=msi.edited,echo kept\n")
    newer, version = newer_package(tmp_path)
    assert msiexec("/i", winpath(newer), log=tmp_path / "upgrade.log") == 0
    assert installed_versions() == [version]
    assert "UserParameter=msi.edited,echo kept" in config.read_text()
    assert wait_for(lambda: listening(port), 30), "the upgraded service does not listen"
    assert ask(port, "msi.edited") == b"kept"

    assert msiexec("/x", winpath(newer), log=tmp_path / "uninstall.log") == 0
    assert wait_for(lambda: not listening(port), 30), "the service still listens after uninstall"
    assert reg_query(SERVICE_KEY)[0] != 0
    assert reg_query(EVENT_SOURCE_KEY)[0] != 0
    assert installed_versions() == []
    assert not (install_dir() / "norvane_agentd.exe").exists()
    assert "UserParameter=msi.edited,echo kept" in config.read_text(), "the edited configuration went"


def test_defaults_and_a_clean_uninstall(tmp_path, clean_install):
    port = free_port()
    assert msiexec("/i", winpath(packages()), "LISTENPORT=%d" % port, log=tmp_path / "install.log") == 0
    config = install_dir() / "norvane_agentd.conf"
    sample = (install_dir() / "norvane_agentd.conf.sample").read_text()
    assert sample == (ROOT / "conf" / "norvane_agentd.conf").read_text()
    assert settings(config.read_text()) == ["Server=127.0.0.1", "ListenPort=%d" % port]
    assert wait_for(lambda: listening(port), 30)
    assert ask(port, "agent.ping") == b"1"

    assert msiexec("/x", winpath(packages()), log=tmp_path / "uninstall.log") == 0
    assert not install_dir().exists(), list(install_dir().iterdir())
    assert reg_query("HKLM\\SOFTWARE\\Norvane")[0] != 0


@pytest.mark.parametrize("properties", [
    ["LISTENPORT=99999"],                       # a port the agent refuses: the service cannot start
    ["LISTENPORT={port}", "HOSTNAME=web01\nAllowRoot=1"],   # a property that would add a line
], ids=["refused-by-the-agent", "line-break-in-a-property"])
def test_failed_install_leaves_nothing(tmp_path, clean_install, properties):
    properties = [p.format(port=free_port()) for p in properties]
    assert msiexec("/i", winpath(packages()), *properties, log=tmp_path / "install.log") != 0
    assert reg_query(SERVICE_KEY)[0] != 0
    assert reg_query(EVENT_SOURCE_KEY)[0] != 0
    assert reg_query("HKLM\\SOFTWARE\\Norvane")[0] != 0
    assert installed_versions() == []
    assert not install_dir().exists(), list(install_dir().iterdir())
