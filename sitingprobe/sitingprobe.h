// sitingprobe: where the chroma of a subsampled file sits, measured against
// the 4:4:4 frames it was made from.
//
// The test's chroma planes are compared with the reference's chroma planes
// downsampled by a windowed-sinc filter centred at trial positions; the
// position whose model matches best in squared error is where the test's
// chroma samples sit. Positions are in luma samples, to 1/16, from luma
// sample 2i (horizontal, to the right) and 2j (vertical, down) for chroma
// sample (i, j) of a direction the layout halves.
#ifndef SITINGPROBE_SITINGPROBE_H
#define SITINGPROBE_SITINGPROBE_H

#include "probe_stream.h"
#include "../chromasite/probe/probe_kernels.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- the files: probe_input.cpp ----

// How the test's chroma is subsampled: halved in both directions (4:2:0),
// across only (4:2:2) or down only (4:4:0).
enum class Subsampling { S420, S422, S440 };

const char* subsamplingName(Subsampling subsampling);   // "4:2:0", "4:2:2", "4:4:0"

inline bool halvesAcross(Subsampling s)
{
    return s != Subsampling::S440;
}
inline bool halvesDown(Subsampling s)
{
    return s != Subsampling::S422;
}

// What the command line says about the files.
struct ProbeRequest {
    int32_t width = 0;
    int32_t height = 0;
    std::string referencePath;
    std::string testPath;
    int depth = 0;   // -depth, 0 when not given
    bool subsamplingGiven = false;
    Subsampling subsampling = Subsampling::S420;
    int64_t frameLimit = 0;   // -frames, 0 when not given
    // -fields: 't' or 'b' (a raw test's fields, top or bottom first); 0
    // when not given.
    char fields = 0;
    int threads = 1;   // for decoding a stream
};

// One open input file and where each frame's planes start in it.
struct ProbeFile {
    std::string path;
    int fd = -1;   // a stream's: the temporary file of its decoded frames
    bool y4m = false;
    bool stream = false;   // an encoded stream, decoded
    int64_t size = 0;
    std::vector<int64_t> frameStarts;   // the byte offset of each frame's Y plane
    // A view of one field: row r of each plane is the frame's row 2r +
    // field (0 the top field, 1 the bottom); -1 the whole frame.
    int field = -1;
};

// The two files, checked against each other.
struct ProbeSource {
    ProbeFile reference;
    ProbeFile test;
    int32_t width = 0;   // luma samples
    int32_t height = 0;
    int depth = 8;   // bits per sample of both files
    Subsampling subsampling = Subsampling::S420;
    int32_t chromaWidth = 0;   // the test's chroma planes
    int32_t chromaHeight = 0;
    int64_t referenceFrames = 0;   // the frames each file holds
    int64_t testFrames = 0;
    int64_t framesInFiles = 0;   // the frames both hold: the fewer of the two
    int64_t frames = 0;          // the first frames probed
    // What a Y4M header's XCOLORRANGE tells: "FULL", "LIMITED"; empty for
    // a raw file and a header without it.
    std::string referenceRange;
    std::string testRange;
    // A Y4M test whose header tells its siting (a sited colour tag or
    // XQSPHASE): the phases in quarter luma samples.
    bool claimKnown = false;
    int claimPhaseX = 0;
    int claimPhaseY = 0;
    // An interlaced Y4M test's field siting (XQSFIELDPHASE, or C420mpeg2
    // with It or Ib): each field's vertical phase in quarters of its own
    // rows, top then bottom. A field's view holds it as its claimPhaseY.
    bool fieldClaimKnown = false;
    int claimFieldPhase[2] = {0, 0};
    // The test's fields: 't' top first, 'b' bottom first (a Y4M header's
    // It or Ib, or -fields), 'p' progressive (a Y4M header's Ip or none,
    // a raw file without -fields).
    char fields = 'p';
    // In a field's view (fieldView): the whole frame's heights, which
    // place the planes in the files.
    int32_t frameHeight = 0;
    int32_t frameChromaHeight = 0;
    // What a test that is a stream claims (test.stream).
    StreamClaims claims;
};

