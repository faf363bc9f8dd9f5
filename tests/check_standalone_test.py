#!/usr/bin/python3
# scripts/check-standalone over small trees of its own, laid out by the tree's real cmake/Kavelo.cmake:
# files that each compile on their own pass; a file that compiles only inside its unity batch (it
# leans on an include or a using of the file before it) fails naming that file, though the unity
# build of the same tree succeeds; a file fixed since the last run passes on the next; a header that
# does not compile on its own fails; after a passing run, a fault that leaves the preprocessed text
# as it was (an #error, a guard that only a neighbour's #define satisfies) still fails, with the
# passing tree's keys recorded with the sources and no stamp of its own; the very tree recorded
# passes on a fresh build folder without a parse.
# check_standalone_test.py <scripts/check-standalone> <cmake/Kavelo.cmake>
import os
import shutil
import subprocess
import sys
import tempfile

CHECK, KAVELO = sys.argv[1], sys.argv[2]
TOP = '''cmake_minimum_required(VERSION 3.25)
project(Planted CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
option(KV_UNITY "" ON)
set(KV_UNITY_BATCH 8)
set(KV_SOURCE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src)
include(%s)
find_package(Threads REQUIRED)
kv_add_subdirectories(src/*/*)
''' % KAVELO
TREE = {
    'src/Base/Text/CMakeLists.txt': 'kv_package()\n',
    'src/Base/Text/Names.h': '#pragma once\n#include <string>\nnamespace names {\nstd::string First();\n}\n',
    'src/Base/Text/A.cpp': '#include "Base/Text/Names.h"\nstd::string names::First()\n{\n    return "a";\n}\n',
    'src/Base/Text/B.cpp': '#include "Base/Text/Names.h"\nstd::string Second()\n{\n    return names::First();\n}\n',
}

CASES = [
    # name, files written over the tree, exit status, texts the output must hold
    ('files that compile on their own', {}, 0, []),
    ('a file without the include the file before it has',
     {'src/Base/Text/B.cpp': 'std::string Second()\n{\n    return names::First();\n}\n'}, 1,
     ['src/Base/Text/B.cpp does not compile on its own', '1 files do not compile on their own']),
    ('a file leaning on the using of the file before it',
     {'src/Base/Text/A.cpp': '#include "Base/Text/Names.h"\nusing namespace names;\n'
                             'std::string names::First()\n{\n    return "a";\n}\n',
      'src/Base/Text/B.cpp': '#include "Base/Text/Names.h"\nstd::string Second()\n{\n    return First();\n}\n'}, 1,
     ['src/Base/Text/B.cpp does not compile on its own']),
    ('a header leaning on the include of the file that includes it',
     {'src/Base/Text/Names.h': '#pragma once\nnamespace names {\nstd::string First();\n}\n',
      'src/Base/Text/A.cpp': '#include <string>\n#include "Base/Text/Names.h"\n'
                             'std::string names::First()\n{\n    return "a";\n}\n',
      'src/Base/Text/B.cpp': '#include <string>\n#include "Base/Text/Names.h"\n'
                             'std::string Second()\n{\n    return names::First();\n}\n'}, 1,
     ['src/Base/Text/Names.h does not compile on its own', '1 files do not compile on their own']),
]

# Planted after a passing run: name, files written over the tree, whether the unity build passes,
# texts the output must hold.
PLANTED = [
    ('an #error appended to a file', {'src/Base/Text/A.cpp': TREE['src/Base/Text/A.cpp'] + '#error planted\n'},
     False, ['src/Base/Text/A.cpp does not compile on its own', 'planted']),
    ('a guard that only the file before it satisfies',
     {'src/Base/Text/A.cpp': TREE['src/Base/Text/A.cpp'] + '#define TEXT_NAMES_READY\n',
      'src/Base/Text/B.cpp': '#ifndef TEXT_NAMES_READY\n#error the names come first\n#endif\n' +
                             TREE['src/Base/Text/B.cpp']},
     True, ['src/Base/Text/B.cpp does not compile on its own', 'the names come first']),
]


def check(root, *options):
    # Stamps of the test's own: a stamp of another run must not decide.
    env = dict(os.environ, KV_STANDALONE_CACHE=os.path.join(root, 'stamps'))
    return subprocess.run([CHECK, *options, root], capture_output=True, text=True, env=env)


def unity_build(root):
    unity = os.path.join(root, 'build', 'unity')
    return subprocess.run('cmake -S %s -B %s -G Ninja >/dev/null && cmake --build %s' % (root, unity, unity),
                          shell=True, capture_output=True, text=True)


def write(root, files):
    for path, content in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
            f.write(content)


failed = 0
for name, files, status, texts in CASES:
    with tempfile.TemporaryDirectory() as root:
        write(root, dict(TREE, **{'CMakeLists.txt': TOP}, **files))
        # The planted tree builds as its unity batch: only the check can tell.
        build = unity_build(root)
        if build.returncode != 0:
            print('FAILED: %s: the unity build fails:\n%s' % (name, build.stdout + build.stderr))
            failed = 1
            continue
        run = check(root)
        if run.returncode != status or any(text not in run.stdout for text in texts):
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout + run.stderr))
            failed = 1
        if status:
            # Mended, the file is parsed again on the next run and passes.
            write(root, TREE)
            run = check(root)
            if run.returncode != 0:
                print('FAILED: %s once mended: exit %d, output:\n%s' % (name, run.returncode, run.stdout))
                failed = 1
for name, files, builds, texts in PLANTED:
    with tempfile.TemporaryDirectory() as root:
        write(root, dict(TREE, **{'CMakeLists.txt': TOP}))
        # The passing tree's keys recorded with its sources, and a machine that has only those.
        run = check(root, '--record')
        recorded = os.path.join(root, 'scripts', 'standalone-stamps')
        if run.returncode != 0 or not os.path.exists(recorded) or not open(recorded).read().split():
            print('FAILED: %s: the tree before it fails or is not recorded: exit %d, output:\n%s' %
                  (name, run.returncode, run.stdout + run.stderr))
            failed = 1
            continue
        shutil.rmtree(os.path.join(root, 'stamps'))
        shutil.rmtree(os.path.join(root, 'build', 'standalone'))
        run = check(root)
        if run.returncode != 0 or 'recorded as passing' not in run.stdout:
            print('FAILED: %s: the recorded tree is checked again: exit %d, output:\n%s' %
                  (name, run.returncode, run.stdout + run.stderr))
            failed = 1
        write(root, files)
        if builds and unity_build(root).returncode != 0:
            print('FAILED: %s: the unity build fails' % name)
            failed = 1
        run = check(root)
        if run.returncode != 1 or any(text not in run.stdout for text in texts):
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout + run.stderr))
            failed = 1
sys.exit(failed)
