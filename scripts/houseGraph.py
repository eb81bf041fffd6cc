#!/usr/bin/env python3
"""Draws the source tree's dependency graph from its includes and, with a
build folder, its calls, and reports what runs against the floors.

  houseGraph.py [--build BUILD] [--root ROOT] [--list] [--check]

A node is a module: a source and its header of the same name (a public/
header joins the module of the same-named source that implements it). An
arrow A -> B means that A includes B or that an object file of A refers to a
symbol that an object file of B defines (nm over the objects of BUILD, whose
compile_commands.json maps objects to sources). Tests are left out.

Each module sits on the floor of its folder (the floors are those of
scripts/includeLayers.txt, lowest first); an arrow to a higher floor is
upward. The report gives the upward folder arrows with one example each,
the arrows between the folders of one floor, and the circles (strongly
connected modules) that cross a folder. With
--list, every module arrow behind them is printed. With --check the exit
status is 1 when an arrow runs upward or a circle crosses a folder, else 0.
"""

import argparse
import collections
import json
import os
import re
import shlex
import subprocess
import sys

# Folders and the floors they sit on, lowest first; main/ holds the core and,
# above the role, the user-interface managers. The floor of hostops/ and
# renderers/ runs one way inside, so it counts as three here: the render-ops
# front, the shim, the Vulkan renderer.
UI_MANAGERS = re.compile(r'^main/(qelConsoleMgr|qelControlMgr|qelFrame|qelGrab|'
                         r'qelKeyBindingMgr|qelRemoteMgr|qelScreenShotMgr|'
                         r'qelUIManagers)\b')
# The process entry fills the core's tables and installs every hook: it sits
# on top.
PROGRAM = re.compile(r'^role/replay/qelSandbox/(qelCoreTables|qelRoleMain|qelSandboxMain)$')
FLOORS = [
    ['base'],
    ['public'],
    ['main'],
    ['lib'],
    ['renderers'],
    ['hostops'],
    ['renderers/vulkan'],
    ['swb'],
    ['input', 'backends'],
    ['role/common'],
    ['role'],
    ['main(ui)'],
    ['program', 'apps', 'tools'],
]
# Declared below and defined by the program: the base library's panic
# handler (base/panic.h), which the renderer exports.
PROGRAM_PROVIDED = {'Panic'}
FLOOR = {f: i for i, fs in enumerate(FLOORS) for f in fs}
SOURCES = ('.h', '.cpp')
SKIP = ('tests/', 'build', '.git')


def folder_of(path):
    """The folder whose rules a module follows."""
    if UI_MANAGERS.match(path):
        return 'main(ui)'
    if PROGRAM.match(path):
        return 'program'
    if path.startswith('role/common/'):
        return 'role/common'
    if path.startswith('renderers/vulkan/'):
        return 'renderers/vulkan'
    return path.split('/', 1)[0]


def sources(root):
    out = []
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        rel = '' if rel == '.' else rel + '/'
        dirs[:] = [d for d in dirs if not (rel + d).startswith(SKIP)]
        for f in files:
            if f.endswith(SOURCES):
                out.append(rel + f)
    return sorted(out)