// One field of the source (0 top, 1 bottom) as a source of half height:
// its luma rows and chroma rows are every other row of the frame's, from
// row field. The files stay the source's own.
ProbeSource fieldView(const ProbeSource& source, int field);

// Opens and checks both files: the reference raw 4:4:4 or Y4M C444, the
// test raw or Y4M 4:2:0 / 4:2:2, both of width x height, progressive or
// (Y4M It or Ib, or raw with -fields) interlaced, the
// same depth and the same frame count (with a frame limit, at least that
// many frames each). Either may be an encoded stream instead (a file that
// is neither Y4M nor whole raw frames of its layout at 8 bits, which
// libavformat knows by its first bytes): it is decoded once, here, into a
// temporary file, whole (its frames counted), keeping the frames probed,
// which it must hold; a test stream longer than the reference is probed
// over the reference's frames. False with the message (without "ERROR: ") in
// error.
bool openProbeSource(const ProbeRequest& request, ProbeSource* source, std::string* error);

void closeProbeSource(ProbeSource* source);

// Bytes per sample: 1 at 8 bits, 2 (little-endian) at 9 to 16.
inline int sampleBytes(int depth)
{
    return depth > 8 ? 2 : 1;
}

// Reads rows [row0, row1) of a plane of width samples that starts at byte
// planeStart into dst, one float per sample, row after row. With
// deinterleave each row's even samples come first (ceil(width/2)), then its
// odd ones. False when the file gives fewer bytes than asked; also, with
// aboveDepth given, at 9 to 15 bits when a sample read is above 2^depth - 1,
// with that value (the first) in *aboveDepth (left alone otherwise).
bool readPlaneRows(const ProbeFile& file, int64_t planeStart, int32_t width, int depth,
                   int32_t row0, int32_t row1, bool deinterleave, float* dst,
                   std::vector<uint8_t>* scratch, uint32_t* aboveDepth = nullptr);

// ---- the model filter: model_filter.cpp ----

// Positions are counted in 1/kPositionSteps luma samples.
constexpr int kPositionSteps = 16;
// A chroma sample at luma position p = n + r/16 (n whole, r 0..15) is
// modelled as sum over k of taps[r][k] x sample(n + kModelFirstTap + k),
// kModelTaps taps (probe_kernels.h).
constexpr int kModelFirstTap = -7;

// Lanczos-windowed sinc for halving: sinc(t/2) sinc(t/8), |t| < 8 luma
// samples, each phase's taps scaled to sum to 1.
struct ModelFilter {
    float taps[kPositionSteps][kModelTaps];
};

const ModelFilter& modelFilter();

// ---- the error of trial positions: probe_eval.cpp ----

// A trial position in 1/16 luma samples from luma sample 2i (x) and 2j
// (y); a direction the layout does not halve keeps 0 and is not filtered.
struct Offset {
    int32_t x = 0;
    int32_t y = 0;
};

inline bool operator==(const Offset& a, const Offset& b)
{
    return a.x == b.x && a.y == b.y;
}

// Chroma samples this far (in chroma samples) from each plane edge are
// left out of every error: the tools treat edges in their own ways.
constexpr int32_t kBorder = 8;
// The chroma rows of one unit of work (one frame's band of rows).
constexpr int32_t kBandRows = 32;
// Trial positions reach at most this far (1/16 luma samples) either way.
constexpr int32_t kOffsetLimit = 36;

struct EvalRequest {
    std::vector<Offset> points[2];   // Cb, Cr
    // Also the luma planes' squared error, and the sum and the sum of
    // squares of the test's chroma samples in the error.
    bool luma = false;
    // Every unitStride-th band of chroma rows only (the coarse steps of
    // the search); 1 with the luma.
    int64_t unitStride = 1;
    // Also each point's error in kFitBands vertical strips of the columns
    // and kFitBands horizontal bands of the rows (the band fits).
    bool bands = false;
    // Also each band of chroma rows' own errors (EvalResult::unitSse).
    bool perUnit = false;
    // The chroma rows of a band.
    int32_t bandRows = kBandRows;
};

