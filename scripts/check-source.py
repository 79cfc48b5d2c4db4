#!/usr/bin/python3
"""The source check of the test run: unsafe string functions, raw snprintf outside the
bounded helper, files without their opening comment, Windows calls outside win32/
folders, and per-thread state declared other than through nvncommon/thread_state.h.
Prints file:line: reason for each finding and fails when there is one."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHECKED = ("src", "tests", "bench", "tools", "cmake")
SUFFIXES = (".c", ".cpp", ".h")

# Functions that write without a bound, or read a line without one.
BANNED = {
    "sprintf": "bounded_printf or alloc_printf",
    "vsprintf": "bounded_vprintf or alloc_vprintf",
    "strcpy": "bounded_copy",
    "strcat": "bounded_append or strbuf_append",
    "gets": "fgets",
    "wcscpy": "a copy of known length",
    "wcscat": "a copy of known length",
}

# In the agent's own code the printf family, wide forms included, is called raw in one
# place, the bounded helpers of str.cpp; tests and their helper programs may print as
# they like.
RAW_PRINTF = ("snprintf", "vsnprintf", "_snprintf", "_vsnprintf",
              "swprintf", "vswprintf", "_snwprintf", "_vsnwprintf", "snwprintf", "vsnwprintf",
              "_swprintf", "_vswprintf", "swprintf_s", "vswprintf_s", "_snwprintf_s", "_vsnwprintf_s")
BOUNDED_HELPER = "src/libs/nvncommon/str.cpp"

# Headers of the Windows API (and of the C runtime's Windows-only parts).
WINDOWS_HEADERS = re.compile(r"#\s*include\s*<(windows|winsock2|ws2tcpip|iphlpapi|psapi|pdh|pdhmsg|windns|"
                             r"winternl|winsvc|tlhelp32|shlobj|shellapi|msi|msiquery|bcrypt|process|io|"
                             r"direct|conio|wtsapi32|lm\w*|sddl|aclapi|winevt)\.h>", re.IGNORECASE)
# A call of a CamelCase name: the agent's own functions are snake_case, so in src/ that
# is a Windows API call (CreateProcessW, GetTickCount64, RegSetValueExW...).
CAMEL_CALL = re.compile(r"(?<![\w.>:])([A-Z][a-z0-9]+(?:[A-Z][A-Za-z0-9]*)+)\s*\(")
# C++ and test-framework names of that shape that are no system calls.
NOT_WINDOWS = {"TestWithParam", "ValuesIn", "TempDir", "GetParam"}


# Per-thread state has one facility (its header states the rule): thread_local only
# behind its NVN_THREAD_LOCAL, the slot and the system's per-thread calls only in its
# files and their test.
THREAD_STATE_HEADER = "src/libs/nvncommon/thread_state.h"
THREAD_STATE_FILES = {THREAD_STATE_HEADER, "src/libs/nvncommon/thread_state.cpp",
                      "src/libs/nvncommon/posix/thread_state.cpp", "src/libs/nvncommon/win32/thread_state.cpp",
                      "tests/unit/nvncommon/thread_state_test.cpp"}
RAW_THREAD_LOCAL = re.compile(r"(?<![\w.>:])(thread_local|_Thread_local|__thread)\b|__declspec\s*\(\s*thread\s*\)")
RAW_SLOT = re.compile(r"(?<![\w.>:])(nvn_thread_slot_\w+|pthread_key_create|pthread_[gs]etspecific|"
                      r"(?:Fls|Tls)(?:Alloc|Free|GetValue|SetValue))\s*\(")


def code_only(text):
    """The text with comments, string and character literals blanked, lines kept."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    pattern = r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    return re.sub(pattern, lambda m: blank(m) if not m.group(0).startswith(("\"", "'")) else
                  m.group(0)[0] + " " * (len(m.group(0)) - 2) + m.group(0)[-1], text, flags=re.S)


def in_windows_folder(rel):
    return "win32" in rel.parts


def check(path, findings):
    rel = path.relative_to(ROOT)
    text = path.read_text(encoding="utf-8", errors="replace")

    if not re.match(r"\s*(/\*|//)", text):
        findings.append("%s:1: no opening comment saying what the file holds" % rel)

    code = code_only(text)
    lines = code.split("\n")
    for number, line in enumerate(lines, 1):
        for name, instead in BANNED.items():
            if re.search(r"(?<![\w.>:])%s\s*\(" % name, line):
                findings.append("%s:%d: %s() is banned: use %s" % (rel, number, name, instead))
        if rel.parts[0] == "src" and str(rel) != BOUNDED_HELPER:
            for name in RAW_PRINTF:
                if re.search(r"(?<![\w.>:])%s\s*\(" % name, line):
                    findings.append("%s:%d: raw %s(): use bounded_printf, bounded_printf_fit or bounded_wprintf_fit"
                                    % (rel, number, name))
        if str(rel) != THREAD_STATE_HEADER and RAW_THREAD_LOCAL.search(line):
            findings.append("%s:%d: raw thread_local: declare it with NVN_THREAD_LOCAL, or as an "
                            "nvn_thread_owned when it must be released at thread end" % (rel, number))
        match = RAW_SLOT.search(line)
        if str(rel) not in THREAD_STATE_FILES and match:
            findings.append("%s:%d: %s() outside the per-thread facility: use nvn_thread_owned"
                            % (rel, number, match.group(1)))
        if rel.parts[0] == "src" and not in_windows_folder(rel):
            raw = text.split("\n")[number - 1]
            if WINDOWS_HEADERS.search(raw):
                findings.append("%s:%d: Windows header outside a win32/ folder" % (rel, number))
            for match in CAMEL_CALL.finditer(line):
                if match.group(1) not in NOT_WINDOWS:
                    findings.append("%s:%d: Windows call %s() outside a win32/ folder" % (rel, number, match.group(1)))


def main():
    findings = []
    for top in CHECKED:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                check(path, findings)
    for finding in findings:
        print(finding)
    sys.stdout.flush()
    if findings:
        print("source check: %d finding(s)" % len(findings), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
