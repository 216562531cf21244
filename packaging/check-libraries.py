#!/usr/bin/env python3
"""Checks that an unpacked package loads with its Depends alone.

check-libraries.py <source root> <unpacked root> <Depends field>

Every ELF file of the package and every library in packaging/opened-by-name.txt must resolve
(ldd: nothing "not found"), and each library they load from the system must belong to a package
that the Depends name, directly or through their own dependencies (as installed here). Each source
that opens a library by name must be listed. Prints what it checked; exits 1 on any failure.
"""
import os
import re
import subprocess
import sys

root, unpacked, depends_field = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
failures = []


def fail(text):
    failures.append(text)
    print("package: FAIL: " + text, file=sys.stderr)


def names(field):
    """The package names of a Depends-like field, every alternative, without versions."""
    out = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = re.sub(r"[\s(:].*$", "", alternative.strip())
            if name:
                out.add(name)
    return out


# Installed packages: their dependencies and what they provide, from dpkg's database.
depends_of, provided_by = {}, {}
with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as status:
    for stanza in status.read().split("\n\n"):
        fields = {}
        for match in re.finditer(r"^([A-Za-z-]+): (.*(?:\n .*)*)", stanza, re.M):
            fields[match.group(1)] = match.group(2)
        if "install ok installed" not in fields.get("Status", ""):
            continue
        name = fields.get("Package")
        depends_of[name] = names(fields.get("Depends", "") + "," + fields.get("Pre-Depends", ""))
        for virtual in names(fields.get("Provides", "")):
            provided_by.setdefault(virtual, set()).add(name)

# Essential packages are on every system, and so is what they need.
essential = set()
with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as status:
    for stanza in status.read().split("\n\n"):
        if re.search(r"^Essential: yes", stanza, re.M) and "install ok installed" in stanza:
            essential.add(re.search(r"^Package: (.*)", stanza, re.M).group(1))

closure, todo = set(), list(names(depends_field)) + sorted(essential)
while todo:
    name = todo.pop()
    if name in closure:
        continue
    closure.add(name)
    todo.extend(provided_by.get(name, ()))
    todo.extend(depends_of.get(name, ()))

# Which package owns a shared library, from dpkg's file lists: by the real folder (/lib and /usr/lib
# are one on merged-/usr) and the file's own name, since a development package's link name
# points at the same file.
owner, real_folders = {}, {}
info = "/var/lib/dpkg/info"
for entry in os.listdir(info):
    if entry.endswith(".list"):
        package = entry[: -len(".list")].split(":")[0]
        with open(os.path.join(info, entry), encoding="utf-8", errors="replace") as files:
            for path in files:
                path = path.rstrip("\n")
                if ".so" not in path:
                    continue
                folder, name = os.path.split(path)
                if folder not in real_folders:
                    real_folders[folder] = os.path.realpath(folder)
                real = os.path.join(real_folders[folder], name)
                if not os.path.islink(real):
                    owner[real] = package


def check_loads(path, what):
    result = subprocess.run(["ldd", path], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{what}: ldd failed: {result.stderr.strip()}")
        return
    for line in result.stdout.splitlines():
        if "not found" in line:
            fail(f"{what}: {line.strip()}")
            continue
        match = re.search(r"=> (/\S+)", line)
        if not match:
            continue
        resolved = os.path.realpath(match.group(1))
        if resolved.startswith(unpacked + "/"):
            continue
        package = owner.get(resolved)
        if package is None:
            fail(f"{what}: {resolved} belongs to no installed package")
        elif package not in closure:
            fail(f"{what}: {resolved} comes from {package}, which the package's Depends do not bring")


elf_files = []
for folder, _, files in os.walk(unpacked):
    for name in files:
        path = os.path.join(folder, name)
        if not os.path.islink(path):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    elf_files.append(path)
for path in sorted(elf_files):
    check_loads(path, os.path.relpath(path, unpacked))
print(f"package: checked that the {len(elf_files)} ELF files load with the Depends alone")

listed_sources = set()
with open(os.path.join(root, "packaging/opened-by-name.txt"), encoding="utf-8") as listed:
    for line in listed:
        if not line.strip() or line.startswith("#"):
            continue
        library, source = line.split()
        listed_sources.add(source)
        if library.startswith("lib/vantiro/"):
            path = os.path.join(unpacked, "usr", library)
            if not os.path.isfile(path):
                fail(f"{library}, opened by {source}, is not in the package")
                continue
            print(f"package: {library} (opened by name) is the package's own")
            continue
        found = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
        match = re.search(r"^\s*" + re.escape(library) + r" \(libc6,x86-64[^)]*\) => (\S+)", found, re.M) or \
            re.search(r"^\s*" + re.escape(library) + r" .* => (\S+)", found, re.M)
        if not match:
            fail(f"{library}, opened by {source}, is not installed here")
            continue
        package = owner.get(os.path.realpath(match.group(1)))
        if package not in closure:
            fail(f"{library}, opened by {source}, comes from {package}, which the Depends do not bring")
        else:
            print(f"package: {library} (opened by name) comes from {package}, in the Depends")
        check_loads(match.group(1), library)

# Each source that opens a library by name is listed.
opener = re.compile(r"\bdlopen\(|\bQLibrary\s+\w+\(|\bQLibrary\(|\bQPluginLoader\s+\w+\(|new QPluginLoader\(")
for top in ("Vantiro", "platform", "speech_recognition", "VTViewerUI", "VTViewerCore", "VTDocs", "hotkeys",
            "cursor_overlay", "account", "actions", "actions_core", "actions_ui", "system_actions", "outside"):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            if not name.endswith((".cpp", ".h", ".c")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                if opener.search(source.read()):
                    relative = os.path.relpath(path, root)
                    if relative not in listed_sources:
                        fail(f"{relative} opens a library by name and is not in packaging/opened-by-name.txt")

sys.exit(1 if failures else 0)