struct EvalResult {
    std::vector<double> sse[2];   // per plane and point, over every frame probed
    double lumaSse = 0;
    double testSum[2] = {0, 0};
    double testSquares[2] = {0, 0};
    int64_t chromaSamples = 0;   // samples in each plane's error
    int64_t lumaSamples = 0;
    // With bands, per plane: point p's error in strip s (left to right) at
    // [p * kFitBands + s], and in row band b (top to bottom) likewise.
    std::vector<double> stripSse[2];
    std::vector<double> rowBandSse[2];
    // With the luma: the sums of the reference's and the test's luma
    // samples, then of their squares.
    double lumaMoments[4] = {0, 0, 0, 0};
    // With perUnit: per plane, band after band of chroma rows (in unit
    // order), the band's error at each of the plane's points.
    std::vector<double> unitSse[2];
};

// The squared error between the test's chroma and the model at every
// point, summed over the frames probed, computed by threads threads. The
// sums are the same for every thread count. False, with the message in
// error, when a file cannot be read.
bool evaluateOffsets(const ProbeSource& source, const EvalRequest& request, int threads,
                     EvalResult* result, std::string* error);

// Runs work on the calling thread and threads - 1 others, no more than
// units in all; work takes its units from a counter of its own.
void runWorkers(int threads, int64_t units, const std::function<void()>& work);

// Where plane `plane` (0 Y, 1 Cb, 2 Cr) of a frame starts in each file.
int64_t referencePlaneStart(const ProbeSource& s, int64_t frame, int plane);
int64_t testPlaneStart(const ProbeSource& s, int64_t frame, int plane);

// ---- the search: probe_fit.cpp ----

// The coarse search covers -kSearchLimit .. kSearchLimit (1/16 luma
// samples), two luma samples either way.
constexpr int32_t kSearchLimit = 32;

struct PlaneFit {
    Offset offset;   // the best trial position
    double sse = 0;
    double psnr = 0;         // at the fit; infinity when the error is 0
    double dropAcross = 0;   // dB lost a quarter luma sample away, the smaller side
    double dropDown = 0;
    // The share of the test chroma's variance (about its mean) that the
    // model at the fit leaves: 1 - sse / (samples x variance).
    double unexplained = 0;
    bool atLimitAcross = false;   // the fit stands at the search's end
    bool atLimitDown = false;
    // The plane is the reference's samples picked at offset (whole luma
    // samples), no filter: offset, sse, psnr and unexplained are the
    // picking's, the drops are not measured (0).
    bool decimated = false;
    // The error at the fit is 0 and a sixteenth away it is not.
    bool exact = false;
    // Whether the data place the plane at all; when not, why (the text
    // after "cannot be placed: "), and no position is reported.
    bool placed = true;
    std::string reason;
    // The 95 % interval of the position in each direction (0 across, 1
    // down), in luma samples, and its half-width; 0 for a direction the
    // layout does not halve. The interval is the noise's (noiseHalfWidth
    // either side of the error's vertex) and kModelAllowance added in
    // quadrature.
    double interval[2][2] = {{0, 0}, {0, 0}};
    double halfWidth[2] = {0, 0};
    double noiseHalfWidth[2] = {0, 0};
};

// What the model's own bias may add to an interval either side (luma
// samples): the error's minimum lies up to 0.032 luma samples off the true
// position for lossless conversions by filters other than the model's.
constexpr double kModelAllowance = 1.0 / 32;

// The chroma rows of a band in the fit's interval: two 4:2:0 macroblock
// rows of AVC, a quarter of an HEVC coding tree block's.
constexpr int32_t kIntervalBandRows = 16;
// A picture of fewer than kIntervalBands such bands (chroma rows inside the
// border) is cut into kIntervalBands bands of at least kIntervalBandRowsLeast
// rows instead: with two bands, Student's t for one degree of freedom
// (12.7) would widen the interval of a lossless conversion past what the
// data show.
constexpr int32_t kIntervalBands = 8;
constexpr int32_t kIntervalBandRowsLeast = 1;
int32_t intervalBandRows(int32_t interiorRows);

