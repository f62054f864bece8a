// The Python module chromasite: the C library's functions over numpy arrays.
//
// Planes come in as 2-D arrays of uint8 (8 bits), uint16 (9 to 16 bits) or
// float32 (linear light). An array whose rows are each contiguous, whose row
// step is a whole number of samples at least a row long and whose bytes are
// in this machine's order is handed to the library as it is, its buffer and
// its row step; any other is copied into a C-ordered array first. Planes
// come out as fresh C-ordered arrays. The library runs with the GIL
// released, so that other Python threads go on meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chromasite.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// A status other than CS_OK, with the library's message, raised in Python as
// chromasite.Error.
struct LibraryError {
    // Kept as the library's own code; the module's exception translator turns it into the Python
    // attributes status and status_name.
    cs_status status;
    // A copy of the library's text, so it still holds once later library calls have been made.
    std::string message;
};

// Turns a failed library call into a C++ exception. It touches no Python object, so it may run
// with the GIL released; the Python error is made later by the translator registered in the
// module's init. CS_END_OF_STREAM counts as a failure here, so a caller for whom that is a normal
// end must look at the status before calling this.
void check(cs_status status)
{
    if (status != CS_OK)
        throw LibraryError{status, cs_last_error()};
}

// Gives the code's name without its CS_ prefix. The same names are the keys of the module's status
// dict and the value of Error.status_name, so a change here changes both. A code not listed gives
// "unknown" and does not fail.
const char* statusName(cs_status status)
{
    switch (status) {
    case CS_OK:
        return "OK";
    case CS_END_OF_STREAM:
        return "END_OF_STREAM";
    case CS_ERROR_INVALID_ARGUMENT:
        return "ERROR_INVALID_ARGUMENT";
    case CS_ERROR_VERSION:
        return "ERROR_VERSION";
    case CS_ERROR_OUT_OF_MEMORY:
        return "ERROR_OUT_OF_MEMORY";
    case CS_ERROR_THREADS:
        return "ERROR_THREADS";
    case CS_ERROR_INPUT:
        return "ERROR_INPUT";
    case CS_ERROR_IO:
        return "ERROR_IO";
    case CS_ERROR_UNSUPPORTED:
        return "ERROR_UNSUPPORTED";
    case CS_ERROR_NOT_BUILT:
        return "ERROR_NOT_BUILT";
    case CS_ERROR_NOT_PLACED:
        return "ERROR_NOT_PLACED";
    }
    return "unknown";
}

// ---- words: the programs' option values ----

template <typename T> struct Word {
    // Points at a string literal in the tables below, so it needs no owner.
    const char* word;
    T value;
};

// Looks a word up by exact, case-sensitive match, and gathers the words passed over on the way, so
// that a miss can name every choice. With kRanges, "limited" gives 0, while "video" raises
// ValueError: range "video" is none of full, limited. The table's length N is deduced from the
// array, so a new row needs no other change here.
template <typename T, size_t N>
T fromWord(const Word<T> (&words)[N], const std::string& given, const char* option)
{
    std::string known;
    for (const Word<T>& w : words) {
        if (given == w.word)
            return w.value;
        // The separator goes before each word but the first, so the list has no trailing comma.
        known += known.empty() ? "" : ", ";
        known += w.word;
    }
    throw py::value_error(std::string(option) + " \"" + given + "\" is none of " + known);
}

// The reverse lookup, for values the library hands back. A value not in the table gives "unknown"
// where fromWord would raise, because here nothing the caller passed is at fault.
template <typename T, size_t N> const char* toWord(const Word<T> (&words)[N], T value)
{
    for (const Word<T>& w : words)
        if (w.value == value)
            return w.word;
    return "unknown";
}

const Word<cs_matrix> kMatrices[] = {{"yuv", CS_MATRIX_YUV},
                                     {"bt601", CS_MATRIX_BT601},
                                     {"bt709", CS_MATRIX_BT709},
                                     {"bt2020", CS_MATRIX_BT2020}};
const Word<cs_transfer> kTransfers[] = {{"linear", CS_TRANSFER_LINEAR},
                                        {"srgb", CS_TRANSFER_SRGB},
                                        {"bt709", CS_TRANSFER_BT709},
                                        {"pq", CS_TRANSFER_PQ},
                                        {"hlg", CS_TRANSFER_HLG}};
const Word<cs_primaries> kPrimaries[] = {
    {"none", CS_PRIMARIES_NONE},         {"bt709", CS_PRIMARIES_BT709},
    {"bt2020", CS_PRIMARIES_BT2020},     {"p3d65", CS_PRIMARIES_P3D65},
    {"aces-ap0", CS_PRIMARIES_ACES_AP0}, {"aces-ap1", CS_PRIMARIES_ACES_AP1},
    {"xyz", CS_PRIMARIES_XYZ},           {"bt601-625", CS_PRIMARIES_BT601_625}};
const Word<cs_still_format> kStillFormats[] = {{"dpx", CS_STILL_DPX},
                                               {"sgi", CS_STILL_SGI},
                                               {"tiff", CS_STILL_TIFF},
                                               {"png", CS_STILL_PNG},
                                               {"exr", CS_STILL_EXR}};
// Plain integers, since they go into the full_range flag of cs_rgb_params; the Y4M header has an
// enumeration of its own for the same two words, hence the second table.
const Word<int> kRanges[] = {{"full", 1}, {"limited", 0}};
// CS_RANGE_UNKNOWN has no word: headerDict gives None for it, and writeY4m leaves the header's
// default alone when no range is given.
const Word<cs_range> kY4mRanges[] = {{"full", CS_RANGE_FULL}, {"limited", CS_RANGE_LIMITED}};

// Checks a layout number from Python and casts it. The cast relies on the enumerators having the
// layout numbers as their values, which headerDict relies on too in the other direction. With
// subsampledOnly, as the chroma filters and the probe ask, 444, 411 and 400 are refused.
cs_chroma chromaOf(int layout, bool subsampledOnly)
{
    const bool known = layout == 420 || layout == 422 || layout == 440 ||
                       (!subsampledOnly && (layout == 444 || layout == 411 || layout == 400));
    if (!known)
        throw py::value_error("chroma " + std::to_string(layout) + " is none of " +
                              (subsampledOnly ? "420, 422, 440" : "444, 420, 422, 440, 411, 400"));
    return cs_chroma(layout);
}

// ---- planes ----

// A plane as the library takes it: the array that holds it (kept alive while
// the library reads or writes it), its buffer and its row step.
struct Plane {
    // Holds a reference to the numpy array, so copying or destroying a Plane changes a Python
    // reference count and needs the GIL held.
    py::array array;
    // Points into array's buffer, not into this struct, so it stays good when a Plane is moved or
    // a vector of them grows.
    void* data = nullptr;
    // In bytes, as numpy counts strides, not in samples.
    ptrdiff_t stride = 0;
    unsigned width = 0;
    unsigned height = 0;
};

