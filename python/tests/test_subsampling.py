"""downsample, upsample and range_clip: the bytes quartersieve writes for the
same planes, arrays read where they are, and the refusals."""

import numpy
import pytest

import chromasite
from conftest import built, planes_444, raw_bytes, run

# (width, height, depth, chroma, phase, extra quartersieve words, module keywords)
CASES = [
    (37, 21, 8, 420, (0, 2), [], {}),
    (64, 32, 8, 420, (3, 1), ["-threads", "3"], {"threads": 3}),
    (33, 18, 10, 422, (1, 0), [], {}),
    (20, 15, 12, 440, (0, 3), [], {}),
    (30, 20, 10, 420, (2, 0), ["-range", "limited"], {"range_clip": True}),
    (24, 16, 16, 420, (0, 0), ["-fields", "tff", "-fieldphase", "1", "3"],
     {"fields": True, "field_phase": (1, 3)}),
]


def chroma_args(chroma):
    return [] if chroma == 420 else ["-subsample", str(chroma)]


@pytest.mark.parametrize("width,height,depth,chroma,phase,words,keywords", CASES)
def test_downsample_and_upsample_give_quartersieves_bytes(tmp_path, width, height, depth, chroma,
                                                          phase, words, keywords):
    planes = planes_444(width, height, depth, seed=width * height + depth)
    (tmp_path / "in.yuv").write_bytes(raw_bytes(planes))
    common = ["-phase", *phase, "-depth", depth, "-format", "raw", *chroma_args(chroma)]
    status, _, err = run("quartersieve", width, height, tmp_path / "in.yuv", tmp_path / "sub.yuv",
                         *common, *words)
    assert status == 0, err

    y, u, v = built(chromasite.downsample, planes, chroma=chroma, phase=phase,
                    depth=None if depth in (8, 16) else depth, **keywords)
    assert y is planes[0]
    assert raw_bytes([y, u, v]) == (tmp_path / "sub.yuv").read_bytes()

    up_words = [w for w in words if w not in ("-range", "limited")]
    status, _, err = run("quartersieve", width, height, tmp_path / "sub.yuv", tmp_path / "up.yuv",
                         *common, *up_words, "-up")
    assert status == 0, err
    up_keywords = {k: value for k, value in keywords.items() if k != "range_clip"}
    y2, u2, v2 = built(chromasite.upsample, (y, u, v), chroma=chroma, phase=phase,
                       depth=None if depth in (8, 16) else depth, **up_keywords)
    assert u2.shape == v2.shape == (height, width)
    assert raw_bytes([y2, u2, v2]) == (tmp_path / "up.yuv").read_bytes()


def layouts(plane):
    """The same samples in other memory layouts: a window of a larger
    picture (read where it is), then columns apart, Fortran order and
    big-endian words (copied first)."""
    height, width = plane.shape
    big = numpy.zeros((height + 3, width + 5), dtype=plane.dtype)
    big[2:2 + height, 3:3 + width] = plane
    wide = numpy.zeros((height, width * 2), dtype=plane.dtype)
    wide[:, ::2] = plane
    return [("window", big[2:2 + height, 3:3 + width], True),
            ("every other column", wide[:, ::2], False),
            ("Fortran order", numpy.asfortranarray(plane), False),
            ("big-endian", plane.astype(plane.dtype.newbyteorder(">")), plane.itemsize == 1)]


@pytest.mark.parametrize("depth", [8, 16])
def test_any_layout_gives_the_same_bytes(depth):
    planes = planes_444(19, 11, depth, seed=depth)
    want = built(chromasite.downsample, planes, phase=(1, 2))
    for name, y, in_place in layouts(planes[0]):
        others = [dict((n, a) for n, a, _ in layouts(p))[name] for p in planes[1:]]
        got = chromasite.downsample([y, *others], phase=(1, 2))
        assert (got[0] is y) == in_place, name
        for a, b in zip(got, want):
            assert numpy.array_equal(a, b), name
            assert a.dtype == b.dtype


def test_range_clip_clips_in_place():
    plane = numpy.arange(0, 1024, dtype=numpy.uint16).reshape(32, 32)
    window = plane[4:20, 8:24]
    expected = numpy.clip(window, 4, 1019)
    outside = plane.copy()
    result = built(chromasite.range_clip, window, depth=10)
    assert result is window
    assert numpy.array_equal(window, expected)
    outside[4:20, 8:24] = expected
    assert numpy.array_equal(plane, outside)
    with pytest.raises(ValueError, match="in place"):
        chromasite.range_clip(numpy.asfortranarray(plane), depth=10)