// A plane is placed only where its 95 % interval is at most this wide
// either side (luma samples) in every direction the layout halves: a
// quarter of the half luma sample between named sitings, so that an
// interval about one of them stays clear of the midpoints to the next.
constexpr double kPlaceableHalfWidth = 0.125;

// ---- point sampling and band fits: probe_bands.cpp ----

// The band fits: kFitBands vertical strips of the chroma columns (their
// horizontal positions) and kFitBands horizontal bands of the rows (their
// vertical positions).
constexpr int kFitBands = 8;

// One band's position in luma samples, to 1/16; known is false when the
// band has too little detail (it loses less than kBluntDrop a quarter
// sample off its best point), beyond when its best point is at the end of
// the points tried (the band sits at least that far off).
struct BandPosition {
    bool known = false;
    bool beyond = false;
    double position = 0;
};

// The positions of one direction's bands, and whether they drift: a line
// through the known bands (both planes' mean where both are known) whose
// change from the first band to the last (from and to, at their centres)
// passes driftLimit, the change the bands' scatter about the line can
// make (at least kDriftFloor).
struct DirectionBands {
    BandPosition cb[kFitBands];
    BandPosition cr[kFitBands];
    bool measured = false;   // the layout halves the direction and the bands were fitted
    bool drifts = false;
    double from = 0;
    double to = 0;
    double driftLimit = 0;
};

struct BandFits {
    DirectionBands across;   // strips, left to right
    DirectionBands down;     // bands, top to bottom
};

// Bands needed with detail, and the least change called a drift (luma
// samples): two steps of the fit.
constexpr int kDriftBands = 3;
constexpr double kDriftFloor = 2.0 / kPositionSteps;

struct ProbeFit {
    PlaneFit plane[2];   // Cb, Cr
    double lumaPsnr = 0;
    // The correlation of the test's luma with the reference's, over every
    // frame probed; 1 for identical planes, 0 when either is flat.
    double lumaCorrelation = 0;
    // With an inexact luma: the first test frame (from 0) whose luma is
    // nearer a reference frame one or two before or after than its own,
    // and that frame; -1 when every frame is nearest its own.
    int64_t strayFrame = -1;
    int64_t strayNearest = -1;
    int64_t samplesPerPlane = 0;
    BandFits bands;
};

// The band points of a plane in a direction: kBandGrid points around its
// centre, a quarter sample apart (-1/2 .. 1/2 luma samples about it).
constexpr int kBandGrid = 5;
constexpr int32_t kBandSpacing = kPositionSteps / 4;
std::vector<Offset> bandPoints(const Offset& centre, bool horizontal);

// Fits one direction's bands: sse[plane][g][band] is the error of band
// point g (bandPoints' order) of the plane in the band; centre the
// planes' band centres.
void fitDirectionBands(const double sse[2][kBandGrid][kFitBands], const Offset centre[2],
                       bool horizontal, DirectionBands* bands);
// Decides whether a direction's bands drift (see DirectionBands).
void judgeDrift(DirectionBands* bands);

// Tests whether each plane of the test is the reference's chroma picked at
// one whole offset per direction (-2 .. 2 luma samples) with no filter:
// the picking's mean squared error within the noise of the test's luma
// against the reference (kDecimatedNoise times its mean squared error, at
// least kDecimatedFloor), every other offset's outside it and
// kDecimatedMargin times the picking's, and the filter fit's outside it
// and kDecimatedFilterMargin times the picking's. A plane that is
// gets the picking's figures in fit, decimated set. False, with the
// message in error, when a file cannot be read.
constexpr double kDecimatedNoise = 2.0;
constexpr double kDecimatedFloor = 0.25;
constexpr double kDecimatedMargin = 2.0;
constexpr double kDecimatedFilterMargin = 1.5;
bool testDecimation(const ProbeSource& source, int threads, double lumaMse, ProbeFit* fit,
                    std::string* error);

// A test frame is nearer another reference frame than its own when their
// luma's squared error is below this share of its own frame's: coding
// makes the next frames of still or slow content as near as its own, or a
// little nearer (blocks copied from the frame before).
constexpr double kStrayShare = 0.5;

