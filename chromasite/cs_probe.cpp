// The siting probe over files, and its report: sitingprobe's own probe
// (runProbe) and its JSON, with the JSON's values as plain fields.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../common/y4m.h"
#include "../sitingprobe/sitingprobe.h"
#include "cs_internal.h"

namespace {

// A report and the memory its pointers point into.
struct ReportStore {
    // Kept by value, so its address is good for as long as the store lives. Callers hold only that
    // address and get back to the store through report.internal, which newStore sets.
    cs_probe_report report;
    std::string json;
    // One reason for each of the two planes. describeFit points the report at these strings'
    // buffers, so they must not be reassigned afterwards.
    std::string reasons[2];
    std::vector<std::string> warnings;
    // Pointers into the strings of warnings, in the same order; changing warnings after
    // setWarnings would leave them dangling.
    std::vector<const char*> warningTexts;
    // Filled for interlaced outcomes alone. Deleting the outer store deletes both, and with them
    // the reports its field[0] and field[1] point to.
    std::unique_ptr<ReportStore> fields[2];
    bool ofAField = false;   // owned by the report of both fields
};

// Copies the warnings before taking their addresses, as the caller's list belongs to a local
// summary that is soon gone. The pointers are appended without a clear, so a store takes one call;
// reportOf keeps to that.
void setWarnings(ReportStore* store, const std::vector<std::string>& warnings)
{
    store->warnings = warnings;
    for (const std::string& w : store->warnings)
        store->warningTexts.push_back(w.c_str());
    // Taken after the last push_back, which may move the vector's buffer. With no warnings the
    // pointer is nullptr and the count 0.
    store->report.warnings = store->warningTexts.empty() ? nullptr : store->warningTexts.data();
    store->report.warning_count = store->warningTexts.size();
}

// Whatever is neither S420 nor S422 comes out as 440, so a new Subsampling value needs a case of
// its own here.
cs_chroma chromaOf(Subsampling s)
{
    return s == Subsampling::S420   ? CS_CHROMA_420
           : s == Subsampling::S422 ? CS_CHROMA_422
                                    : CS_CHROMA_440;
}

// The files' keys of the report.
void describeSource(const ProbeSource& source, cs_probe_report* r)
{
    r->width = unsigned(source.width);
    r->height = unsigned(source.height);
    r->chroma = chromaOf(source.subsampling);
    r->depth = unsigned(source.depth);
    r->frames = source.frames;
    r->reference_frames = source.referenceFrames;
    r->test_frames = source.testFrames;
    r->frames_in_files = source.framesInFiles;
    r->fields = source.fields;
}

// A fit's values, as the JSON's body gives them.
void describeFit(const FitSummary& fit, ReportStore* store)
{
    // Text is handled in two ways: reasons are copied into the store, since fit is a local of the
    // caller, while the nearest siting's names are passed on as the pointers NamedSiting holds.
    cs_probe_report* r = &store->report;
    r->horizontal = fit.horizontal;
    r->vertical = fit.vertical;
    for (int p = 0; p < 2; ++p) {
        const PlaneSummary& in = fit.plane[p];
        cs_probe_plane& out = r->plane[p];
        out.placed = in.placed;
        store->reasons[p] = in.reason;
        // Points into the store's copy, so the assignment above has to come first: a later one
        // could move the text. A placed plane has nullptr here, whatever its summary's reason
        // says.
        out.reason = in.placed ? nullptr : store->reasons[p].c_str();
        out.horizontal = in.horizontal;
        out.vertical = in.vertical;
        for (int end = 0; end < 2; ++end) {
            out.horizontal_interval[end] = in.horizontalInterval[end];
            out.vertical_interval[end] = in.verticalInterval[end];
        }
        out.psnr = in.psnr;
        out.exact = in.exact;
        out.explained = in.explained;
        out.sharpness_horizontal = in.sharpness[0];
        out.sharpness_vertical = in.sharpness[1];
        out.decimated = in.decimated;
    }
    r->luma_psnr = fit.lumaPsnr;
    r->luma_correlation = fit.lumaCorrelation;
    for (int d = 0; d < 2; ++d) {
        r->drifts[d] = fit.drifts[d];
        r->drift_from[d] = fit.driftFrom[d];
        r->drift_to[d] = fit.driftTo[d];
    }
    // May be nullptr. The keys then become NaN, nullptr, false and -1 rather than 0, because 0 is
    // a value a position or distance could really have.
    const NamedSiting* named = fit.nearest;
    r->nearest_name = named != nullptr ? named->name : nullptr;
    r->nearest_horizontal = named != nullptr ? named->across : std::nan("");
    r->nearest_vertical = named != nullptr ? named->down : std::nan("");
    r->nearest_distance = named != nullptr ? fit.nearestDistance : std::nan("");
    r->nearest_inside = named != nullptr && fit.nearestInside;
    r->nearest_y4m = named != nullptr ? named->y4mTag : nullptr;
    r->nearest_loc_type = named != nullptr ? named->locType : -1;
    r->nearest_ffmpeg = named != nullptr ? named->ffmpegName : nullptr;
    r->claimed = fit.claimed;
    r->claimed_horizontal = fit.claimedHorizontal;
    r->claimed_vertical = fit.claimedVertical;
}

// Reports of both kinds, outer and field, start here, so a key that no later step fills reads as
// 0, nullptr or false. The progressive values start as NaN and stay so unless reportOf reaches its
// two-field branch.
ReportStore* newStore()
{
    ReportStore* store = new ReportStore;
    // Only the plain C report is cleared: the strings, vectors and unique_ptrs beside it are
    // already constructed, and zeroing the whole store would wreck them.
    std::memset(&store->report, 0, sizeof store->report);
    store->report.version = CS_API_VERSION;
    // The way back from a report to its store; cs_probe_report_json and cs_probe_free both rely on
    // it.
    store->report.internal = store;
    store->report.h262_fields = 0;
    store->report.progressive[0] = store->report.progressive[1] = std::nan("");
    store->report.progressive_psnr = std::nan("");
    return store;
}

// Builds one of two shapes. An outcome not marked interlaced puts its fit in the report itself and
// leaves field[] nullptr. An interlaced one hangs a report for each field under field[0] and
// field[1], and the outer report takes only what concerns both.
ReportStore* reportOf(const ProbeOutcome& outcome)
{
    // Held by unique_ptr until release, so an exception half way frees the store and the field
    // stores already attached to it.
    std::unique_ptr<ReportStore> store(newStore());
    cs_probe_report* r = &store->report;
    const ProbeSource& source = outcome.source;
    describeSource(source, r);
    // Only the outer store gets JSON text. The field stores' json stays empty, and
    // cs_probe_report_json refuses them by that.
    store->json = probeReport(outcome, true);
    r->placed_any = probePlacesAPlane(outcome);
    if (!outcome.interlaced) {
        ReportInput input;
        input.source = &source;
        input.fit = &outcome.fit;
        // Fields that were tried go to the summary even though the outcome isn't interlaced;
        // nullptr tells it that none were.
        input.fields = outcome.fieldsTried ? &outcome.fields : nullptr;
        const FitSummary fit = summariseFit(input);
        describeFit(fit, store.get());
        setWarnings(store.get(), fit.warnings);
        return store.release();
    }
    for (int f = 0; f < 2; ++f) {
        ReportInput input;
        input.source = &outcome.fields.field[f];
        input.fit = &outcome.fields.fit[f];
        const FitSummary fit = summariseFit(input);
        store->fields[f].reset(newStore());
        ReportStore* field = store->fields[f].get();
        // cs_probe_free does nothing for a report marked so; without the mark, freeing a field's
        // report and then the outer one would delete this store twice.
        field->ofAField = true;
        describeSource(outcome.fields.field[f], &field->report);
        describeFit(fit, field);
        setWarnings(field, fit.warnings);
        field->report.placed_any = reportPlacesAPlane(input);
        r->field[f] = &field->report;
    }
    // The outer report's warnings are those about the two fields together; each field's own stay
    // in its own report.
    const FieldSummary fields = summariseFields(source, outcome.fields);
    r->h262_fields = fields.h262;
    r->progressive[0] = fields.progressive[0];
    r->progressive[1] = fields.progressive[1];
    r->progressive_psnr = fields.progressivePsnr;
    setWarnings(store.get(), fields.warnings);
    return store.release();
}

// The size of a Y4M file's header, for params of width and height 0;
// false when it is no Y4M file.
bool y4mSize(const char* path, int32_t* width, int32_t* height)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    Y4mStream stream;
    std::string error;
    // The file is closed before the result is looked at, so success and failure both close it. The
    // size is written even when the header is refused: callers must go by the return value, not by
    // width and height.
    const bool ok = readY4mHeader(file, &stream, &error);
    std::fclose(file);
    *width = stream.width;
    *height = stream.height;
    return ok;
}

}   // namespace