enum class Kind { U8, U16, F32 };

// Sorts an array by its sample type: unsigned of 1 or 2 bytes, or float of 4. Anything else, such
// as int16 or float64, is refused, never converted. Byte order is not looked at, so a byte-swapped
// uint16 array is U16 as well; inputPlane deals with that through nativeOrder.
Kind kindOf(const py::array& a, const std::string& name)
{
    const py::dtype dt = a.dtype();
    const char kind = dt.kind();
    const py::ssize_t size = dt.itemsize();
    if (kind == 'u' && size == 1)
        return Kind::U8;
    if (kind == 'u' && size == 2)
        return Kind::U16;
    if (kind == 'f' && size == 4)
        return Kind::F32;
    throw py::type_error(name + " has samples of type " + dt.attr("name").cast<std::string>() +
                         ": planes hold uint8, uint16 or float32");
}

// numpy reports '=' for the machine's own order and '|' where order has no meaning, as for
// one-byte samples; '<' or '>' is left for the foreign order. So uint8 passes everywhere, and
// big-endian uint16 fails on a little-endian machine.
bool nativeOrder(const py::array& a)
{
    const char order = a.dtype().attr("byteorder").cast<std::string>()[0];
    return order == '=' || order == '|';
}

// The library's view of a 2-D array, copied only where its layout is not
// one the library reads (rows apart by a whole number of samples, at least
// a row; samples side by side; native byte order; aligned).
Plane inputPlane(py::handle object, const std::string& name, bool allowFloat)
{
    // A plain numpy array comes back as the same object, which allocate and rangeClip rely on when
    // they compare by identity. Other objects, such as nested lists, are converted to a new array;
    // where that fails the result is null.
    py::array a = py::array::ensure(object);
    if (!a)
        throw py::type_error(name + " is not an array");
    if (a.ndim() != 2)
        throw py::value_error(name + " has " + std::to_string(a.ndim()) +
                              " dimensions: a plane has 2 (rows, columns)");
    const Kind kind = kindOf(a, name);
    if (kind == Kind::F32 && !allowFloat)
        throw py::type_error(name + " holds float32 samples: this takes uint8 or uint16");
    const py::ssize_t item = a.itemsize();
    const py::ssize_t rows = a.shape(0);
    const py::ssize_t columns = a.shape(1);
    // Refused before the tests of the layout, so the code below can count on at least one row and
    // one column.
    if (rows < 1 || columns < 1)
        throw py::value_error(name + " is empty");
    // The step of a single row is never used to reach another, so it may be anything. A 10-column
    // slice of a 100-column uint16 picture has a step of 200 bytes, at least 20 and a multiple of
    // 2, so it is taken in place; a picture flipped upside down has a negative step and is copied.
    const bool rowsFit =
        a.shape(0) == 1 || (a.strides(0) >= columns * item && a.strides(0) % item == 0);
    const bool aligned = reinterpret_cast<uintptr_t>(a.data()) % uintptr_t(item) == 0;
    // strides(1) == item means neighbouring samples touch: taking every second column of a uint16
    // picture makes it 4 instead of 2, and the plane is copied.
    if (!(nativeOrder(a) && a.strides(1) == item && rowsFit && aligned)) {
        // Asking for the array's own sample type in C order changes the layout and the byte order
        // but no sample value. The result is a different object, which is how callers that write
        // in place notice that a copy was made.
        switch (kind) {
        case Kind::U8:
            a = py::array_t<uint8_t, py::array::c_style>::ensure(a);
            break;
        case Kind::U16:
            a = py::array_t<uint16_t, py::array::c_style>::ensure(a);
            break;
        case Kind::F32:
            a = py::array_t<float, py::array::c_style>::ensure(a);
            break;
        }
        if (!a)
            throw py::error_already_set();
    }
    Plane plane;
    // The image struct takes one writable pointer for sources and targets alike. Constness is
    // dropped here for both, so code that lets the library write to the plane must check
    // writeable() itself, as allocate and rangeClip do.
    plane.data = const_cast<void*>(a.data());
    // The step numpy holds for a one-row array need not be meaningful, so the row's own length
    // stands in: 8 uint16 samples give 16.
    plane.stride = a.shape(0) == 1 ? ptrdiff_t(columns * item) : ptrdiff_t(a.strides(0));
    plane.width = unsigned(columns);
    plane.height = unsigned(rows);
    // Moved last, since the lines above still read a. The buffer stays where it is, so data
    // remains valid.
    plane.array = std::move(a);
    return plane;
}

// Allocates without setting the samples; the library call that follows is what fills them. The
// shape is rows first, the reverse of the parameter order.
py::array newPlane(Kind kind, unsigned width, unsigned height)
{
    const std::vector<py::ssize_t> shape{py::ssize_t(height), py::ssize_t(width)};
    switch (kind) {
    case Kind::U8:
        return py::array_t<uint8_t>(shape);
    case Kind::U16:
        return py::array_t<uint16_t>(shape);
    case Kind::F32:
        return py::array_t<float>(shape);
    }
    return py::array();
}

// Depth alone decides the type of integer planes: 8 gives uint8, 10 gives uint16. The range of
// depth is not checked here, so callers check it first.
Kind integerKind(unsigned depth)
{
    return depth > 8 ? Kind::U16 : Kind::U8;
}

// The planes of a sequence, at most `most`, at least `least`.
std::vector<Plane> inputPlanes(py::handle planes, size_t least, size_t most, bool allowFloat)
{
    // A Python string is a sequence too, so it is refused by name before the general test. A 3-D
    // array also passes as a sequence, each item along its first axis being one plane.
    if (py::isinstance<py::str>(planes) || !py::isinstance<py::sequence>(planes))
        throw py::type_error("planes are a sequence of 2-D arrays (Y, U, V or R, G, B)");
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(planes);
    if (seq.size() < least || seq.size() > most)
        throw py::value_error("planes holds " + std::to_string(seq.size()) + " arrays, not " +
                              (least == most
                                   ? std::to_string(least)
                                   : std::to_string(least) + " to " + std::to_string(most)));
    // Four names, so most may not exceed 4.
    static const char* const names[] = {"plane 0", "plane 1", "plane 2", "plane 3"};
    std::vector<Plane> out;
    for (size_t i = 0; i < seq.size(); ++i)
        out.push_back(inputPlane(seq[i], names[i], allowFloat));
    // After this check callers ask only plane 0 for the sample type and apply the answer to the
    // whole frame.
    for (size_t i = 1; i < out.size(); ++i)
        if (kindOf(out[i].array, names[i]) != kindOf(out[0].array, names[0]))
            throw py::type_error(std::string(names[i]) +
                                 " has samples of another type than plane 0");
    return out;
}