// The first test frame whose luma has less than kStrayShare of the squared
// error against a reference frame one or two before or after it than
// against its own
// (into stray, and
// that reference frame into nearest; both -1 when none). False, with the
// message in error, when a file cannot be read.
bool findStrayFrame(const ProbeSource& source, int64_t* stray, int64_t* nearest,
                    std::string* error);

// The 95 % interval of a fit in one direction from the errors of each band
// of chroma rows at the fit (at), a step before it (before) and after it
// (after), steps of step luma samples, the fit at position. The curvature
// of the summed error against the spread of the bands' slopes gives the
// position's standard error (see docs/siting-probe.md); the interval is
// Student's t quantile for bands - 1 degrees of freedom times the larger of
// that and the error's own (the residual taken as independent noise over
// samples samples) either side of the parabola's vertex. False when the
// error has no minimum there (its curvature is not above 0).
bool fitInterval(const std::vector<double>& at, const std::vector<double>& before,
                 const std::vector<double>& after, double step, double position, int64_t samples,
                 double interval[2]);

// The two-sided 95 % quantile of Student's t with dof degrees of freedom
// (1.96 from 1000 up).
double studentT95(int64_t dof);

bool fitSiting(const ProbeSource& source, int threads, ProbeFit* fit, std::string* error);

// 10 log10(peak^2 / mean squared error), infinity for no error.
double psnrFromSse(double sse, int64_t samples, int depth);

// ---- named sitings: sitings.cpp ----

struct NamedSiting {
    const char* name;   // "left", "centre", "top-left", ...
    double across;      // luma samples; a direction not halved: 0
    double down;
    int locType;              // H.273 chroma_sample_loc_type, -1 when none applies
    const char* y4mTag;       // nullptr when Y4M has none
    const char* ffmpegName;   // -chroma_sample_location
};

// The named siting nearest to (across, down) among those of the layout
// (only the halved directions count); distance in luma samples.
const NamedSiting& nearestSiting(Subsampling subsampling, double across, double down,
                                 double* distance);

// The 4:2:0 siting of an H.273 chroma_sample_loc_type 0..5, nullptr for
// another number.
const NamedSiting* sitingOfLocType(int locType);

// ---- the report: report.cpp ----

// What the report tells: never the thread count, so that every count gives
// the same bytes.
struct FieldProbe;
struct ReportInput {
    const ProbeSource* source = nullptr;
    const ProbeFit* fit = nullptr;
    // A progressive test's fields fitted on their own, where the frame's
    // fit is poor (needsFieldCheck): a warning when they fit better.
    const FieldProbe* fields = nullptr;
};

// Agreement limits of the warnings.
constexpr double kPlanesApart = 2.0 / kPositionSteps;   // Cb and Cr further apart
// Frames whose luma correlates less than this with the reference's are
// not the same frames; above it, an inexact luma is coding noise unless a
// frame is nearer another reference frame than its own.
constexpr double kSameFramesCorrelation = 0.8;
// A poor fit: below kPoorPsnr dB, with less than kPoorExplained of the test
// chroma's variance explained by the model.
constexpr double kPoorPsnr = 30.0;
constexpr double kPoorExplained = 0.4;
// A fit whose 95 % interval is wider than this either side (luma samples)
// is not sharp.
constexpr double kSharpHalfWidth = 1.0 / kPositionSteps;
// A band of the band fits with less than this drop (dB) a quarter sample
// off its best point has too little detail to be placed.
constexpr double kBluntDrop = 0.2;
constexpr double kClaimApart = 2.0 / kPositionSteps;   // a Y4M claim further off
constexpr double kNamedApart = 2.0 / kPositionSteps;   // the nearest named siting further off

// The report's ways with numbers, shared by the -cost report: a position
// in luma samples ("0.5", "0.3125"); dB with two decimals, "inf" for an
// exact match; the same in JSON, null for an exact match; a JSON string;
// text padded on the left to width.
std::string positionText(double value);
std::string decibelText(double value);
std::string jsonNumber(double value);
std::string jsonString(const std::string& text);
std::string padLeft(const std::string& text, size_t width);

