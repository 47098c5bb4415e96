"""What a new user runs first: the README's example and the demo script."""
import os
import pathlib
import shutil
import subprocess
import sys

import _mirbex
from conftest import ROOT


def run(args, cwd, env=None):
    return subprocess.run([sys.executable, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def readme_example():
    text = (ROOT / "README.md").read_text()
    start = text.index("```python\n") + len("```python\n")
    return text[start:text.index("```", start)]


def test_readme_example_runs_and_prints_the_same_every_time():
    first, second = (run(["-c", readme_example()], ROOT) for _ in range(2))
    assert first.returncode == 0, first.stderr
    assert first.stdout == second.stdout and first.stdout.count("\n") == 2


def test_demo_finds_the_built_module_or_says_how_to_build_it(tmp_path):
    # A copy of the repository's layout: examples/demo.py beside build/python.
    (tmp_path / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "demo.py", tmp_path / "examples")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}

    missing = run(["examples/demo.py", "1"], tmp_path, env)
    assert missing.returncode == 1
    assert missing.stderr == "_mirbex is not built: run `make build` (or `make demo`) first\n"

    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "python").symlink_to(pathlib.Path(_mirbex.__file__).parent)
    built = run(["examples/demo.py", "1"], tmp_path, env)
    assert built.returncode == 0, built.stderr
    assert built.stdout.splitlines()[-1].startswith("match after 1 deals: NS ")