// The depth of integer planes: 8 for uint8; for uint16 the one given, 16
// when none is.
unsigned planeDepth(Kind kind, std::optional<unsigned> depth)
{
    if (kind == Kind::U8) {
        if (depth && *depth != 8)
            throw py::type_error("depth " + std::to_string(*depth) +
                                 " needs uint16 planes: uint8 ones hold 8 bits");
        return 8;
    }
    const unsigned d = depth.value_or(16);
    if (d < 9 || d > 16)
        throw py::value_error("depth " + std::to_string(d) +
                              " of uint16 planes is not 9 to 16 (uint8 ones hold 8 bits)");
    return d;
}

// An image of the size, depth and layout, its planes not yet set.
cs_image sizedImage(unsigned width, unsigned height, unsigned depth, cs_chroma chroma)
{
    cs_image image;
    // Must come first: it fills the whole struct, including the fields not set below, and would
    // wipe the ones that are.
    cs_image_default(&image);
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.chroma = chroma;
    return image;
}

// Describes planes to the library without owning them: the pointers are borrowed, so the Plane
// vector must outlive the image and any call that uses it. The size is taken from plane 0, so
// planes may not be empty. Chroma shapes are not compared here; matchChromaPlanes or
// subsampledImage does that.
cs_image imageOf(const std::vector<Plane>& planes, unsigned depth, cs_chroma chroma)
{
    cs_image image = sizedImage(planes[0].width, planes[0].height, depth, chroma);
    for (size_t i = 0; i < planes.size(); ++i) {
        image.data[i] = planes[i].data;
        image.stride[i] = planes[i].stride;
    }
    return image;
}

// Sets chroma_rounds_up from the chroma planes' shape (the downsampler's
// floor(size / 2), or Y4M's ceil), and refuses planes of any other shape.
void matchChromaPlanes(cs_image& image, const std::vector<Plane>& planes, size_t first, size_t last)
{
    // Rounding down is tried first, so where both roundings agree, as for even sizes, the flag
    // ends as 0. For 4:2:0 of 5x5, chroma planes of 2x2 settle it at 0 and 3x3 at 1; 2x3 fits
    // neither and is refused. The flag is set in the caller's image before each question, as
    // cs_plane_size reads it from there.
    for (int roundsUp = 0; roundsUp < 2; ++roundsUp) {
        image.chroma_rounds_up = roundsUp;
        bool fits = true;
        for (size_t i = first; i < last && i < planes.size(); ++i) {
            unsigned w = 0, h = 0;
            check(cs_plane_size(&image, unsigned(i), &w, &h));
            fits = fits && w == planes[i].width && h == planes[i].height;
        }
        if (fits)
            return;
    }
    // The loop leaves the flag at 1; it goes back to 0 so that the size in the message is the
    // rounded-down one.
    image.chroma_rounds_up = 0;
    unsigned w = 0, h = 0;
    check(cs_plane_size(&image, unsigned(first), &w, &h));
    throw py::value_error(
        "the chroma planes of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
        " " + std::to_string(int(image.chroma)) + " are " + std::to_string(w) + "x" +
        std::to_string(h) + " (columns x rows, or rounded up), not " +
        std::to_string(planes[first].width) + "x" + std::to_string(planes[first].height));
}

// The planes image's results go to, set in it: the caller's (out, a
// sequence of arrays of the planes' shapes and sample type, written where
// they are), or fresh ones.
std::vector<py::array> allocate(cs_image& image, unsigned count, unsigned first = 0,
                                py::object out = py::none())
{
    const Kind kind = image.sample_type == CS_SAMPLE_FLOAT ? Kind::F32 : integerKind(image.depth);
    std::vector<py::array> planes;
    if (!out.is_none() && (py::isinstance<py::str>(out) || !py::isinstance<py::sequence>(out) ||
                           py::len(out) != count - first))
        throw py::type_error("out is a sequence of " + std::to_string(count - first) +
                             " arrays, the planes written");
    for (unsigned i = first; i < count; ++i) {
        unsigned w = 0, h = 0;
        // Plane 3 is alpha, which has the full size of the image whatever the chroma layout, so
        // cs_plane_size is not asked.
        if (i == 3) {
            w = image.width;
            h = image.height;
        } else {
            check(cs_plane_size(&image, i, &w, &h));
        }
        py::array a;
        if (out.is_none()) {
            a = newPlane(kind, w, h);
        } else {
            const std::string name = "out plane " + std::to_string(i - first);
            const py::handle given = out[py::int_(i - first)];
            // Floats are let through here so that a wrong sample type is reported by the check
            // below, which names the type and shape wanted.
            Plane plane = inputPlane(given, name, true);
            // If inputPlane had to copy, the library would write into the copy and the caller's
            // array would stay unchanged, so another object than the one given is an error here.
            if (!plane.array.is(given) || !plane.array.writeable())
                throw py::value_error(name + " is written where it is: it must be a writeable "
                                             "array whose rows each hold their samples side by "
                                             "side, in this machine's byte order");
            if (kindOf(plane.array, name) != kind || plane.width != w || plane.height != h)
                throw py::value_error(name + " must be " + std::to_string(h) + " rows of " +
                                      std::to_string(w) + " " +
                                      (kind == Kind::U8    ? "uint8"
                                       : kind == Kind::U16 ? "uint16"
                                                           : "float32") +
                                      " samples");
            a = plane.array;
            image.data[i] = plane.data;
            image.stride[i] = plane.stride;
            planes.push_back(std::move(a));
            continue;
        }
        image.data[i] = a.mutable_data();
        image.stride[i] = ptrdiff_t(a.strides(0));
        planes.push_back(std::move(a));
    }
    return planes;
}

