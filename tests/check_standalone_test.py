#!/usr/bin/python3
# scripts/check-standalone over small trees of its own, laid out by the tree's real cmake/Kavelo.cmake:
# files that each compile on their own pass; a file that compiles only inside its unity batch (it
# leans on an include or a using of the file before it) fails naming that file, though the unity
# build of the same tree succeeds; a file fixed since the last run passes on the next.
# check_standalone_test.py <scripts/check-standalone> <cmake/Kavelo.cmake>
import os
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
     ['src/Base/Text/B.cpp does not compile on its own', '1 source files do not compile on their own']),
    ('a file leaning on the using of the file before it',
     {'src/Base/Text/A.cpp': '#include "Base/Text/Names.h"\nusing namespace names;\n'
                             'std::string names::First()\n{\n    return "a";\n}\n',
      'src/Base/Text/B.cpp': '#include "Base/Text/Names.h"\nstd::string Second()\n{\n    return First();\n}\n'}, 1,
     ['src/Base/Text/B.cpp does not compile on its own']),
]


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
        unity = os.path.join(root, 'build', 'unity')
        build = subprocess.run('cmake -S %s -B %s -G Ninja >/dev/null && cmake --build %s' % (root, unity, unity),
                               shell=True, capture_output=True, text=True)
        if build.returncode != 0:
            print('FAILED: %s: the unity build fails:\n%s' % (name, build.stdout + build.stderr))
            failed = 1
            continue
        run = subprocess.run([CHECK, root], capture_output=True, text=True)
        if run.returncode != status or any(text not in run.stdout for text in texts):
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout + run.stderr))
            failed = 1
        if status:
            # Mended, the file is parsed again on the next run and passes.
            write(root, TREE)
            run = subprocess.run([CHECK, root], capture_output=True, text=True)
            if run.returncode != 0:
                print('FAILED: %s once mended: exit %d, output:\n%s' % (name, run.returncode, run.stdout))
                failed = 1
sys.exit(failed)
