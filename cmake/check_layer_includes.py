#!/usr/bin/env python3
"""Compiler launcher of the application's folders: runs the compile, then checks what it opened.

    check_layer_includes.py --layer L --layers a,b,c --top <source>/Vantiro -- <compile command>

Each folder's include root holds only itself and the folders below it, so the compiler itself
refuses "session/Name.h" from common/. What a root cannot stop, a relative "../session/Name.h" and
a lower folder's header (listed in a target or not) that includes a higher folder when a higher
folder's source includes it, shows in the compiler's dependency file: every file of a folder that
the compile opened may include only its own folder and those below. Fails the compile naming the
file and the line.
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^">]+)[">]')
# g++: "x.cpp:3:10: fatal error: a/B.h: No such file or directory"; clang: "... 'a/B.h' file not found".
MISSING = re.compile(r"^(.*?):(\d+):\d+: fatal error: '?([^:']+)'?(?:: No such file or directory| file not found)",
                     re.M)


def parse_args(argv):
    opts = {}
    i = 0
    while i < len(argv) and argv[i] != '--':
        opts[argv[i].lstrip('-')] = argv[i + 1]
        i += 2
    return opts, argv[i + 1:]


def depfile_of(command):
    for i, arg in enumerate(command):
        if arg == '-MF' and i + 1 < len(command):
            return command[i + 1]
        if arg.startswith('-MF') and len(arg) > 3:
            return arg[3:]
    return None


def read_depfile(path):
    text = open(path, encoding='utf-8', errors='replace').read().replace('\\\n', ' ')
    # Targets end at the first unescaped colon followed by white space; paths escape spaces.
    body = text.split(': ', 1)[1] if ': ' in text else ''
    names, current, i = [], '', 0
    while i < len(body):
        c = body[i]
        if c == '\\' and i + 1 < len(body) and body[i + 1] in ' #':
            current += body[i + 1]
            i += 2
            continue
        if c.isspace():
            if current:
                names.append(current)
            current = ''
        else:
            current += c
        i += 1
    if current:
        names.append(current)
    return names


def main():
    opts, command = parse_args(sys.argv[1:])
    layers = opts['layers'].split(',')
    rank = {name: i for i, name in enumerate(layers)}
    layer = opts['layer']
    top = os.path.realpath(opts['top'])
    order = ' '.join(layers)

    def folder(path):
        if not path.startswith(top + '/'):
            return None
        first = path[len(top) + 1:].split('/', 1)[0]
        return first if first in rank else None

    def rule(name):
        return (f'{name}/ may include only itself and the folders below it '
                f'(layers, bottom first: {order})')

    done = subprocess.run(command, stderr=subprocess.PIPE)
    sys.stderr.buffer.write(done.stderr)
    if done.returncode != 0:
        # The include root has no higher folder: say why the header is not there.
        for where, line, name in MISSING.findall(done.stderr.decode('utf-8', 'replace')):
            above = name.split('/', 1)[0]
            if above in rank and rank[above] > rank.get(folder(os.path.realpath(where)) or layer, 0):
                own = folder(os.path.realpath(where)) or layer
                print(f'{where}:{line}: note: upward include of {name}: {rule(own)}', file=sys.stderr)
        return done.returncode

    depfile = depfile_of(command)
    if not depfile or not os.path.exists(depfile):
        print(f'check_layer_includes: no dependency file in the compile of {layer}/', file=sys.stderr)
        return 1
    opened = {}
    for name in read_depfile(depfile):
        if name.startswith('/usr/'):
            continue
        real = os.path.realpath(name)
        if folder(real):
            opened[real] = name

    failures = []
    for real in sorted(opened):
        own = folder(real)
        try:
            lines = open(real, encoding='utf-8', errors='replace').read().splitlines()
        except OSError:
            continue
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            quote, name = match.groups()
            candidates = ([os.path.join(os.path.dirname(real), name)] if quote == '"' else []) + \
                [os.path.join(top, name)]
            for candidate in candidates:
                target = os.path.realpath(candidate)
                if target not in opened:
                    continue
                above = folder(target)
                if rank[above] > rank[own]:
                    failures.append(f'{real}:{number}: error: upward include of {above}/: {rule(own)}: '
                                    f'{text.strip()}')
                break
    # A higher folder's file with no include line to show for it (say, a macro include).
    for real in [] if failures else sorted(opened):
        above = folder(real)
        if rank[above] > rank[layer]:
            failures.append(f'{real}: error: opened by a compile of {layer}/, which may include only itself '
                            f'and the folders below it (layers, bottom first: {order})')
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        print('Move the code to the layer that both can see, or pass it in from above.', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