// Accepts whatever os.fspath does, strings and path objects among them, and lets its TypeError
// through for the rest. The result is a C++ string of its own, so its c_str() can be used while
// the GIL is released.
std::string pathOf(py::handle path)
{
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// ---- subsampling ----

// The chroma filters step through both chroma planes at one row step: planes
// in of two steps are copied into C-ordered arrays (of one step), planes out
// must have one.
void oneChromaStepIn(std::vector<Plane>& planes)
{
    // Equal steps need no copy, even where both rows are padded.
    if (planes[1].stride == planes[2].stride)
        return;
    // Both planes are made contiguous, so each step becomes its own row length: uint8 planes 960
    // wide at steps of 960 and 1024 both end at 960. One that is contiguous already is not copied
    // again. Planes of different widths can still differ here; matchChromaPlanes refuses those
    // afterwards.
    for (size_t i = 1; i < 3; ++i)
        planes[i] =
            inputPlane(py::module_::import("numpy").attr("ascontiguousarray")(planes[i].array),
                       "plane " + std::to_string(i), false);
}

// Unlike input planes, these cannot be swapped for copies, since the caller expects the result in
// the arrays given. Fresh planes from allocate share one shape and type, so they pass. The message
// counts within out, where U is 0 and V is 1.
void oneChromaStepOut(const cs_image& image)
{
    if (image.stride[1] != image.stride[2])
        throw py::value_error("out planes 0 and 1 have row steps of " +
                              std::to_string(image.stride[1]) + " and " +
                              std::to_string(image.stride[2]) +
                              " bytes: the chroma filters write both at one row step");
}

// Gathers what both directions of the chroma filter share. The layout is checked here; phases and
// threads are passed on as given, and a refusal by the library comes back through check(). The
// defaults are loaded first so that fields not named here have values.
cs_subsample_params subsampleParams(int chroma, std::pair<int, int> phase, bool fields,
                                    std::pair<int, int> fieldPhase, bool rangeClip,
                                    unsigned threads)
{
    cs_subsample_params params;
    cs_subsample_params_default(&params);
    params.chroma = chromaOf(chroma, true);
    params.phase_x = phase.first;
    params.phase_y = phase.second;
    params.fields = fields ? 1 : 0;
    params.field_phase_top = fieldPhase.first;
    params.field_phase_bottom = fieldPhase.second;
    params.range_clip = rangeClip ? 1 : 0;
    params.threads = threads;
    return params;
}

// Parameters and planes are checked first, then the targets are set up, and only then does the
// filter run. Only chroma is computed: the first plane returned is the caller's own Y array,
// unless inputPlane had to copy it, so changing one changes the other.
py::tuple downsample(py::object planes, int chroma, std::pair<int, int> phase,
                     std::optional<unsigned> depth, bool fields, std::pair<int, int> fieldPhase,
                     bool rangeClip, unsigned threads, py::object outPlanes)
{
    const cs_subsample_params params =
        subsampleParams(chroma, phase, fields, fieldPhase, rangeClip, threads);
    std::vector<Plane> in = inputPlanes(planes, 3, 3, false);
    const unsigned d = planeDepth(kindOf(in[0].array, "plane 0"), depth);
    for (size_t i = 1; i < 3; ++i)
        if (in[i].width != in[0].width || in[i].height != in[0].height)
            throw py::value_error("4:4:4 planes are all of one size: plane " + std::to_string(i) +
                                  " is not that of plane 0");
    const cs_image src = imageOf(in, d, CS_CHROMA_444);
    // Starts out pointing at the input planes, which gives it the luma size; allocate then
    // replaces planes 1 and 2 with the targets.
    cs_image dst = imageOf(in, d, params.chroma);
    dst.data[0] = nullptr;   // Y stays where it is
    std::vector<py::array> out = allocate(dst, 3, 1, outPlanes);
    oneChromaStepOut(dst);
    {
        // The arrays are kept alive by in and out meanwhile. If check throws, leaving this scope
        // takes the GIL back before any Python object is released. The same pattern guards the
        // other library calls.
        py::gil_scoped_release unlocked;
        check(cs_downsample(&src, &dst, &params));
    }
    return py::make_tuple(in[0].array, out[0], out[1]);
}

// The mirror of downsample: the input chroma is small and the output is of the luma's size. There
// is no range_clip in this direction, so false is passed on.
py::tuple upsample(py::object planes, int chroma, std::pair<int, int> phase,
                   std::optional<unsigned> depth, bool fields, std::pair<int, int> fieldPhase,
                   unsigned threads, py::object outPlanes)
{
    const cs_subsample_params params =
        subsampleParams(chroma, phase, fields, fieldPhase, false, threads);
    std::vector<Plane> in = inputPlanes(planes, 3, 3, false);
    const unsigned d = planeDepth(kindOf(in[0].array, "plane 0"), depth);
    // Must come before imageOf, which takes copies of the pointers and steps; replacing the planes
    // later would leave src pointing at released buffers.
    oneChromaStepIn(in);
    cs_image src = imageOf(in, d, params.chroma);
    // Finds out whether the chroma sizes were rounded down or up, so that planes from downsample
    // and from a Y4M stream are both accepted. Only src needs the flag, as 4:4:4 chroma has the
    // luma's size.
    matchChromaPlanes(src, in, 1, 3);
    cs_image dst = imageOf(in, d, CS_CHROMA_444);
    dst.data[0] = nullptr;
    std::vector<py::array> out = allocate(dst, 3, 1, outPlanes);
    oneChromaStepOut(dst);
    {
        py::gil_scoped_release unlocked;
        check(cs_upsample(&src, &dst, &params));
    }
    return py::make_tuple(in[0].array, out[0], out[1]);
}

py::array rangeClip(py::array plane, std::optional<unsigned> depth)
{
    Plane p = inputPlane(plane, "plane", false);
    // Another object means inputPlane made a copy, and clipping that would leave the caller's
    // array as it was.
    if (!p.array.is(plane))
        throw py::value_error(
            "the plane is clipped in place: it must be a writeable array whose "
            "rows each hold their samples side by side, in this machine's byte order");
    if (!p.array.writeable())
        throw py::value_error("the plane is clipped in place: it is read-only");
    const unsigned d = planeDepth(kindOf(p.array, "plane"), depth);
    {
        py::gil_scoped_release unlocked;
        check(cs_range_clip(p.data, p.stride, p.width, p.height, d));
    }
    // The very object passed in, now changed, so that calls can be chained.
    return plane;
}

// ---- R'G'B' to Y'CbCr ----

py::tuple rgbToYcbcr(py::object planes, std::string matrix, std::string range, unsigned depth,
                     std::optional<unsigned> inputDepth, std::string light, std::string transfer,
                     double nits, std::string primaries, unsigned threads, py::object outPlanes)
{
    cs_rgb_params params;
    cs_rgb_params_default(&params);
    params.matrix = fromWord(kMatrices, matrix, "matrix");
    params.full_range = fromWord(kRanges, range, "range");
    // Only two words, so they are compared directly, without a table.
    if (light != "code" && light != "linear")
        throw py::value_error("light \"" + light + "\" is none of code, linear");
    params.linear_light = light == "linear" ? 1 : 0;
    params.transfer = fromWord(kTransfers, transfer, "transfer");
    params.nits = nits;
    params.primaries = fromWord(kPrimaries, primaries, "primaries");
    params.threads = threads;
    std::vector<Plane> in = inputPlanes(planes, 3, 3, true);
    const Kind kind = kindOf(in[0].array, "plane 0");
    for (size_t i = 1; i < 3; ++i)
        if (in[i].width != in[0].width || in[i].height != in[0].height)
            throw py::value_error("R, G and B planes are all of one size: plane " +
                                  std::to_string(i) + " is not that of plane 0");
    // Float planes skip planeDepth, which knows integer planes only, and are given 32, the size of
    // their samples in bits; input_depth is then not looked at. For integers input_depth follows
    // the usual rule, 8 for uint8 and 16 for uint16 when none is given.
    cs_image src =
        imageOf(in, kind == Kind::F32 ? 32 : planeDepth(kind, inputDepth), CS_CHROMA_444);
    if (kind == Kind::F32)
        src.sample_type = CS_SAMPLE_FLOAT;
    cs_image dst = imageOf(in, depth, CS_CHROMA_444);
    // Must stand before allocate, which picks the sample type from the depth without judging it: a
    // depth of 4 would get uint8 planes and 20 would get uint16.
    if (depth < 8 || depth > 16)
        throw py::value_error("depth " + std::to_string(depth) + " is not 8 to 16");
    // With first at 0 all three planes are replaced, so none of the input pointers that imageOf
    // put into dst remains as a target.
    std::vector<py::array> out = allocate(dst, 3, 0, outPlanes);
    {
        py::gil_scoped_release unlocked;
        check(cs_rgb_to_ycbcr(&src, &dst, &params));
    }
    return py::make_tuple(out[0], out[1], out[2]);
}

// ---- stills ----

py::object orNone(bool given, py::object value)
{
    return given ? value : py::none();
}

// Turns the library's markers for "not stated" into None: a negative number for most fields, a
// flag of its own for the chromaticities. Zero is thus a stated value, and is kept.
py::dict stillFacts(const cs_still_info& info)
{
    py::dict facts;
    facts["format"] = toWord(kStillFormats, info.format);
    facts["width"] = info.width;
    facts["height"] = info.height;
    facts["depth"] = info.depth;
    facts["sample_type"] = info.sample_type == CS_SAMPLE_FLOAT ? "float" : "integer";
    py::list xy;
    // Eight numbers make four (x, y) pairs: entries 0 and 1 are the first, 6 and 7 the last.
    for (int i = 0; i < 8; i += 2)
        xy.append(py::make_tuple(info.chromaticities[i], info.chromaticities[i + 1]));
    facts["chromaticities"] = orNone(info.has_chromaticities != 0, xy);
    facts["white_luminance"] =
        orNone(info.white_luminance >= 0, py::float_(double(info.white_luminance)));
    facts["cicp"] = orNone(info.cicp[0] >= 0,
                           py::make_tuple(info.cicp[0], info.cicp[1], info.cicp[2], info.cicp[3]));
    facts["gamma"] = orNone(info.gamma >= 0, py::int_(info.gamma));
    facts["srgb_intent"] = orNone(info.srgb_intent >= 0, py::int_(info.srgb_intent));
    // Only whether there is a profile is passed on, not the number itself.
    facts["icc_profile"] = py::bool_(info.icc_profile > 0);
    facts["dpx_transfer"] = orNone(info.dpx_transfer >= 0, py::int_(info.dpx_transfer));
    facts["dpx_colorimetric"] = orNone(info.dpx_colorimetric >= 0, py::int_(info.dpx_colorimetric));
    facts["statement"] = std::string(info.statement);
    return facts;
}

// Goes to the file twice: the query tells the size, depth and sample type, from which the planes
// are allocated, and the second call fills them. The facts are built from info only after that
// second call, which is handed info too.
py::tuple readStill(py::object path)
{
    const std::string name = pathOf(path);
    cs_still_info info;
    cs_still_info_default(&info);
    {
        py::gil_scoped_release unlocked;
        check(cs_query_still(name.c_str(), &info));
    }
    // 4:4:4 makes all three planes full size, which suits R, G and B. The sample type must be set
    // before allocate, which otherwise would choose integer planes by depth.
    cs_image dst = sizedImage(info.width, info.height, info.depth, CS_CHROMA_444);
    dst.sample_type = info.sample_type;
    std::vector<py::array> planes = allocate(dst, 3);
    {
        py::gil_scoped_release unlocked;
        check(cs_read_still(name.c_str(), &dst, &info));
    }
    return py::make_tuple(py::make_tuple(planes[0], planes[1], planes[2]), stillFacts(info));
}

// ---- Y4M ----

py::dict headerDict(const cs_y4m_header& h)
{
    py::dict d;
    d["width"] = h.width;
    d["height"] = h.height;
    d["rate"] = py::make_tuple(h.rate_num, h.rate_den);
    d["aspect"] = py::make_tuple(h.aspect_num, h.aspect_den);
    // A single character in the header, made into a string of one letter; writeY4m insists on that
    // length.
    d["interlacing"] = std::string(1, h.interlacing);
    d["chroma"] = int(h.chroma);
    d["alpha"] = py::bool_(h.alpha != 0);
    d["depth"] = h.depth;
    d["phase"] = orNone(h.phase_known != 0, py::make_tuple(h.phase_x, h.phase_y));
    // Needs both the flag and a top phase that is not negative; otherwise None is given.
    d["field_phase"] = orNone(h.field_phase_known != 0 && h.field_phase_top >= 0,
                              py::make_tuple(h.field_phase_top, h.field_phase_bottom));
    // Both arms are made py::object because the conditional needs one common type.
    d["range"] = h.range == CS_RANGE_UNKNOWN ? py::object(py::none())
                                             : py::object(py::str(toWord(kY4mRanges, h.range)));
    d["colour_tag"] = std::string(h.colour_tag);
    d["other_x_fields"] = std::string(h.other_x_fields);
    return d;
}

// Treats a key that is absent and a key holding None alike. That lets a header from read_y4m,
// where unstated things are None, go straight into write_y4m and fall back on the defaults.
template <typename T> T item(const py::dict& d, const char* key, T otherwise)
{
    return d.contains(key) && !d[key].is_none() ? d[key].cast<T>() : otherwise;
}

void copyText(char* to, size_t size, const std::string& text, const char* key)
{
    // size includes the closing zero byte, so a text of exactly size bytes is already too long: a
    // field of 8 holds 7.
    if (text.size() >= size)
        throw py::value_error(std::string(key) + " is longer than " + std::to_string(size - 1) +
                              " bytes");
    // The extra byte is the closing zero that c_str() guarantees.
    std::memcpy(to, text.c_str(), text.size() + 1);
}

// Lets unique_ptr close the stream on every way out of readY4m, exceptions included.
struct ReaderCloser {
    void operator()(cs_y4m_reader* r) const { cs_y4m_close(r); }
};

// Reads the frames one by one into a list, up to the limit or the end of the stream. With frames=0
// no frame is read and only the header is of use. An error midway raises, and the frames read so
// far are dropped.
py::tuple readY4m(py::object path, std::optional<size_t> frames)
{
    const std::string name = pathOf(path);
    cs_y4m_header header;
    cs_y4m_header_default(&header);
    cs_y4m_reader* opened = nullptr;
    {
        py::gil_scoped_release unlocked;
        check(cs_y4m_open(name.c_str(), &header, &opened));
    }
    std::unique_ptr<cs_y4m_reader, ReaderCloser> reader(opened);
    // Y alone for monochrome, a fourth plane with alpha, three otherwise; writeY4m counts in the
    // same way.
    const unsigned count = header.chroma == CS_CHROMA_MONO ? 1 : header.alpha ? 4 : 3;
    py::list list;
    for (size_t n = 0; !frames || n < *frames; ++n) {
        cs_image frame = sizedImage(header.width, header.height, header.depth, header.chroma);
        // Y4M rounds odd chroma sizes up, so a 5x5 frame in 4:2:0 has 3x3 chroma. It must be set
        // before allocate, which sizes the planes by it.
        frame.chroma_rounds_up = 1;
        // New arrays for each frame, because the list keeps them. The set made for the read that
        // meets the end of the stream is simply dropped.
        std::vector<py::array> planes = allocate(frame, count);
        cs_status status;
        {
            py::gil_scoped_release unlocked;
            status = cs_y4m_read_frame(reader.get(), &frame);
        }
        // Looked at before check(), which would raise for the normal end of the stream.
        if (status == CS_END_OF_STREAM)
            break;
        check(status);
        list.append(py::tuple(py::cast(planes)));
    }
    return py::make_tuple(headerDict(header), list);
}

// Works in three stages: take in all frames, build the header from the first one and the dict,
// then check each frame against that header. Only then is the file created, so wrong input raises
// before the library has started writing.
void writeY4m(py::object path, py::object frames, std::optional<py::dict> given)
{
    const std::string name = pathOf(path);
    const py::dict h = given.value_or(py::dict());
    // Keeps each frame's arrays alive until the function returns, because the images made below
    // only borrow their buffers. Any iterable will do, a generator too, but its frames are all
    // held in memory at once.
    std::vector<std::vector<Plane>> all;
    for (py::handle frame : frames)
        all.push_back(inputPlanes(frame, 1, 4, false));
    if (all.empty())
        throw py::value_error("no frame to write: a Y4M stream holds at least one");
    const std::vector<Plane>& first = all[0];
    const Kind kind = kindOf(first[0].array, "plane 0");

    cs_y4m_header header;
    // The defaults set here serve below as fallbacks for the rate, aspect and phase keys.
    cs_y4m_header_default(&header);
    header.width = first[0].width;
    header.height = first[0].height;
    // The optional type carries "no depth given" through to planeDepth, which then picks 8 or 16
    // by sample type. A depth of 10 in the dict with uint8 planes is refused there.
    header.depth = planeDepth(kind, item<std::optional<unsigned>>(h, "depth", std::nullopt));
    const int defaultChroma = first.size() == 1 ? 400 : 444;
    header.chroma = chromaOf(item<int>(h, "chroma", defaultChroma), false);
    header.alpha = first.size() == 4 ? 1 : 0;
    const auto rate =
        item<std::pair<unsigned, unsigned>>(h, "rate", {header.rate_num, header.rate_den});
    header.rate_num = rate.first;
    header.rate_den = rate.second;
    const auto aspect =
        item<std::pair<unsigned, unsigned>>(h, "aspect", {header.aspect_num, header.aspect_den});
    header.aspect_num = aspect.first;
    header.aspect_den = aspect.second;
    const std::string interlacing = item<std::string>(h, "interlacing", "p");
    if (interlacing.size() != 1)
        throw py::value_error("interlacing is one letter: p, t, b, m or ?");
    header.interlacing = interlacing[0];
    const auto phase = item<std::pair<int, int>>(h, "phase", {header.phase_x, header.phase_y});
    header.phase_x = phase.first;
    header.phase_y = phase.second;
    // Left at the library's default unless given, with no fallback pair spelled out here.
    if (h.contains("field_phase") && !h["field_phase"].is_none()) {
        const auto fp = h["field_phase"].cast<std::pair<int, int>>();
        header.field_phase_top = fp.first;
        header.field_phase_bottom = fp.second;
    }
    if (h.contains("range") && !h["range"].is_none())
        header.range = fromWord(kY4mRanges, h["range"].cast<std::string>(), "range");
    copyText(header.other_x_fields, sizeof header.other_x_fields,
             item<std::string>(h, "other_x_fields", ""), "other_x_fields");

    // Every frame checked before the file is started: a refused frame leaves
    // no stream behind.
    std::vector<cs_image> images;
    for (size_t n = 0; n < all.size(); ++n) {
        const std::vector<Plane>& planes = all[n];
        const std::string which = "frame " + std::to_string(n);
        // Derived from the header, not from the first frame's count, so the first frame is tested
        // too. Two planes pass inputPlanes but are refused here, where three are wanted; so are
        // three planes with chroma 400, where one is wanted.
        const size_t want = header.chroma == CS_CHROMA_MONO ? 1 : header.alpha ? 4 : 3;
        if (planes.size() != want)
            throw py::value_error(which + " has " + std::to_string(planes.size()) +
                                  " planes, not the first frame's " + std::to_string(want));
        if (kindOf(planes[0].array, "plane 0") != kind || planes[0].width != header.width ||
            planes[0].height != header.height)
            throw py::value_error(which + " is not of the first frame's size and sample type");
        cs_image image = imageOf(planes, header.depth, header.chroma);
        // Checks planes 1 and 2 only, and lets them be rounded either way. Alpha has the luma's
        // size, so it gets its own check below.
        if (planes.size() > 1)
            matchChromaPlanes(image, planes, 1, 3);
        if (planes.size() == 4 &&
            (planes[3].width != header.width || planes[3].height != header.height))
            throw py::value_error(which + "'s alpha plane is not of the luma's size");
        images.push_back(image);
    }
    cs_y4m_writer* writer = nullptr;
    // The GIL stays released to the end of the function, so nothing below may touch a Python
    // object. Being declared last, this is destroyed first, which takes the GIL back before the
    // arrays held in all are released, on a throw as well.
    py::gil_scoped_release unlocked;
    check(cs_y4m_create(name.c_str(), &header, &writer));
    for (const cs_image& image : images) {
        const cs_status status = cs_y4m_write_frame(writer, &image);
        if (status != CS_OK) {
            // Copied before cs_y4m_finish, which is another library call and could replace the
            // message. The writer still has to be finished, and the status thrown is that of the
            // failed write.
            const std::string message = cs_last_error();
            cs_y4m_finish(writer);
            throw LibraryError{status, message};
        }
    }
    // The last step can fail as well, so its status is checked; success is not reported before it.
    check(cs_y4m_finish(writer));
}

// ---- the probe ----

struct ReportFree {
    void operator()(cs_probe_report* r) const { cs_probe_free(r); }
};

// The report as sitingprobe -json has it (the report freed); one with no
// plane placed is a report too, as sitingprobe prints it with status 3.
py::object reportDict(cs_status status, cs_probe_report* made)
{
    std::unique_ptr<cs_probe_report, ReportFree> report(made);
    // CS_ERROR_NOT_PLACED is let through only if there is a report to show; without one it raises
    // like any other failure.
    if (status != CS_ERROR_NOT_PLACED || made == nullptr)
        check(status);
    char* json = nullptr;
    {
        py::gil_scoped_release unlocked;
        check(cs_probe_report_json(report.get(), &json));
    }
    // The text is released with std::free, the library having handed it over; the deleter also
    // covers a throw from json.loads.
    std::unique_ptr<char, decltype(&std::free)> text(json, &std::free);
    return py::module_::import("json").attr("loads")(py::str(text.get()));
}

// Probes two files by path. Options left as None keep the library's default where there is a
// branch for them; depth is passed as 0 instead when not given.
py::object probe(py::object reference, py::object test, unsigned width, unsigned height,
                 std::optional<int> chroma, std::optional<unsigned> depth,
                 std::optional<std::string> fields, unsigned frames, unsigned threads)
{
    const std::string ref = pathOf(reference);
    const std::string tst = pathOf(test);
    cs_probe_params params;
    cs_probe_params_default(&params);
    params.width = width;
    params.height = height;
    if (chroma)
        params.chroma = chromaOf(*chroma, true);
    params.depth = depth.value_or(0);
    if (fields) {
        if (*fields != "tff" && *fields != "bff")
            throw py::value_error("fields \"" + *fields + "\" is none of tff, bff");
        // The word was checked just above, so the first letter tells the two apart; the library
        // takes a character, not the word.
        params.fields = (*fields)[0] == 't' ? 't' : 'b';
    }
    params.frames = frames;
    params.threads = threads;
    cs_probe_report* made = nullptr;
    cs_status status;
    {
        py::gil_scoped_release unlocked;
        // Not passed to check() here, because a status that is not CS_OK may still come with a
        // report; reportDict decides.
        status = cs_probe(ref.c_str(), tst.c_str(), &params, &made);
    }
    return reportDict(status, made);
}

// The layout of subsampled planes, from their chroma planes' shape.
cs_image subsampledImage(const std::vector<Plane>& planes, unsigned depth, const std::string& name)
{
    // Tries each layout with both roundings and takes the first that fits both chroma planes. For
    // luma 8 wide and 8 high, chroma of 4x4 gives 4:2:0, 4x8 gives 4:2:2 and 8x4 gives 4:4:0. For
    // luma 6x5 with 3x3 chroma, 4:2:0 rounded down gives 3x2 and fails, then rounded up gives 3x3
    // and fits.
    for (cs_chroma chroma : {CS_CHROMA_420, CS_CHROMA_422, CS_CHROMA_440}) {
        cs_image image = imageOf(planes, depth, chroma);
        for (int roundsUp = 0; roundsUp < 2; ++roundsUp) {
            image.chroma_rounds_up = roundsUp;
            unsigned w = 0, h = 0;
            check(cs_plane_size(&image, 1, &w, &h));
            if (w == planes[1].width && h == planes[1].height && w == planes[2].width &&
                h == planes[2].height)
                return image;
        }
    }
    throw py::value_error(name + "'s chroma planes are no 4:2:0, 4:2:2 or 4:4:0 of its luma");
}

// Pairs frame n of reference with frame n of test and hands the two lists to the library in one
// call. The frames are used where they are, as far as inputPlane allows.
py::object probePlanes(py::object reference, py::object test, std::optional<unsigned> depth,
                       std::optional<std::string> fields, unsigned threads)
{
    cs_probe_params params;
    cs_probe_params_default(&params);
    if (fields) {
        if (*fields != "tff" && *fields != "bff")
            throw py::value_error("fields \"" + *fields + "\" is none of tff, bff");
        params.fields = (*fields)[0] == 't' ? 't' : 'b';
    }
    params.threads = threads;
    // Owns the arrays of every frame, since both image lists only borrow their buffers. Growing
    // this vector does not disturb the images: they point into numpy's memory, not at the Plane
    // objects.
    std::vector<std::vector<Plane>> kept;
    std::vector<cs_image> references, tests;
    const py::sequence refs = py::reinterpret_borrow<py::sequence>(reference);
    const py::sequence tsts = py::reinterpret_borrow<py::sequence>(test);
    if (!py::isinstance<py::sequence>(reference) || !py::isinstance<py::sequence>(test) ||
        py::len(refs) != py::len(tsts) || py::len(refs) == 0)
        throw py::value_error("reference and test are sequences of as many frames, at least one");
    for (size_t n = 0; n < py::len(refs); ++n) {
        const std::string which = " frame " + std::to_string(n);
        kept.push_back(inputPlanes(refs[n], 3, 3, false));
        // Worked out from the reference frame and then used for the test frame of the same number
        // as well.
        const unsigned d = planeDepth(kindOf(kept.back()[0].array, "plane 0"), depth);
        references.push_back(imageOf(kept.back(), d, CS_CHROMA_444));
        kept.push_back(inputPlanes(tsts[n], 3, 3, false));
        tests.push_back(subsampledImage(kept.back(), d, "test" + which));
    }
    cs_probe_report* made = nullptr;
    cs_status status;
    {
        py::gil_scoped_release unlocked;
        status =
            cs_probe_planes(references.data(), tests.data(), references.size(), &params, &made);
    }
    return reportDict(status, made);
}

}   // namespace

