"""What the build ships: the exe and the setup DLL without debug information, each naming
the debug file the build keeps beside it, from which a debugger still reads symbols and
lines; the exe's sections on page boundaries of the file; and the installer package
carrying that stripped exe."""
import struct
import subprocess
import zlib

import pytest

from conftest import BIN, EXE
from test_msi import packages

OBJDUMP = "x86_64-w64-mingw32-objdump"
OBJCOPY = "x86_64-w64-mingw32-objcopy"


def sections(path):
    out = subprocess.run([OBJDUMP, "-h", str(path)], capture_output=True, text=True, timeout=60,
                         check=True).stdout
    return [line.split()[1] for line in out.splitlines() if line.strip()[:1].isdigit()]


def debuglink(path, tmp_path):
    """The file name and CRC in the .gnu_debuglink section."""
    out = tmp_path / "debuglink"
    subprocess.run([OBJCOPY, "--dump-section", ".gnu_debuglink=%s" % out, str(path), str(tmp_path / "copy")],
                   capture_output=True, timeout=60, check=True)
    data = out.read_bytes()
    name = data.split(b"\0", 1)[0].decode()
    crc_at = (len(name) + 1 + 3) // 4 * 4
    return name, int.from_bytes(data[crc_at:crc_at + 4], "little")


@pytest.mark.parametrize("name", [EXE.name, "norvane_setup.dll"])
def test_shipped_file_is_stripped_and_names_its_debug_file(name, tmp_path):
    path = BIN / name
    found = sections(path)
    assert not [s for s in found if s.startswith(".debug")], found
    debug = path.with_suffix(".debug")
    assert debuglink(path, tmp_path) == (debug.name, zlib.crc32(debug.read_bytes()))
    assert ".debug_info" in sections(debug)


def test_debugger_reads_lines_of_the_stripped_exe():
    out = subprocess.run(["gdb", "-nx", "-batch", "-ex", "info line main", str(EXE)], capture_output=True,
                         text=True, timeout=120, stdin=subprocess.DEVNULL).stdout
    assert "main.cpp" in out and "starts at address" in out, out


def test_exe_sections_start_on_pages_of_the_file():
    """A loader maps such sections from the file (Wine reads the others into private memory,
    the whole code of the exe for each process)."""
    data = EXE.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    assert struct.unpack_from("<I", data, pe + 24 + 36)[0] == 4096  # FileAlignment
    table = pe + 24 + optional_size
    for i in range(count):
        name, raw_size, raw_offset = struct.unpack_from("<8s8xII", data, table + 40 * i)
        assert raw_size == 0 or raw_offset % 4096 == 0, (name, raw_offset)


def test_package_carries_the_stripped_exe(tmp_path):
    subprocess.run(["msiextract", "-C", str(tmp_path), str(packages())], capture_output=True, timeout=120,
                   check=True)
    shipped = [p for p in tmp_path.rglob(EXE.name)]
    assert len(shipped) == 1 and shipped[0].read_bytes() == EXE.read_bytes()