extern "C" {

void cs_probe_params_default(cs_probe_params* params)
{
    if (params == nullptr)
        return;
    // Zero is a request to find out rather than a value: with width or height 0 probeFiles reads
    // the size from a Y4M header, and with chroma 0 it leaves the subsampling ungiven.
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->chroma = cs_chroma(0);
    params->depth = 0;
}

// cs_probe, its report naming the files labels[0] and labels[1] where
// labels is given.
static cs_status probeFiles(const char* reference, const char* test, const cs_probe_params* params,
                            const char* const* labels, cs_probe_report** report)
{
    // The version comes before the other fields are read, since it vouches for the struct's
    // layout. A null params is passed on with version 0 and has to be refused there, because
    // params is used without a further check below.
    cs_status status = csCheckVersion(params, params != nullptr ? params->version : 0, "params");
    if (status != CS_OK)
        return status;
    if (reference == nullptr || test == nullptr || report == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_probe: a pointer is NULL");
    *report = nullptr;
    ProbeRequest request;
    request.referencePath = reference;
    request.testPath = test;
    // One zero drops both values: with width 1920 and height 0 the 1920 is ignored. The test file
    // is asked first, the reference only when the test has no Y4M header.
    if (params->width == 0 || params->height == 0) {
        if (!y4mSize(test, &request.width, &request.height) &&
            !y4mSize(reference, &request.width, &request.height))
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "params: the width and height are needed where neither file is Y4M");
    } else {
        // Two bytes a sample are counted whatever the depth: 32768 x 32768 x 2 is exactly 2^31 and
        // passes, one column more does not. The two limits tested first keep the 64-bit product
        // from overflowing and the int32_t casts below from changing a value.
        if (params->width > INT32_MAX || params->height > INT32_MAX ||
            int64_t(params->width) * params->height * 2 > (int64_t(1) << 31))
            return csFail(CS_ERROR_INVALID_ARGUMENT, std::to_string(params->width) + " x " +
                                                         std::to_string(params->height) +
                                                         " is too large: a plane would pass 2 GiB");
        request.width = int32_t(params->width);
        request.height = int32_t(params->height);
    }
    // With chroma 0 neither request field is touched. 444 ends in the last branch with the unknown
    // values, as the probe needs a subsampled test.
    if (params->chroma != cs_chroma(0)) {
        request.subsamplingGiven = true;
        if (params->chroma == CS_CHROMA_420)
            request.subsampling = Subsampling::S420;
        else if (params->chroma == CS_CHROMA_422)
            request.subsampling = Subsampling::S422;
        else if (params->chroma == CS_CHROMA_440)
            request.subsampling = Subsampling::S440;
        else
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "params: chroma must be 420, 422 or 440, not " +
                              std::to_string(int(params->chroma)));
    }
    if (params->depth != 0 && (params->depth < 8 || params->depth > 16))
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "params: depth must be 0 or a number of bits from 8 to 16, not " +
                          std::to_string(params->depth));
    request.depth = int(params->depth);
    if (params->fields != 0 && params->fields != 't' && params->fields != 'b')
        return csFail(CS_ERROR_INVALID_ARGUMENT, "params: fields must be 0, 't' or 'b'");
    request.fields = params->fields;
    if (params->frames > INT32_MAX)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "params: frames must be at most " + std::to_string(INT32_MAX));
    request.frameLimit = params->frames;
    // The check has left its own message, which is read back and set again with the prefix. The
    // status is CS_ERROR_INVALID_ARGUMENT whatever the check returned.
    if (csCheckThreads(params->threads) != CS_OK)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "params: " + std::string(cs_last_error()));
    request.threads = params->threads > 1 ? int(params->threads) : 1;
    ProbeOutcome outcome;
    std::string error;
    // These functions are called from C, which can't catch a C++ exception, so running out of
    // memory in the probe or the report becomes a status.
    try {
        // The kind of failure is told by the text alone: a message that begins with "can't " is an
        // I/O failure, the rest are bad input. Rewording such a message in the probe would change
        // the status callers get.
        if (!runProbe(request, &outcome, &error))
            return csFail(error.compare(0, 6, "can't ") == 0 ? CS_ERROR_IO : CS_ERROR_INPUT, error);
        // After the probe has used the real paths and before reportOf writes the JSON, so that the
        // report shows the labels and not the names of temporary files.
        if (labels != nullptr) {
            outcome.source.reference.path = labels[0];
            outcome.source.test.path = labels[1];
        }
        *report = &reportOf(outcome)->report;
    } catch (const std::bad_alloc&) {
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    // The one failure that comes with a report: *report is already set and holds the reasons for
    // each plane. The caller has to free it just as after CS_OK.
    if (!(*report)->placed_any)
        return csFail(CS_ERROR_NOT_PLACED, "no plane could be placed: no siting is named");
    return csSucceed();
}