REFUSALS = [
    # (planes, keywords, exception, text in the message)
    (lambda: [numpy.zeros((4, 4), numpy.int32)] * 3, {}, TypeError, "int32"),
    (lambda: [numpy.zeros((4, 4), numpy.uint8)] * 2, {}, ValueError, "not 3"),
    (lambda: [numpy.zeros((4, 4, 1), numpy.uint8)] * 3, {}, ValueError, "3 dimensions"),
    (lambda: [numpy.zeros((4, 4), numpy.uint8)] * 3, {"depth": 10}, TypeError, "uint16"),
    (lambda: [numpy.zeros((4, 4), numpy.uint16)] * 3, {"depth": 17}, ValueError, "9 to 16"),
    (lambda: [numpy.zeros((4, 4), numpy.uint8), numpy.zeros((4, 4), numpy.uint16),
              numpy.zeros((4, 4), numpy.uint8)], {}, TypeError, "another type"),
    (lambda: [numpy.zeros((4, 4), numpy.uint8), numpy.zeros((4, 5), numpy.uint8),
              numpy.zeros((4, 4), numpy.uint8)], {}, ValueError, "one size"),
    (lambda: [numpy.zeros((4, 4), numpy.uint8)] * 3, {"chroma": 444}, ValueError, "420, 422"),
]


@pytest.mark.parametrize("make,keywords,exception,text", REFUSALS)
def test_the_module_refuses_what_is_no_plane(make, keywords, exception, text):
    with pytest.raises(exception, match=text):
        chromasite.downsample(make(), **keywords)


def test_upsample_refuses_chroma_of_another_size():
    y = numpy.zeros((9, 7), numpy.uint8)
    with pytest.raises(ValueError, match=r"3x4 .*not 4x4"):
        chromasite.upsample([y, numpy.zeros((4, 4), numpy.uint8), numpy.zeros((4, 4), numpy.uint8)])


def test_the_librarys_refusal_is_an_error_with_its_message():
    planes = planes_444(8, 8, 8, seed=1)
    with pytest.raises(chromasite.Error) as raised:
        built(chromasite.downsample, planes, phase=(4, 0))
    assert raised.value.status == chromasite.status["ERROR_INVALID_ARGUMENT"]
    assert raised.value.status_name == "ERROR_INVALID_ARGUMENT"
    assert "phase" in str(raised.value)
    with pytest.raises(chromasite.Error) as raised:
        built(chromasite.downsample, planes_444(8, 7, 8, seed=2), fields=True)
    assert raised.value.status == chromasite.status["ERROR_INVALID_ARGUMENT"]
    assert "height" in str(raised.value)


@pytest.mark.parametrize("depth", [8, 10])
def test_out_planes_are_written_where_they_are(depth):
    planes = planes_444(22, 14, depth, seed=40 + depth)
    d = None if depth == 8 else depth
    want = built(chromasite.downsample, planes, depth=d, phase=(2, 2))
    dtype = planes[0].dtype
    # Windows of larger planes (the chroma filters write both at one row step).
    big = numpy.full((10, 15), 7, dtype)
    u, v = big[1:8, 2:13], numpy.empty((9, 15), dtype)[2:9, 1:12]
    got = chromasite.downsample(planes, depth=d, phase=(2, 2), out=(u, v))
    assert got[1] is u and got[2] is v
    assert numpy.array_equal(u, want[1]) and numpy.array_equal(v, want[2])
    outside = numpy.full((10, 15), 7, dtype)
    outside[1:8, 2:13] = want[1]
    assert numpy.array_equal(big, outside)
    up = chromasite.upsample(want, depth=d, phase=(2, 2))
    # Chroma of two row steps in is copied to one.
    assert all(numpy.array_equal(a, b) for a, b in
               zip(chromasite.upsample((want[0], u, want[2]), depth=d, phase=(2, 2)), up))
    u4, v4 = numpy.empty_like(planes[0]), numpy.empty_like(planes[0])
    again = chromasite.upsample(want, depth=d, phase=(2, 2), out=[u4, v4])
    assert again[1] is u4 and numpy.array_equal(u4, up[1]) and numpy.array_equal(v4, up[2])


def test_out_planes_that_cannot_be_written_where_they_are_are_refused():
    planes = planes_444(22, 14, 8, seed=50)
    good = numpy.empty((7, 11), numpy.uint8)
    frozen = numpy.empty((7, 11), numpy.uint8)
    frozen.flags.writeable = False
    for out, exception, text in [
            ((good,), TypeError, "sequence of 2"),
            ((good, numpy.empty((7, 12), numpy.uint8)), ValueError, "7 rows of 11 uint8"),
            ((good, numpy.empty((7, 11), numpy.uint16)), ValueError, "7 rows of 11 uint8"),
            ((good, numpy.asfortranarray(numpy.empty((7, 11), numpy.uint8))), ValueError,
             "written where it is"),
            ((good, frozen), ValueError, "written where it is"),
            ((good, numpy.empty((7, 12), numpy.uint8)[:, :11]), ValueError, "one row step")]:
        with pytest.raises(exception, match=text):
            chromasite.downsample(planes, out=out)
