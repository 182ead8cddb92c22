#!/usr/bin/env python3
"""scripts/module-graph over small source trees with their own compile databases, and over this
tree as the build in ZR_BUILD_DIR compiles it."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("ZR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SCRIPT = SOURCE_DIR / "scripts" / "module-graph"

# A tree: each file of src/ with the modules it includes; the include paths: per module, the
# module folders its one source is compiled with.
CASES = [
    # name          includes                                        include paths            exit  error names
    ("allowed",     {"a/a.cpp": ["b"], "b/b.cpp": [], "c/c.h": ["a", "b"], "c/c.cpp": []},
                    {"a": ["a", "b"], "b": ["b"], "c": ["c", "a", "b"]},                     0,    None),
    ("forbidden",   {"a/a.cpp": ["b"], "b/b.cpp": []},
                    {"a": ["a"], "b": ["b"]},                                                1,    "src/a/a.cpp includes b/"),
    ("cycle",       {"a/a.cpp": ["b"], "b/b.h": ["c"], "b/b.cpp": [], "c/c.cpp": ["a"]},
                    {"a": ["a", "b", "c"], "b": ["a", "b", "c"], "c": ["a", "b", "c"]},      1,    "cycle: a -> b -> c -> a"),
    ("unbuilt",     {"a/a.cpp": ["b"], "b/b.cpp": []},
                    {"b": ["b"]},                                                            1,    "no file of src/a"),
]


def make_tree(root, includes, paths):
    database = []
    for name, used in includes.items():
        file = root / "src" / name
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text("".join(f'#include "{module}/x.h"\n' for module in used))
        module = name.split("/")[0]
        if name.endswith(".cpp") and module in paths:
            flags = " ".join(f"-I{root}/build/modules/{m}" for m in paths[module])
            database.append({"directory": str(root / "build"), "file": str(file),
                             "command": f"c++ {flags} -c {file}"})
    (root / "compile_commands.json").write_text(json.dumps(database))


class ModuleGraph(unittest.TestCase):
    def test_fails_on_a_forbidden_edge_or_a_cycle(self):
        for name, includes, paths, exit_code, error in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as temp:
                root = pathlib.Path(temp)
                make_tree(root, includes, paths)
                run = subprocess.run([sys.executable, SCRIPT, root / "compile_commands.json",
                                      "--source-dir", root], capture_output=True, text=True)
                self.assertEqual(run.returncode, exit_code, run.stdout + run.stderr)
                if error:
                    self.assertIn(error, run.stderr)
                else:
                    self.assertIn("order: b, a, c", run.stdout)

    def test_this_tree_is_acyclic_and_every_edge_is_linked(self):
        database = pathlib.Path(os.environ["ZR_BUILD_DIR"]) / "compile_commands.json"
        run = subprocess.run([sys.executable, SCRIPT, database, "--source-dir", SOURCE_DIR],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("order: ", run.stdout)


if __name__ == "__main__":
    unittest.main()
