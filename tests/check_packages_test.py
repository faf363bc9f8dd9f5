#!/usr/bin/python3
# scripts/check-packages over small trees of its own under the tree's real src/LAYERS: a tree whose
# includes run down the layers passes; an include up the layers (or up the rooms of the shell)
# fails naming the file and line, as does a file of no layer and a table whose layer names one that is not below it.
# check_packages_test.py <scripts/check-packages> <src/LAYERS>
import os
import subprocess
import sys
import tempfile

CHECK, LAYERS = sys.argv[1], sys.argv[2]
TREE = {
    'src/base/clock/CMakeLists.txt': 'kv_package()\n',
    'src/base/clock/PlatformClock.h': '#pragma once\n',
    'src/Framework/Kernel/CMakeLists.txt': 'kv_package(DEPS base_clock)\n',
    'src/Framework/Kernel/CTimer.h': '#pragma once\n#include "base/clock/PlatformClock.h"\n',
}

CASES = [
    # name, files written over the tree, exit status, texts the output must hold
    ('includes down the layers', {}, 0, ['0 includes up the layers']),
    ('the base includes the framework',
     {'src/base/clock/PlatformClock.h': '#pragma once\n#include "Framework/Kernel/CTimer.h"\n'}, 1,
     ['src/base/clock/PlatformClock.h:2 (base) includes Framework/Kernel/CTimer.h of the layer framework',
      '1 include up the layers']),
    ('a room of the shell includes one below it',
     {'src/app/Shell/Sounds/CKeyClicks.h': '#pragma once\n',
      'src/app/Shell/Process/CAppDelegate.cpp': '#include "app/Shell/Sounds/CKeyClicks.h"\n'}, 0,
     ['0 includes up the layers']),
    ('a room of the shell includes one above it',
     {'src/app/Shell/Process/CAppDelegate.h': '#pragma once\n',
      'src/app/Shell/Sounds/CProgramTones.cpp': '#include "app/Shell/Process/CAppDelegate.h"\n'}, 1,
     ['src/app/Shell/Sounds/CProgramTones.cpp:1 (shell-sounds) includes app/Shell/Process/CAppDelegate.h '
      'of the layer shell-process']),
    ('the engine room includes a screen',
     {'src/app/Shell/Tabs/CTabBarModel.h': '#pragma once\n',
      'src/app/Shell/Engine/CKavelovumoManager.cpp': '\n#include "app/Shell/Tabs/CTabBarModel.h"\n'}, 1,
     ['src/app/Shell/Engine/CKavelovumoManager.cpp:2 (shell-engine) includes app/Shell/Tabs/CTabBarModel.h']),
    ('a folder of no layer', {'src/Extra/Thing/a.h': '#pragma once\n'}, 1, ['src/Extra/Thing/a.h is in no layer']),
    ('a layer names one above it', {'src/LAYERS': 'base base : framework\nframework Framework : base\n'}, 1,
     ['src/LAYERS:1: base names framework, which is not a layer below it']),
]

failed = 0
for name, files, status, texts in CASES:
    with tempfile.TemporaryDirectory() as root:
        tree = dict(TREE)
        tree['src/LAYERS'] = open(LAYERS).read()
        tree.update(files)
        for path, content in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(content)
        run = subprocess.run([CHECK, root], capture_output=True, text=True)
        if run.returncode != status or any(text not in run.stdout for text in texts):
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout))
            failed = 1
sys.exit(failed)