std::vector<std::string> reportWarnings(const ReportInput& input);
// Whether the report places any plane: the status is 0 when it does, 3
// when it does not.
bool reportPlacesAPlane(const ReportInput& input);
std::string formatReport(const ReportInput& input);
std::string formatJsonReport(const ReportInput& input);
// The report after its lines on the files: the positions, intervals,
// named siting and warnings; in JSON the keys from "horizontal" to
// "warnings", without braces.
std::string formatReportBody(const ReportInput& input);
std::string formatJsonReportBody(const ReportInput& input);

// The values of the JSON report's body (formatJsonReportBody), for
// callers that take numbers rather than text: NaN where the JSON has null
// for a position, an interval or a drop; psnr infinite where it has null
// (an exact match).
struct PlaneSummary {
    bool placed = false;
    std::string reason;   // empty when placed
    double horizontal = 0;
    double vertical = 0;
    double horizontalInterval[2] = {0, 0};
    double verticalInterval[2] = {0, 0};
    double psnr = 0;
    bool exact = false;
    double explained = 0;   // unrounded (the JSON gives four decimals)
    double sharpness[2] = {0, 0};
    bool decimated = false;
};

struct FitSummary {
    double horizontal = 0;   // the planes' mean position
    double vertical = 0;
    PlaneSummary plane[2];   // Cb, Cr
    double lumaPsnr = 0;
    double lumaCorrelation = 0;        // unrounded
    bool drifts[2] = {false, false};   // across, down
    double driftFrom[2] = {0, 0};
    double driftTo[2] = {0, 0};
    // The nearest named siting (the JSON's "nearest"), when known.
    const NamedSiting* nearest = nullptr;
    double nearestDistance = 0;
    bool nearestInside = false;
    bool claimed = false;   // a Y4M header's siting ("claimed")
    double claimedHorizontal = 0;
    double claimedVertical = 0;
    std::vector<std::string> warnings;
};

FitSummary summariseFit(const ReportInput& input);

// ---- interlaced tests: report.cpp ----

// Each field of an interlaced test fitted on its own (fieldView), and the
// whole frame's fit beside them, which tells a file whose chroma was
// subsampled across its fields by a progressive filter.
struct FieldProbe {
    ProbeSource field[2];   // top, bottom
    ProbeFit fit[2];
    ProbeFit frame;
};

// A file labelled interlaced whose whole frames fit better than each
// field by more than this (dB, the poorer plane's PSNR) was subsampled by
// a progressive filter; a file labelled progressive each of whose fields
// fits better than its whole frames by more than this, field by field.
constexpr double kFieldsApartDb = 0.5;

// Fits each field and the whole frame.
bool probeFields(const ProbeSource& source, int threads, FieldProbe* probe, std::string* error);
// Whether a progressive test's fit is poor enough to try its fields: a
// layout that halves the rows, a plane below kPoorPsnr.
bool needsFieldCheck(const ProbeSource& source, const ProbeFit& fit);
bool fieldReportPlacesAPlane(const FieldProbe& probe);
std::vector<std::string> fieldWarnings(const ProbeSource& source, const FieldProbe& probe);
std::string formatFieldReport(const ProbeSource& source, const FieldProbe& probe);
std::string formatFieldJsonReport(const ProbeSource& source, const FieldProbe& probe);

// The field report's values besides each field's body: whether both
// fields read as H.262's interlaced siting ("field_siting"), and the whole
// frames' position as if progressive and their poorer plane's PSNR.
struct FieldSummary {
    bool h262 = false;
    double progressive[2] = {0, 0};   // NaN where the JSON has null
    double progressivePsnr = 0;
    std::vector<std::string> warnings;
};

FieldSummary summariseFields(const ProbeSource& source, const FieldProbe& probe);

// ---- a whole probe: probe_run.cpp ----

// What one probe of a test against its reference finds: the files, and
// either the frames' fit (progressive; with the fields tried, where it is
// poor, in fields) or each field's (interlaced, source.fields 't' or 'b').
struct ProbeOutcome {
    ProbeSource source;
    ProbeFit fit;
    FieldProbe fields;
    bool interlaced = false;
    bool fieldsTried = false;
};

