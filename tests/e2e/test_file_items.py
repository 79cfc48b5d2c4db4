"""The vfs.file.* items asked as passive checks of the agent under Wine, on real files."""
import hashlib
import subprocess

from conftest import ask, winpath


def test_file_items_answer(start_agent, tmp_path):
    data = b"first line\r\nno error here  \r\n" + bytes(range(256)) * 40
    (tmp_path / "data.bin").write_bytes(data)
    (tmp_path / "wide.txt").write_bytes("h\u00e9llo\r\nw\u00f6rld\r\n".encode("utf-16-le"))
    cksum = subprocess.run(["cksum", str(tmp_path / "data.bin")], capture_output=True,
                           check=True).stdout.split()[0]
    (tmp_path / "big.txt").write_bytes(b"x" * 65537)
    data_path = winpath(tmp_path / "data.bin")
    wide_path = winpath(tmp_path / "wide.txt")

    agent = start_agent(["Server=127.0.0.1"])
    cases = [
        ("vfs.file.size[%s]" % data_path, str(len(data)).encode()),
        ("vfs.file.exists[%s]" % data_path, b"1"),
        ("vfs.file.exists[%s]" % winpath(tmp_path), b"0"),
        ("vfs.file.exists[%s]" % winpath(tmp_path / "missing"), b"0"),
        ("vfs.file.size[%s]" % winpath(tmp_path / "missing"), b"NVN_NOTSUPPORTED"),
        ("vfs.file.md5sum[%s]" % data_path, hashlib.md5(data).hexdigest().encode()),
        ("vfs.file.cksum[%s]" % data_path, cksum),
        ("vfs.file.regexp[%s,err]" % data_path, b"no error here"),
        ("vfs.file.regmatch[%s,^zzz]" % data_path, b"0"),
        ("vfs.file.contents[%s,UTF-16]" % wide_path, "h\u00e9llo\r\nw\u00f6rld".encode()),
        ("vfs.file.regexp[%s,^w,utf-16]" % wide_path, "w\u00f6rld".encode()),
        ("vfs.file.contents[%s]" % winpath(tmp_path / "big.txt"), b"NVN_NOTSUPPORTED"),
    ]
    for key, expected in cases:
        assert ask(agent.port, key) == expected, key