def module_map(files):
    """Maps each file to its module name (path without extension)."""
    stems = collections.defaultdict(list)
    for f in files:
        if not f.startswith('public/') and f.endswith('.cpp'):
            stems[os.path.basename(f)[:-4]].append(f[:-4])
    mod = {}
    for f in files:
        stem = os.path.splitext(f)[0]
        if f.startswith('public/'):
            impl = stems.get(os.path.basename(stem), [])
            if len(impl) == 1:
                stem = impl[0]
        mod[f] = stem
    return mod


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+/[^"]+)"')


def include_arrows(root, files, mod):
    known = set(files)
    arrows = collections.defaultdict(set)
    for f in files:
        with open(os.path.join(root, f), errors='replace') as fh:
            for line in fh:
                m = INCLUDE.match(line)
                if m and m.group(1) in known:
                    arrows[mod[f]].add(mod[m.group(1)])
    return arrows


def call_arrows(root, build, mod):
    db = json.load(open(os.path.join(build, 'compile_commands.json')))
    objs = collections.defaultdict(set)
    for e in db:
        src = os.path.relpath(e['file'], root)
        if src not in mod:
            continue
        words = shlex.split(e['command'])
        if '-o' in words:
            objs[mod[src]].add(os.path.join(e['directory'], words[words.index('-o') + 1]))
    defined = collections.defaultdict(set)
    used = collections.defaultdict(set)
    for m, paths in objs.items():
        present = [p for p in paths if os.path.exists(p)]
        if not present:
            continue
        out = subprocess.run(['nm', '-P'] + present, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) < 2 or parts[0].endswith(':'):
                continue
            sym, kind = parts[0], parts[1]
            if kind == 'U':
                if sym not in PROGRAM_PROVIDED:
                    used[m].add(sym)
            elif kind in 'TDBR':
                defined[sym].add(m)
    arrows = collections.defaultdict(set)
    for m, syms in used.items():
        for s in syms:
            for d in defined.get(s, ()):
                if d != m:
                    arrows[m].add(d)
    return arrows


def circles(nodes, arrows):
    """Strongly connected components (iterative Tarjan)."""
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(arrows.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(arrows.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                out.append(sorted(comp))
    return out


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument('--root', default=os.path.dirname(here))
    ap.add_argument('--build')
    ap.add_argument('--list', action='store_true')
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    files = sources(root)
    mod = module_map(files)
    arrows = include_arrows(root, files, mod)
    kinds = {(x, y): 'include' for x, ys in arrows.items() for y in ys}
    if a.build:
        for x, ys in call_arrows(root, os.path.abspath(a.build), mod).items():
            for y in ys:
                arrows[x].add(y)
                kinds.setdefault((x, y), 'call')
    nodes = sorted(set(mod.values()))
    up = collections.defaultdict(list)
    beside = collections.defaultdict(list)
    for x in nodes:
        for y in sorted(arrows.get(x, ())):
            fx, fy = folder_of(x), folder_of(y)
            if fx in FLOOR and fy in FLOOR and FLOOR[fy] > FLOOR[fx]:
                up[(fx, fy)].append((x, y, kinds[(x, y)]))
            elif fx != fy and fx in FLOOR and fy in FLOOR and FLOOR[fy] == FLOOR[fx]:
                beside[(fx, fy)].append((x, y, kinds[(x, y)]))
    print('upward folder arrows: %d' % len(up))
    for (fx, fy), items in sorted(up.items()):
        x, y, k = items[0]
        print('  %s -> %s: %d module arrows (%s %s %s)' % (fx, fy, len(items), x, k, y))
        if a.list:
            for x, y, k in items[1:]:
                print('      %s %s %s' % (x, k, y))
    print('folder arrows within a floor: %d' % len(beside))
    for (fx, fy), items in sorted(beside.items()):
        x, y, k = items[0]
        print('  %s -> %s: %d module arrows (%s %s %s)' % (fx, fy, len(items), x, k, y))
        if a.list:
            for x, y, k in items[1:]:
                print('      %s %s %s' % (x, k, y))
    crossing = []
    for c in circles(nodes, arrows):
        folders = sorted({folder_of(m) for m in c})
        if len(folders) > 1:
            crossing.append((len(c), folders, c))
    crossing.sort(reverse=True)
    print('circles crossing a folder: %d' % len(crossing))
    for n, folders, c in crossing:
        print('  %d modules across %d folders: %s' % (n, len(folders), ' '.join(folders)))
        if a.list:
            print('      ' + ' '.join(c))
    return 1 if a.check and (up or crossing) else 0


if __name__ == '__main__':
    sys.exit(main())
