#!/usr/bin/env python3
"""The Python module's overhead: chromasite.downsample on 1080p 4:4:4 planes,
into fresh planes and into planes given (out=), against the same
cs_downsample call made from C's side (through ctypes, into planes allocated
once, and into fresh ones each call, as the module's are), each the median
of many calls.

    bench/python_overhead.py [--build build/default] [--calls 200] [--threads 1]

Run it with a python3 that has numpy (Debian's /usr/bin/python3)."""

import argparse
import ctypes
import pathlib
import statistics
import sys
import time

import numpy


class Image(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("width", ctypes.c_uint), ("height", ctypes.c_uint),
                ("depth", ctypes.c_uint), ("chroma", ctypes.c_int), ("sample_type", ctypes.c_int),
                ("chroma_rounds_up", ctypes.c_int), ("data", ctypes.c_void_p * 4),
                ("stride", ctypes.c_ssize_t * 4)]


class SubsampleParams(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("chroma", ctypes.c_int), ("phase_x", ctypes.c_int),
                ("phase_y", ctypes.c_int), ("fields", ctypes.c_int),
                ("field_phase_top", ctypes.c_int), ("field_phase_bottom", ctypes.c_int),
                ("range_clip", ctypes.c_int), ("threads", ctypes.c_uint)]


def image(lib, planes, depth, chroma, size):
    img = Image()
    lib.cs_image_default(ctypes.byref(img))
    img.width, img.height = size
    img.depth, img.chroma = depth, chroma
    for i, p in enumerate(planes):
        img.data[i] = p.ctypes.data if p is not None else None
        img.stride[i] = p.strides[0] if p is not None else 0
    return img


def median_seconds(call, calls):
    call()   # the first call's fresh pages and cold caches left out
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    sys.path.insert(0, str(build / "python"))
    import chromasite

    lib = ctypes.CDLL(str(build / "chromasite" / "libchromasite.so.1"))
    lib.cs_last_error.restype = ctypes.c_char_p
    width, height = 1920, 1080
    print(f"1920 x 1080 4:4:4 to 4:2:0, -phase 0 2, {args.threads} thread(s), "
          f"median of {args.calls} calls")
    print("depth  C ms   python out= ms  overhead  C fresh ms  python fresh ms  overhead")
    rng = numpy.random.default_rng(1)
    for depth in (8, 10):
        dtype = numpy.uint8 if depth == 8 else numpy.uint16
        planes = [rng.integers(0, 1 << depth, size=(height, width), dtype=dtype) for _ in range(3)]
        u = numpy.empty((height // 2, width // 2), dtype)
        v = numpy.empty_like(u)
        src = image(lib, planes, depth, 444, (width, height))
        dst = image(lib, [None, u, v], depth, 420, (width, height))
        params = SubsampleParams()
        lib.cs_subsample_params_default(ctypes.byref(params))
        params.phase_x, params.phase_y, params.threads = 0, 2, args.threads

        def from_c():
            if lib.cs_downsample(ctypes.byref(src), ctypes.byref(dst), ctypes.byref(params)) != 0:
                raise SystemExit(lib.cs_last_error().decode())

        given = (numpy.empty_like(u), numpy.empty_like(v))

        def from_c_fresh():
            fresh = (numpy.empty_like(u), numpy.empty_like(v))
            into = image(lib, [None, *fresh], depth, 420, (width, height))
            if lib.cs_downsample(ctypes.byref(src), ctypes.byref(into), ctypes.byref(params)) != 0:
                raise SystemExit(lib.cs_last_error().decode())

        def from_python_out():
            chromasite.downsample(planes, depth=None if depth == 8 else depth, phase=(0, 2),
                                  threads=args.threads, out=given)

        def from_python():
            chromasite.downsample(planes, depth=None if depth == 8 else depth, phase=(0, 2),
                                  threads=args.threads)

        # Alternated rounds, so that the machine's load weighs on all alike.
        c_times, out_times, fresh_times, py_times = [], [], [], []
        for _ in range(5):
            c_times.append(median_seconds(from_c, args.calls // 5))
            fresh_times.append(median_seconds(from_c_fresh, args.calls // 5))
            out_times.append(median_seconds(from_python_out, args.calls // 5))
            py_times.append(median_seconds(from_python, args.calls // 5))
        c = statistics.median(c_times)
        out, py = statistics.median(out_times), statistics.median(py_times)
        fresh = statistics.median(fresh_times)
        assert numpy.array_equal(chromasite.downsample(planes, depth=None if depth == 8 else depth,
                                                       phase=(0, 2))[1], u)
        assert numpy.array_equal(given[1], v)
        print(f"{depth:5}  {c * 1e3:5.3f}  {out * 1e3:13.3f}  {100 * (out - c) / c:+7.2f} %  "
              f"{fresh * 1e3:10.3f}  {py * 1e3:15.3f}  {100 * (py - fresh) / fresh:+7.2f} %")


if __name__ == "__main__":
    main()