cs_status cs_probe(const char* reference, const char* test, const cs_probe_params* params,
                   cs_probe_report** report)
{
    return probeFiles(reference, test, params, nullptr, report);
}

// Writes the frames to two raw files and runs probeFiles over them, so frames in memory and files
// on disk are measured by the same path.
cs_status cs_probe_planes(const cs_image* reference, const cs_image* test, size_t frames,
                          const cs_probe_params* params, cs_probe_report** report)
{
    cs_status status = csCheckVersion(params, params != nullptr ? params->version : 0, "params");
    if (status != CS_OK)
        return status;
    if (reference == nullptr || test == nullptr || report == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_probe_planes: a pointer is NULL");
    *report = nullptr;
    if (frames < 1)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_probe_planes: no frames");
    // Every frame of the reference's size and depth.
    for (size_t f = 0; f < frames; ++f) {
        const std::string number = " frame " + std::to_string(f);
        // The status is assigned inside the condition, so the first check to fail returns its own
        // status, and its message names the image, such as "reference frame 3".
        if ((status = csCheckImage(&reference[f], ("reference" + number).c_str(), CS_CHROMA_444,
                                   3)) != CS_OK ||
            (status = csCheckImage(&test[f], ("test" + number).c_str(), cs_chroma(0), 3)) != CS_OK)
            return status;
        const cs_image& r = reference[f];
        const cs_image& t = test[f];
        if (t.chroma == CS_CHROMA_444 || t.chroma != test[0].chroma ||
            t.chroma_rounds_up != test[0].chroma_rounds_up)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "test" + number + " must be 420, 422 or 440, as frame 0");
        // Each reference is held to reference frame 0 and each test to its own reference, which
        // ties all images to one size and depth. The raw files have no header to say otherwise,
        // and probeFiles is told one size and depth for both.
        if (r.width != reference[0].width || r.height != reference[0].height ||
            r.depth != reference[0].depth || t.width != r.width || t.height != r.height ||
            t.depth != r.depth)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "reference and test" + number + " must have frame 0's size and depth");
    }
    // Raw files of the frames, in a folder of their own.
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so the
    // paths below can be built only after it has succeeded.
    std::string folder =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/chromasite-probe-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr)
        return csFail(CS_ERROR_IO, "can't make a folder for the frames in " + folder + ": " +
                                       std::strerror(errno));
    const std::string paths[2] = {folder + "/reference.yuv", folder + "/test.yuv"};
    const cs_image* images[2] = {reference, test};
    // Stops at the first failure, so the second file may not exist; the clean-up still tries both
    // names, and removing a missing file does nothing.
    for (int file = 0; file < 2 && status == CS_OK; ++file) {
        FILE* out = std::fopen(paths[file].c_str(), "wb");
        std::vector<uint8_t> bytes;
        for (size_t f = 0; f < frames && out != nullptr && status == CS_OK; ++f) {
            bytes.resize(csPackedBytes(images[file][f], 3));
            csMovePlanes(images[file][f], 3, bytes.data(), false);
            if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
                status = CS_ERROR_IO;
        }
        // fclose is tested too, because buffered bytes may reach the disk only then: a full disk
        // can show here though each fwrite succeeded. A null out ends the condition before fclose
        // could be given it.
        if (out == nullptr || std::fclose(out) != 0)
            status = CS_ERROR_IO;
        if (status != CS_OK)
            csFail(status,
                   "can't write the frames to " + paths[file] + ": " + std::strerror(errno));
    }
    if (status == CS_OK) {
        // The caller's fields, frames and threads are kept. Size, chroma and depth are replaced by
        // the images' own, whatever params says of them.
        cs_probe_params raw = *params;
        raw.width = reference[0].width;
        raw.height = reference[0].height;
        raw.chroma = test[0].chroma;
        raw.depth = reference[0].depth;
        const char* const labels[2] = {"reference frames in memory", "test frames in memory"};
        status = probeFiles(paths[0].c_str(), paths[1].c_str(), &raw, labels, report);
    }
    // A copy of the message set by the writing loop or by probeFiles, to be returned below with
    // its status, CS_ERROR_NOT_PLACED included.
    const std::string message = cs_last_error();
    // The files go first, as rmdir removes only an empty folder. The results of the clean-up don't
    // alter status.
    for (const std::string& path : paths)
        std::remove(path.c_str());
    rmdir(folder.c_str());
    return status == CS_OK ? csSucceed() : csFail(status, message);
}

// The text is a copy, so it outlives the report: the caller owns it and may free the report first.
// *json is written only on success.
cs_status cs_probe_report_json(const cs_probe_report* report, char** json)
{
    if (report == nullptr || json == nullptr || report->internal == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_probe_report_json: a pointer is NULL");
    const ReportStore* store = static_cast<const ReportStore*>(report->internal);
    if (store->json.empty())
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "cs_probe_report_json: a field's report has no JSON of its own");
    // One byte more than the text, for the terminating zero that c_str supplies and the memcpy
    // takes along.
    char* text = static_cast<char*>(std::malloc(store->json.size() + 1));
    if (text == nullptr)
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    std::memcpy(text, store->json.c_str(), store->json.size() + 1);
    *json = text;
    return csSucceed();
}

// Does nothing for nullptr or for a field's report. Freeing the outer report takes both field
// reports, the reasons and the warnings with it, so none of them may be read afterwards.
void cs_probe_free(cs_probe_report* report)
{
    ReportStore* store = report != nullptr ? static_cast<ReportStore*>(report->internal) : nullptr;
    if (store != nullptr && !store->ofAField)
        delete store;
}

}   // extern "C"
