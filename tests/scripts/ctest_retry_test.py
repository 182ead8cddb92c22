#!/usr/bin/env python3
"""scripts/ctest-retry against a real ctest run of a small project of steady, broken and
flaky tests (a flaky one fails on its first run and passes on its second)."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("ZR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SCRIPT = SOURCE_DIR / "scripts" / "ctest-retry"
CMAKE = os.environ.get("CMAKE", "cmake")

# A test that passes, fails, or fails only on its first run (it leaves a mark the first time).
BODIES = {
    "steady": 'exit 0',
    "broken": 'exit 1',
    "flaky": 'if [ -e "$0.seen" ]; then exit 0; fi; touch "$0.seen"; exit 1',
    "flaky_crash": 'if [ -e "$0.seen" ]; then exit 0; fi; touch "$0.seen"; kill -SEGV $$',
}

CASES = [
    # tests in the project                 exit  listed as flaky
    (["steady", "broken"],                 8,    []),
    (["steady"],                           0,    []),
    (["steady", "flaky"],                  0,    ["flaky"]),
    (["flaky_crash", "broken", "flaky"],   8,    ["flaky", "flaky_crash"]),
]


def make_project(folder, tests):
    lines = ["cmake_minimum_required(VERSION 3.20)", "project(retry NONE)", "enable_testing()"]
    for name in tests:
        script = folder / f"{name}.sh"
        script.write_text(BODIES[name] + "\n")
        lines.append(f'add_test(NAME {name} COMMAND sh "{script}")')
    (folder / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    subprocess.run([CMAKE, "-S", folder, "-B", folder / "build"], check=True,
                   stdout=subprocess.DEVNULL)


def flaky_listed(output):
    """The names under the script's closing list, or None when it says there are none."""
    tail = output[output.rindex("\n\n"):].strip().splitlines()
    if tail == ["No test needed a second run."]:
        return []
    if not tail[0].endswith("passed only on their second run (flaky; mend them):"):
        return None
    return [line.strip() for line in tail[1:]]


class CtestRetry(unittest.TestCase):
    def test_names_every_test_that_passed_only_on_its_second_run(self):
        for tests, exit_code, flaky in CASES:
            with self.subTest(tests=tests), tempfile.TemporaryDirectory() as temp:
                folder = pathlib.Path(temp)
                make_project(folder, tests)
                run = subprocess.run([sys.executable, SCRIPT, "--test-dir", folder / "build",
                                      "-j2"], capture_output=True, text=True)
                self.assertEqual(run.returncode, exit_code, run.stdout + run.stderr)
                self.assertEqual(flaky_listed(run.stdout), flaky, run.stdout)
                # The second run happened: ctest's own summary counts the flaky test as passed.
                broken = [name for name in tests if name == "broken"]
                for name in tests:
                    failed_line = f" - {name} ("
                    self.assertEqual(failed_line in run.stdout, name in broken, run.stdout)

    def test_a_repeat_of_the_callers_own_takes_the_place_of_the_second_run(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = pathlib.Path(temp)
            make_project(folder, ["steady", "flaky"])
            run = subprocess.run([sys.executable, SCRIPT, "--test-dir", folder / "build",
                                  "--repeat", "until-fail:3"], capture_output=True, text=True)
            # The flaky test failed on its first run and was not run again.
            self.assertEqual(run.returncode, 8, run.stdout + run.stderr)
            self.assertIn(" - flaky (", run.stdout)
            self.assertEqual(flaky_listed(run.stdout), [], run.stdout)
            # The steady one ran three times, and passing each time is no flakiness.
            self.assertEqual(run.stdout.count("Test #1: steady ..."), 3, run.stdout)


if __name__ == "__main__":
    unittest.main()
