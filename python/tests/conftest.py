"""What the module's tests share: the programs beside the module, a run helper,
and the source folder's fixtures."""

import os
import pathlib
import subprocess

import pytest

numpy = pytest.importorskip("numpy")
chromasite = pytest.importorskip("chromasite")

SOURCE_DIR = pathlib.Path(os.environ.get("QS_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
FIXTURES = SOURCE_DIR / "tests" / "fixtures"


def program(name):
    """The path of one of the programs, from the environment ctest sets."""
    path = os.environ.get(name.upper())
    if not path:
        pytest.skip(f"{name.upper()} names no {name} binary")
    return path


def run(name, *args, cwd=None):
    """Runs a program to its end; returns (status, stdout bytes, stderr text)."""
    done = subprocess.run([program(name), *map(str, args)], cwd=cwd, capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def planes_444(width, height, depth, seed):
    """Three random 4:4:4 planes of the depth: uint8 at 8 bits, else uint16."""
    rng = numpy.random.default_rng(seed)
    dtype = numpy.uint8 if depth == 8 else numpy.uint16
    return [rng.integers(0, 1 << depth, size=(height, width), dtype=dtype) for _ in range(3)]


def raw_bytes(planes):
    """Planes back to back as a raw file holds them (16-bit words little-endian)."""
    return b"".join(numpy.ascontiguousarray(p).astype(p.dtype.newbyteorder("<")).tobytes()
                    for p in planes)


def built(function, *args, **kwargs):
    """Calls a module function; skips the test where the library has the
    function declared but not built yet."""
    try:
        return function(*args, **kwargs)
    except chromasite.Error as error:
        if error.status == chromasite.status["ERROR_NOT_BUILT"]:
            pytest.skip(f"the library has no {function.__name__} yet: {error}")
        raise


def smooth_planes(width, height, depth, seed):
    """Three 4:4:4 planes of noise averaged over 4 x 4 blocks: detail the
    probe can place."""
    rng = numpy.random.default_rng(seed)
    dtype = numpy.uint8 if depth == 8 else numpy.uint16
    planes = []
    for _ in range(3):
        noise = rng.integers(0, 1 << depth, size=(height + 3, width + 3)).astype(numpy.float64)
        smooth = sum(noise[i:i + height, j:j + width] for i in range(4) for j in range(4)) / 16
        planes.append(smooth.round().astype(dtype))
    return planes
