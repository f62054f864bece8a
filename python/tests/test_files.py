"""read_still and rgb_to_ycbcr against stillstack and the stills' makers,
read_y4m and write_y4m against quartersieve's streams, probe against
sitingprobe -json."""

import json
import shutil

import numpy
import pytest

import chromasite
from conftest import FIXTURES, built, planes_444, raw_bytes, run, smooth_planes

# (fixture, what its maker decodes it to: dtype and byte order, interleaved RGB)
STILLS = [
    ("ffmpeg_rgb24_7x5.png", "ffmpeg_rgb24_7x5.png.rgb24", ">u1"),
    ("ffmpeg_rgb48be_7x5.png", "ffmpeg_rgb48be_7x5.png.rgb48be", ">u2"),
    ("ffmpeg_rgb48le_5x3.dpx", "ffmpeg_rgb48le_5x3.dpx.rgb48le", "<u2"),
    ("ffmpeg_rgb24_5x3.dpx", "ffmpeg_rgb24_5x3.dpx.rgb24", ">u1"),
]


@pytest.mark.parametrize("still,decoded,dtype", STILLS)
def test_read_still_gives_what_its_maker_decodes(still, decoded, dtype):
    (r, g, b), facts = built(chromasite.read_still, FIXTURES / still)
    height, width = r.shape
    assert (facts["width"], facts["height"]) == (width, height)
    assert facts["sample_type"] == "integer"
    assert facts["format"] == still.rsplit(".", 1)[1]
    want = numpy.frombuffer((FIXTURES / decoded).read_bytes(), dtype=dtype)
    want = want.reshape(height, width, 3).astype(r.dtype)
    assert r.dtype == (numpy.uint8 if want.dtype.itemsize == 1 else numpy.uint16)
    for plane, channel in zip((r, g, b), range(3)):
        assert numpy.array_equal(plane, want[:, :, channel])


def test_read_still_refuses_a_missing_file_by_name(tmp_path):
    missing = tmp_path / "no_such_still.dpx"
    with pytest.raises(chromasite.Error) as raised:
        chromasite.read_still(missing)
    assert str(missing) in str(raised.value)


# (fixture, stillstack words, rgb_to_ycbcr keywords)
CONVERSIONS = [
    ("ffmpeg_rgb48be_7x5.png", ["-depth", "10", "-matrix", "bt709"],
     {"depth": 10, "matrix": "bt709"}),
    ("ffmpeg_rgb24_5x3.dpx", [], {}),
    ("ffmpeg_gbrp10le.dpx", ["-depth", "16", "-matrix", "bt2020", "-range", "full"],
     {"depth": 16, "matrix": "bt2020", "range": "full"}),
    ("ffmpeg_gbrap_float_zip1_7x5.exr", ["-depth", "12", "-matrix", "bt709", "-transfer", "srgb"],
     {"depth": 12, "matrix": "bt709", "transfer": "srgb"}),
]


@pytest.mark.parametrize("still,words,keywords", CONVERSIONS)
def test_rgb_to_ycbcr_gives_stillstacks_bytes(tmp_path, still, words, keywords):
    extension = still.rsplit(".", 1)[1]
    shutil.copy(FIXTURES / still, tmp_path / f"s1.{extension}")
    status, _, err = run("stillstack", "-f", extension, "-i", "s", "-fidx", 1, "-lidx", 1,
                         "-d", tmp_path, "-o", tmp_path / "out.yuv", *words)
    assert status == 0, err
    planes, facts = built(chromasite.read_still, tmp_path / f"s1.{extension}")
    if facts["sample_type"] == "integer":
        keywords = dict(keywords, input_depth=None if facts["depth"] in (8, 16) else facts["depth"])
    y, cb, cr = built(chromasite.rgb_to_ycbcr, planes, **keywords)
    assert raw_bytes([y, cb, cr]) == (tmp_path / "out.yuv").read_bytes()


def test_y4m_streams_read_and_written_as_quartersieve_reads_and_writes_them(tmp_path):
    frames = [tuple(planes_444(24, 16, 10, seed=n)) for n in range(3)]
    built(chromasite.write_y4m, tmp_path / "in.y4m", frames,
          {"depth": 10, "rate": (30000, 1001), "range": "full"})
    header, read = built(chromasite.read_y4m, tmp_path / "in.y4m")
    assert (header["width"], header["height"], header["depth"], header["chroma"]) == (24, 16, 10, 444)
    assert header["rate"] == (30000, 1001) and header["range"] == "full"
    assert len(read) == 3
    for got, want in zip(read, frames):
        assert all(numpy.array_equal(a, b) for a, b in zip(got, want))

    status, _, err = run("quartersieve", tmp_path / "in.y4m", tmp_path / "sub.y4m", "-phase", 0, 2)
    assert status == 0, err
    header, read = chromasite.read_y4m(tmp_path / "sub.y4m")
    assert (header["chroma"], header["depth"], header["phase"]) == (420, 10, (0, 2))
    for got, frame in zip(read, frames):
        want = built(chromasite.downsample, frame, depth=10, phase=(0, 2))
        assert all(numpy.array_equal(a, b) for a, b in zip(got, want))
    # What was read, written again, is the same stream byte for byte.
    chromasite.write_y4m(tmp_path / "again.y4m", read, header)
    assert (tmp_path / "again.y4m").read_bytes() == (tmp_path / "sub.y4m").read_bytes()
    assert len(chromasite.read_y4m(tmp_path / "sub.y4m", frames=2)[1]) == 2