// Opens both files (openProbeSource), fits them on request.threads
// threads and closes them. False, with the message, as openProbeSource
// and the fits give it.
bool runProbe(const ProbeRequest& request, ProbeOutcome* outcome, std::string* error);

// The outcome's report, as text or JSON, and whether it places a plane
// (the status is 0 when it does, 3 when it does not).
std::string probeReport(const ProbeOutcome& outcome, bool json);
bool probePlacesAPlane(const ProbeOutcome& outcome);

// ---- what a siting mismatch costs: mismatch_cost.cpp, cost_report.cpp ----

// Opens and checks the reference alone, for -cost: raw 4:4:4 or Y4M C444,
// of width x height at the depth asked (or its Y4M header's). The layout
// is request.subsampling; chromaWidth and chromaHeight are set to the
// planes quartersieve's downsamplers give, floor(size / 2) in a halved
// direction. False with the message in error.
bool openCostSource(const ProbeRequest& request, ProbeSource* source, std::string* error);

// A chroma phase in quarter luma samples (quartersieve's -phase x y); a
// direction the layout does not halve keeps 0.
struct CostPhase {
    int32_t x = 0;
    int32_t y = 0;
};

// The phases of a layout, in the order of the tables' rows and columns:
// 4:2:0 the 16 pairs x = 0..3, then y = 0..3 within each x (0,0  0,1 ..
// 3,3); 4:2:2 x = 0..3; 4:4:0 y = 0..3.
std::vector<CostPhase> costPhases(Subsampling subsampling);

// The name of a phase that is a named siting, nullptr for the others:
// 4:2:0 (0,0) "top-left", (0,2) "left/mpeg2", (2,0) "top", (2,2)
// "centre/jpeg"; 4:2:2 0 "left", 2 "centre"; 4:4:0 0 "top", 2 "centre".
const char* costPhaseName(Subsampling subsampling, const CostPhase& phase);

// For every pair (phase used by the downsampler, phase assumed by the
// upsampler) the squared error of quartersieve's downsampler at the first
// then its matched upsampler at the second, against the reference's
// chroma, summed over every sample of every frame probed.
struct CostTable {
    Subsampling subsampling = Subsampling::S420;
    std::vector<CostPhase> phases;
    // Per plane (Cb, Cr): phases.size() rows (used) of phases.size()
    // cells (assumed), row after row.
    std::vector<double> sse[2];
    int64_t samplesPerPlane = 0;   // frames x width x height
    int depth = 8;
};

// Computes the table with threads threads, frame by frame (a few frames
// in memory at a time); the sums are the same for every thread count.
// False, with the message in error, when the reference cannot be read.
bool measureMismatchCost(const ProbeSource& source, int threads, CostTable* table,
                         std::string* error);

// The PSNR of cell (used, assumed) of a plane, peak 2^depth - 1, infinity
// for no error.
double costPsnr(const CostTable& table, int plane, size_t used, size_t assumed);

std::string formatCostReport(const ProbeSource& source, const CostTable& table);
std::string formatCostJson(const ProbeSource& source, const CostTable& table);
// The heat map: one panel per plane, a cell per pair coloured by its
// PSNR, the matched pairs outlined.
std::string formatCostSvg(const ProbeSource& source, const CostTable& table);

// A file written whole or not at all (the SVG): a temporary file in the
// same folder, created by startPendingFile, then renamed over path by
// finishPendingFile. startPendingFile refuses a path that names the
// reference (also through a link) or something other than a regular
// file; it also makes SIGINT, SIGTERM and SIGHUP remove the temporary
// file before they end the process. Either failing removes it, with the
// message in error; abandonPendingFile removes it.
struct PendingFile {
    std::string path;
    std::string tempPath;
    int fd = -1;
};

bool startPendingFile(const std::string& path, const ProbeFile& reference, PendingFile* file,
                      std::string* error);
bool finishPendingFile(PendingFile* file, const std::string& text, std::string* error);
void abandonPendingFile(PendingFile* file);

#endif