PYBIND11_MODULE(chromasite, m)
{
    m.doc() = R"(Chroma subsampling at exact quarter-sample phases, the matched upsampler,
R'G'B' to Y'CbCr, still and Y4M reading and the chroma siting probe, on numpy arrays.

Planes are 2-D arrays (rows, columns): uint8 for 8-bit samples, uint16 for 9 to
16 bits (the depth given, 16 when none is), float32 for linear light. An array
whose rows each hold their samples side by side, in this machine's byte order,
is read where it is (a slice of a larger picture too); others are copied first.
The functions return fresh arrays. A failure raises chromasite.Error, whose
text is the library's message and whose status the library's code.)";

    // Static because the translator below is a lambda without captures and can reach this object
    // only if it has static storage.
    static py::exception<LibraryError> error(m, "Error");
    error.doc() = "A call the library refused or failed: str() is its message, .status its code "
                  "(one of chromasite.status) and .status_name the code's name.";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Rethrown to find out its type. Anything but LibraryError leaves the lambda again and
            // falls to pybind11's other translators, which make ValueError and TypeError of the
            // checks above.
            if (p)
                std::rethrow_exception(p);
        } catch (const LibraryError& e) {
            // The instance is built by hand, not from the message alone, so that status and
            // status_name can be attached before it is set as the current error.
            py::object instance = py::handle(error.ptr())(e.message);
            instance.attr("status") = int(e.status);
            instance.attr("status_name") = statusName(e.status);
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });

    py::dict status;
    // Keep in step with statusName: a code it does not know would end up under the key "unknown".
    for (cs_status s : {CS_OK, CS_END_OF_STREAM, CS_ERROR_INVALID_ARGUMENT, CS_ERROR_VERSION,
                        CS_ERROR_OUT_OF_MEMORY, CS_ERROR_THREADS, CS_ERROR_INPUT, CS_ERROR_IO,
                        CS_ERROR_UNSUPPORTED, CS_ERROR_NOT_BUILT, CS_ERROR_NOT_PLACED})
        status[statusName(s)] = int(s);
    m.attr("status") = status;
    m.attr("__version__") = cs_version();

    using namespace pybind11::literals;
    // The names are matched to the C++ parameters by position, so their order must stay that of
    // the function's signature; the Python name out belongs to outPlanes. Everything after kw_only
    // must be passed by name.
    m.def("downsample", &downsample, "planes"_a, py::kw_only(), "chroma"_a = 420,
          "phase"_a = std::make_pair(0, 0), "depth"_a = py::none(), "fields"_a = false,
          "field_phase"_a = std::make_pair(1, 3), "range_clip"_a = false, "threads"_a = 1,
          "out"_a = py::none(),
          R"(4:4:4 planes (Y, U, V, each rows x columns) to 4:2:0, 4:2:2 or 4:4:0 (chroma
420, 422, 440), quartersieve's filter and bytes. phase: the horizontal and
vertical chroma phase, 0 to 3 quarter samples (-phase); the direction not
halved takes 0. fields: interlaced frames, each field filtered on its own rows
at field_phase (top, bottom: -fieldphase). range_clip: the chroma clipped to
the video codes (-range limited). threads: 1 runs on the calling thread.
Returns the Y plane given (not copied) and the new U and V planes,
floor(size / 2) in each halved direction; out=(u, v), arrays of those shapes
and type, has them written there instead (no fresh memory to fault in, which
at 1080p takes about half as long as the filter itself).)");

    // Takes the same options as downsample but for range_clip, which upsample has no parameter
    // for.
    m.def("upsample", &upsample, "planes"_a, py::kw_only(), "chroma"_a = 420,
          "phase"_a = std::make_pair(0, 0), "depth"_a = py::none(), "fields"_a = false,
          "field_phase"_a = std::make_pair(1, 3), "threads"_a = 1, "out"_a = py::none(),
          R"(The matched upsampler (quartersieve -up): Y, U, V planes of chroma 420, 422 or
440 (U and V floor or ceil of half the size in each halved direction) to 4:4:4,
the chroma sited at phase (and field_phase for fields). Returns the Y plane
given and the new 4:4:4 U and V planes, or out=(u, v) written.)");

    m.def("range_clip", &rangeClip, "plane"_a, py::kw_only(), "depth"_a = py::none(),
          R"(Clips a plane in place to the codes video leaves for samples, 2^(d-8) ..
2^d - 2^(d-8) - 1 (1 .. 254 at 8 bits, 4 .. 1019 at 10), and returns it. The
plane must be writeable and readable where it is (no copy is made).)");

    // The words given as defaults must exist in the tables above, since they pass through fromWord
    // like the caller's own.
    m.def("rgb_to_ycbcr", &rgbToYcbcr, "planes"_a, py::kw_only(), "matrix"_a = "yuv",
          "range"_a = "limited", "depth"_a = 8, "input_depth"_a = py::none(), "light"_a = "code",
          "transfer"_a = "linear", "nits"_a = 100.0, "primaries"_a = "none", "threads"_a = 1,
          "out"_a = py::none(),
          R"(Returns (y, cb, cr).

R, G, B planes (uint8, uint16 of input_depth bits, or float32 linear light) to
4:4:4 Y'CbCr of depth bits, stillstack's bytes. matrix: yuv, bt601, bt709 or
bt2020; range: full or limited (the bt matrices; yuv is full range); light:
code or linear (integer planes holding linear light v / (2^d - 1)); transfer:
linear, srgb, bt709, pq or hlg, with nits the cd/m^2 of linear 1.0 for pq;
primaries: none (the matrix's own) or those of the linear light, bt709,
bt2020, p3d65, aces-ap0, aces-ap1, xyz, bt601-625. out=(y, cb, cr): arrays
of the planes' shape and depth's type to write instead of fresh ones.)");

    m.def("read_still", &readStill, "path"_a,
          R"(Returns ((r, g, b), facts).

Reads one DPX, SGI, TIFF, PNG or OpenEXR still into R, G, B planes: uint8 or
uint16 at the still's depth, float32 for a float still. facts is a dict of the
still: format, width, height, depth, sample_type ('integer' or 'float') and
its stated colour, None where it states nothing: chromaticities (CIE xy of
red, green, blue, white), white_luminance, cicp (primaries, transfer, matrix,
full range), gamma (x 100000), srgb_intent, icc_profile (True or False),
dpx_transfer, dpx_colorimetric, and statement (stillstack's ====Colour text).)");

    m.def("read_y4m", &readY4m, "path"_a, py::kw_only(), "frames"_a = py::none(),
          R"(Returns (header, [(y, u, v), ...]).

Reads a Y4M stream (at most frames frames; '-' is standard input). header is a
dict: width, height, rate and aspect ((n, d); (0, 0) unknown), interlacing
('p', 't', 'b', 'm', '?'), chroma (444, 420, 422, 411, 400), alpha, depth,
phase and field_phase (pairs, or None where the stream states none), range
('full', 'limited' or None), colour_tag (the C field as read) and
other_x_fields. Each frame is a tuple of its planes (Y alone for 400; Y, U, V,
A for 4:4:4 with alpha), the chroma rounded up as Y4M has it.)");

    m.def("write_y4m", &writeY4m, "path"_a, "frames"_a, "header"_a = py::none(),
          R"(Writes frames (each a sequence of planes, as read_y4m gives them) as a Y4M
stream. header: a dict as read_y4m gives, every key optional: the size and
alpha come from the first frame, depth from its type (8 for uint8, else the
depth given or 16), chroma 444 (400 for one plane) unless given; phase (0, 0)
unless given, which an 8-bit 4:2:0 stream cannot tell (it tells (0, 2) and
(2, 2)). Every frame
is checked before anything is written; the file is replaced only when the
whole stream has been written.)");

    m.def("probe_planes", &probePlanes, "reference"_a, "test"_a, py::kw_only(),
          "depth"_a = py::none(), "fields"_a = py::none(), "threads"_a = 1,
          R"(probe's report for frames in memory: reference a sequence of 4:4:4 frames
(each Y, U, V planes), test as many subsampled ones (4:2:0, 4:2:2 or 4:4:0, told
by their chroma planes' shape), of one size and depth (uint8, or uint16 of
depth bits, 16 when none is given). The report names the files "reference
frames in memory" and "test frames in memory".)");

    // Zero for width, height and frames goes to the library unchanged, while None for chroma and
    // fields leaves what cs_probe_params_default set.
    m.def("probe", &probe, "reference"_a, "test"_a, py::kw_only(), "width"_a = 0, "height"_a = 0,
          "chroma"_a = py::none(), "depth"_a = py::none(), "fields"_a = py::none(), "frames"_a = 0,
          "threads"_a = 1,
          R"(Where the chroma of test sits, against its 4:4:4 reference: sitingprobe's
report, the same dict as json.loads(sitingprobe -json) gives. width, height,
chroma (420, 422, 440; None: 420) and depth (None: 8) describe raw files (a
Y4M file says its own); fields: 'tff' or 'bff' for a raw interlaced test;
frames: at most that many (0: all). A report with no plane placed is returned too (sitingprobe's
status 3).)");
}