def test_a_refused_frame_leaves_the_file_as_it_was(tmp_path):
    kept = tmp_path / "kept.y4m"
    kept.write_bytes(b"precious")
    good = planes_444(8, 8, 8, seed=3)
    bad = planes_444(8, 6, 8, seed=4)
    with pytest.raises(ValueError, match="frame 1"):
        chromasite.write_y4m(kept, [good, bad])
    assert kept.read_bytes() == b"precious"


def test_a_stream_cut_inside_a_frame_is_an_input_error(tmp_path):
    whole = tmp_path / "whole.y4m"
    built(chromasite.write_y4m, whole, [planes_444(16, 8, 8, seed=5)])
    cut = tmp_path / "cut.y4m"
    cut.write_bytes(whole.read_bytes()[:-7])
    with pytest.raises(chromasite.Error) as raised:
        chromasite.read_y4m(cut)
    assert raised.value.status == chromasite.status["ERROR_INPUT"]
    assert str(raised.value) != ""


@pytest.mark.parametrize("chroma,phase", [(420, (0, 2)), (422, (2, 0))])
def test_probe_is_sitingprobes_json(tmp_path, chroma, phase):
    width, height = 64, 48
    planes = smooth_planes(width, height, 8, seed=chroma)
    (tmp_path / "ref.yuv").write_bytes(raw_bytes(planes) * 2)
    words = ["-subsample", str(chroma)]
    status, _, err = run("quartersieve", width, height, tmp_path / "ref.yuv", tmp_path / "test.yuv",
                         "-phase", *phase, "-format", "raw", *words)
    assert status == 0, err
    status, out, err = run("sitingprobe", width, height, tmp_path / "ref.yuv", tmp_path / "test.yuv",
                           *words, "-json")
    assert status in (0, 3), err
    report = built(chromasite.probe, tmp_path / "ref.yuv", tmp_path / "test.yuv", width=width,
                   height=height, chroma=chroma)
    assert report == json.loads(out)


def test_odd_sizes_keep_y4ms_rounded_up_chroma(tmp_path):
    rng = numpy.random.default_rng(7)
    frame = (rng.integers(0, 256, (5, 7), dtype=numpy.uint8),
             rng.integers(0, 256, (3, 4), dtype=numpy.uint8),
             rng.integers(0, 256, (3, 4), dtype=numpy.uint8))
    odd = tmp_path / "odd.y4m"
    # As ffmpeg writes it: chroma of ceil(size / 2).
    odd.write_bytes(b"YUV4MPEG2 W7 H5 F25:1 Ip A1:1 C420jpeg\nFRAME\n" +
                    b"".join(p.tobytes() for p in frame))
    header, frames = built(chromasite.read_y4m, odd)
    assert (header["width"], header["height"], header["colour_tag"]) == (7, 5, "C420jpeg")
    assert all(numpy.array_equal(a, b) for a, b in zip(frames[0], frame))
    y, u, v = built(chromasite.upsample, frames[0], phase=(2, 2))
    assert u.shape == v.shape == (5, 7)
    # The writer refuses such a frame before the file is made.
    with pytest.raises(chromasite.Error, match="even width and height"):
        chromasite.write_y4m(tmp_path / "again.y4m", frames, dict(header, phase=(2, 2)))
    assert not (tmp_path / "again.y4m").exists()


def test_probe_of_y4m_files_and_of_planes_too_flat_to_place(tmp_path):
    width, height = 48, 40
    flat = [numpy.full((height, width), 128, numpy.uint8) for _ in range(3)]
    built(chromasite.write_y4m, tmp_path / "ref.y4m", [flat])
    status, _, err = run("quartersieve", tmp_path / "ref.y4m", tmp_path / "test.y4m",
                         "-phase", 0, 2)
    assert status == 0, err
    status, out, err = run("sitingprobe", width, height, tmp_path / "ref.y4m",
                           tmp_path / "test.y4m", "-json")
    # Nothing to place: sitingprobe's status 3, and its report all the same.
    assert status == 3, err
    report = built(chromasite.probe, tmp_path / "ref.y4m", tmp_path / "test.y4m")
    assert report == json.loads(out)
    # The same frames from memory: the report of the files but for their names
    # and what the Y4M header claims.
    header, reference = chromasite.read_y4m(tmp_path / "ref.y4m")
    header, test = chromasite.read_y4m(tmp_path / "test.y4m")
    in_memory = built(chromasite.probe_planes, reference, test)
    assert in_memory["reference"] == "reference frames in memory"
    assert in_memory["test"] == "test frames in memory"
    assert in_memory["claimed"] is None
    from_files = {k: report[k] for k in ("reference", "test", "claimed", "claims")}
    assert dict(in_memory, **from_files) == report


def test_probe_planes_of_frames_in_memory_is_sitingprobes_json_of_them_as_files(tmp_path):
    width, height = 64, 48
    frames = [smooth_planes(width, height, 10, seed=n) for n in (11, 12)]
    tests = [built(chromasite.downsample, f, depth=10, chroma=422, phase=(1, 0)) for f in frames]
    (tmp_path / "ref.yuv").write_bytes(b"".join(raw_bytes(f) for f in frames))
    (tmp_path / "test.yuv").write_bytes(b"".join(raw_bytes(t) for t in tests))
    status, out, err = run("sitingprobe", width, height, tmp_path / "ref.yuv", tmp_path / "test.yuv",
                           "-subsample", 422, "-depth", 10, "-json")
    assert status == 0, err
    report = built(chromasite.probe_planes, frames, tests, depth=10)
    want = json.loads(out)
    assert dict(report, reference=want["reference"], test=want["test"]) == want
    with pytest.raises(ValueError, match="as many frames"):
        chromasite.probe_planes(frames, tests[:1], depth=10)
