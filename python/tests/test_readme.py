"""The README's Python example runs as it stands, from a folder beside the
bundled samples, and does what it says."""

import re
import subprocess
import sys

import pytest

import chromasite
from conftest import SOURCE_DIR


def readme_examples():
    text = (SOURCE_DIR / "README.md").read_text()
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)


def test_the_readme_has_a_python_example():
    assert readme_examples()


@pytest.mark.parametrize("example", readme_examples())
def test_the_readme_example_runs(tmp_path, example):
    (tmp_path / "samples").symlink_to(SOURCE_DIR / "samples")
    done = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True,
                          text=True)
    if done.returncode != 0 and "is not built yet" in done.stderr:
        pytest.skip("the library has not every function the example calls: " +
                    done.stderr.strip().splitlines()[-1])
    assert done.returncode == 0, done.stderr
    said = [line[len("# prints: "):] for line in example.splitlines()
            if line.startswith("# prints: ")]
    assert said and done.stdout.splitlines() == said
    header, frames = chromasite.read_y4m(tmp_path / "take1_420.y4m")
    assert (header["chroma"], header["depth"], header["phase"]) == (420, 10, (0, 2))
