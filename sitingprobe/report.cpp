// The report: a table for people, one JSON object for scripts, and the
// warnings both carry. Neither tells the thread count, so every thread
// count gives the same bytes.
#include "sitingprobe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kPlaneNames[2] = {"Cb", "Cr"};
const char* const kPlaneKeys[2] = {"cb", "cr"};

}   // namespace

// A position in luma samples: up to five decimals (a mean of two 1/16
// steps needs five), trailing zeros dropped: "0.5", "0.3125", "-0.03125".
std::string positionText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0")
        s = "0";
    return s;
}

// dB with two decimals; "inf" for an exact match.
std::string decibelText(double value)
{
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strcmp(text, "-0.00") == 0 ? "0.00" : text;
}

std::string jsonNumber(double value)
{
    return std::isinf(value) || std::isnan(value) ? "null" : decibelText(value);
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string padLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

namespace {

// A share as a percentage with one decimal: "98.5 %"; "-" when it is not
// a number (a flat test plane that the model misses).
std::string shareText(double value)
{
    if (std::isinf(value) || std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100 * value);
    return text;
}

// A limit as the code states it: "30", "0.2".
std::string limitText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A share with four decimals, null when it is not a number.
std::string jsonFraction(double value)
{
    if (std::isinf(value) || std::isnan(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

double across(const PlaneFit& fit)
{
    return double(fit.offset.x) / kPositionSteps;
}

double down(const PlaneFit& fit)
{
    return double(fit.offset.y) / kPositionSteps;
}

double meanAcross(const ProbeFit& fit)
{
    return (across(fit.plane[0]) + across(fit.plane[1])) / 2;
}

double meanDown(const ProbeFit& fit)
{
    return (down(fit.plane[0]) + down(fit.plane[1])) / 2;
}

// "(0.5, 0.5)", with "-" for a direction the layout does not halve.
std::string pairText(Subsampling s, double x, double y)
{
    return "(" + (halvesAcross(s) ? positionText(x) : std::string("-")) + ", " +
           (halvesDown(s) ? positionText(y) : std::string("-")) + ")";
}

std::string y4mTagText(Subsampling s, const NamedSiting& siting)
{
    if (siting.y4mTag != nullptr)
        return siting.y4mTag;
    if (s == Subsampling::S422)
        return "none (C422 tells no siting)";
    if (s == Subsampling::S440)
        return "none (Y4M has no 4:4:0)";
    if (siting.locType == 2)
        return "none (C420paldv: top-left to ffmpeg, alternate Cb and Cr rows to mjpegtools)";
    return "none";
}

// "left (chroma_sample_loc_type 0)", "unspecified".
std::string locationText(int locType)
{
    const NamedSiting* siting = sitingOfLocType(locType);
    return siting != nullptr ? std::string(siting->name) + " (chroma_sample_loc_type " +
                                   std::to_string(locType) + ")"
                             : std::string("unspecified");
}

// What a test stream claims, a line each ("" for a test that is no stream).
std::string claimsText(const ProbeSource& source)
{
    if (!source.test.stream)
        return "";
    const StreamClaims& c = source.claims;
    std::string out =
        "\nThe test stream claims (" + c.container + ", " + c.codec + ", " + c.pixelFormat + "):\n";
    out += "  chroma_location:   " + locationText(c.chromaLocType);
    if (c.containerChromaLocType >= 0 && c.containerChromaLocType != c.chromaLocType)
        out += "; the container says " + locationText(c.containerChromaLocType);
    out += "\n";
    out += "  color_range:       " +
           (c.fullRange < 0 ? std::string("unspecified")
                            : std::string(c.fullRange ? "full" : "limited") +
                                  " (video_full_range_flag " + std::to_string(c.fullRange) + ")") +
           "\n";
    out += "  matrix:            " + c.matrixName + " (matrix_coefficients " +
           std::to_string(c.matrix) + ")\n";
    out += "  transfer:          " + c.transferName + " (transfer_characteristics " +
           std::to_string(c.transfer) + ")\n";
    out += "  primaries:         " + c.primariesName + " (colour_primaries " +
           std::to_string(c.primaries) + ")\n";
    out += "  field order:       " + c.fieldOrder + "\n";
    return out;
}

// The same as a JSON object, null for a test that is no stream.
std::string claimsJson(const ProbeSource& source)
{
    if (!source.test.stream)
        return "null";
    const StreamClaims& c = source.claims;
    const NamedSiting* siting = sitingOfLocType(c.chromaLocType);
    std::string out = "{\"container\": " + jsonString(c.container);
    out += ", \"codec\": " + jsonString(c.codec);
    out += ", \"pix_fmt\": " + jsonString(c.pixelFormat);
    out += ", \"chroma_location\": " +
           (siting != nullptr ? jsonString(siting->name) : std::string("null"));
    out += ", \"chroma_sample_loc_type\": " +
           (siting != nullptr ? std::to_string(c.chromaLocType) : std::string("null"));
    const NamedSiting* container = sitingOfLocType(c.containerChromaLocType);
    out += ", \"container_chroma_location\": " +
           (container != nullptr ? jsonString(container->name) : std::string("null"));
    out += ", \"container_chroma_sample_loc_type\": " +
           (container != nullptr ? std::to_string(c.containerChromaLocType) : std::string("null"));
    out += ", \"color_range\": " +
           (c.fullRange < 0 ? std::string("null") : jsonString(c.fullRange ? "full" : "limited"));
    out += ", \"video_full_range_flag\": " +
           (c.fullRange < 0 ? std::string("null") : std::to_string(c.fullRange));
    out += ", \"matrix\": " + jsonString(c.matrixName);
    out += ", \"matrix_coefficients\": " + std::to_string(c.matrix);
    out += ", \"transfer\": " + jsonString(c.transferName);
    out += ", \"transfer_characteristics\": " + std::to_string(c.transfer);
    out += ", \"primaries\": " + jsonString(c.primariesName);
    out += ", \"colour_primaries\": " + std::to_string(c.primaries);
    out += ", \"field_order\": " + jsonString(c.fieldOrder) + "}";
    return out;
}

bool anyDrift(const ProbeFit& fit);

// The line a stream's chroma_location (who: "the stream", "the
// container") earns when the measurement puts the chroma elsewhere
// (further than kClaimApart in a direction the layout halves, and where
// the chroma does not drift: such a direction has no one position); ""
// when they agree or it tells none.
std::string claimMismatch(const ProbeSource& source, const ProbeFit& fit, const char* who,
                          int locType)
{
    const NamedSiting* claimed = source.test.stream ? sitingOfLocType(locType) : nullptr;
    if (claimed == nullptr)
        return "";
    const Subsampling s = source.subsampling;
    const double atX = meanAcross(fit);
    const double atY = meanDown(fit);
    if (!(halvesAcross(s) && !fit.bands.across.drifts &&
          std::fabs(atX - claimed->across) > kClaimApart) &&
        !(halvesDown(s) && !fit.bands.down.drifts && std::fabs(atY - claimed->down) > kClaimApart))
        return "";
    double distance = 0;
    const NamedSiting& named = nearestSiting(s, atX, atY, &distance);
    return std::string(who) + " says " + claimed->name + " (chroma_sample_loc_type " +
           std::to_string(locType) + "); its chroma sits at " +
           (distance <= kNamedApart && !anyDrift(fit) ? std::string(named.name) + " "
                                                      : std::string()) +
           pairText(s, atX, atY);
}

// The band positions of a plane in a direction: "0.5 0.4375 - ...", "-"
// for a band with too little detail; in JSON a list, null for those.
std::string bandsText(const BandPosition* bands, bool json)
{
    std::string out;
    for (int b = 0; b < kFitBands; ++b) {
        out += b == 0 ? "" : json ? ", " : " ";
        out += bands[b].known ? positionText(bands[b].position) : json ? "null" : "-";
    }
    return json ? "[" + out + "]" : out;
}

bool anyDrift(const ProbeFit& fit)
{
    return fit.bands.across.drifts || fit.bands.down.drifts;
}

// "(2i + 0, 2j + 1)": where a decimated plane's samples come from.
std::string pickText(Subsampling s, const PlaneFit& p)
{
    return "(" + (halvesAcross(s) ? "2i + " + positionText(across(p)) : std::string("i")) + ", " +
           (halvesDown(s) ? "2j + " + positionText(down(p)) : std::string("j")) + ")";
}

}   // namespace

std::vector<std::string> reportWarnings(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    std::vector<std::string> warnings;
    const PlaneFit& cb = fit.plane[0];
    const PlaneFit& cr = fit.plane[1];

    if ((x && std::fabs(across(cb) - across(cr)) > kPlanesApart) ||
        (y && std::fabs(down(cb) - down(cr)) > kPlanesApart))
        warnings.push_back("Cb and Cr sit apart, by more than 1/8 luma sample: Cb at " +
                           pairText(s, across(cb), down(cb)) + ", Cr at " +
                           pairText(s, across(cr), down(cr)) +
                           "; their mean is neither plane's siting");

    std::string poor;
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        if (p.psnr < kPoorPsnr && !(1 - p.unexplained >= kPoorExplained))
            poor += std::string(poor.empty() ? "" : ", ") + kPlaneNames[plane] + " " +
                    decibelText(p.psnr) + " dB PSNR with " + shareText(1 - p.unexplained) +
                    " of its variance explained";
    }
    if (!poor.empty())
        warnings.push_back("poor fit: " + poor + " (below " + limitText(kPoorPsnr) + " dB and " +
                           limitText(100 * kPoorExplained) +
                           " %): the test is not a subsampling of this reference");
    if (fit.lumaPsnr < kPoorPsnr)
        warnings.push_back("the test's luma is not the reference's (" + decibelText(fit.lumaPsnr) +
                           " dB PSNR, below " + limitText(kPoorPsnr) +
                           " dB): not the same frames, or not in the same order");

    std::string blunt;
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        if (p.decimated)
            continue;
        if (x && p.dropAcross < kBluntDrop)
            blunt += std::string(blunt.empty() ? "" : ", ") + kPlaneNames[plane] + " horizontal " +
                     decibelText(p.dropAcross) + " dB";
        if (y && p.dropDown < kBluntDrop)
            blunt += std::string(blunt.empty() ? "" : ", ") + kPlaneNames[plane] + " vertical " +
                     decibelText(p.dropDown) + " dB";
    }
    if (!blunt.empty())
        warnings.push_back("the fit is not sharp (" + blunt + " lost a quarter sample off, below " +
                           limitText(kBluntDrop) +
                           " dB): the chroma has too little detail to be placed to 1/16");

    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        if (p.atLimitAcross || p.atLimitDown)
            warnings.push_back(std::string(kPlaneNames[plane]) + "'s " +
                               (p.atLimitAcross && p.atLimitDown ? "horizontal and vertical "
                                                                   "positions are"
                                : p.atLimitAcross                ? "horizontal position is"
                                                                 : "vertical position is") +
                               " at the end of the search (-2 .. 2 luma samples): "
                               "the chroma may sit further off");
    }

    const DirectionBands* drift[2] = {&fit.bands.across, &fit.bands.down};
    for (int d = 0; d < 2; ++d)
        if (drift[d]->drifts)
            warnings.push_back("the chroma drifts from " + positionText(drift[d]->from) +
                               (d == 0 ? " at the left to " : " at the top to ") +
                               positionText(drift[d]->to) +
                               (d == 0 ? " at the right" : " at the bottom") +
                               ": the file was scaled, not subsampled on the luma grid");

    // A drifting direction has no one position to hold a claim against.
    if (source.claimKnown) {
        const double claimX = source.claimPhaseX / 4.0;
        const double claimY = source.claimPhaseY / 4.0;
        if ((!fit.bands.across.drifts && std::fabs(meanAcross(fit) - claimX) > kClaimApart) ||
            (!fit.bands.down.drifts && std::fabs(meanDown(fit) - claimY) > kClaimApart))
            warnings.push_back("the test's Y4M header tells " + pairText(s, claimX, claimY) +
                               ", but its chroma sits at " +
                               pairText(s, meanAcross(fit), meanDown(fit)));
    }
    // The container's claim, where it tells another, gets a line of its own.
    const StreamClaims& claims = source.claims;
    for (const std::string& mismatch :
         {claimMismatch(source, fit, "the stream", claims.chromaLocType),
          claims.containerChromaLocType != claims.chromaLocType
              ? claimMismatch(source, fit, "the container", claims.containerChromaLocType)
              : std::string()})
        if (!mismatch.empty())
            warnings.push_back(mismatch);
    if (!source.referenceRange.empty() && !source.testRange.empty() &&
        source.referenceRange != source.testRange)
        warnings.push_back("the reference's Y4M header tells XCOLORRANGE=" + source.referenceRange +
                           " and the test's XCOLORRANGE=" + source.testRange +
                           ": a range conversion changes the chroma's values, which the fit "
                           "counts as error");
    return warnings;
}

namespace {

void appendWarnings(const ReportInput& input, std::string* out)
{
    const std::vector<std::string> warnings = reportWarnings(input);
    if (!warnings.empty())
        *out += "\n";
    for (const std::string& w : warnings)
        *out += "warning: " + w + "\n";
}

}   // namespace

std::string formatReport(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    std::string out;
    out += "sitingprobe: test \"" + source.test.path + "\" against reference \"" +
           source.reference.path + "\"\n";
    out += std::to_string(source.width) + " x " + std::to_string(source.height) + ", " +
           subsamplingName(s) + ", " + std::to_string(source.depth) + " bits, " +
           std::to_string(source.frames) +
           (source.referenceFrames == source.testFrames
                ? " of " + std::to_string(source.framesInFiles) + " frames"
                : std::string(source.frames == 1 ? " frame" : " frames") +
                      " (the reference holds " + std::to_string(source.referenceFrames) +
                      ", the test " + std::to_string(source.testFrames) + ")") +
           "\n\n";
    out += "Chroma sample (i, j) sits at luma sample (2i + horizontal, 2j + vertical):\n\n";
    out += "                                                    dB lost a quarter sample off\n";
    out += "  plane  horizontal  vertical      PSNR  explained    horizontal  vertical\n";
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        out += "  " + std::string(kPlaneNames[plane]) + "   ";
        out += padLeft(x ? positionText(across(p)) : "-", 12);
        out += padLeft(y ? positionText(down(p)) : "-", 10);
        out += padLeft(decibelText(p.psnr) + " dB", 10);
        out += padLeft(shareText(1 - p.unexplained), 11);
        out += padLeft(x && !p.decimated ? decibelText(p.dropAcross) : "-", 14);
        out += padLeft(y && !p.decimated ? decibelText(p.dropDown) : "-", 10);
        out += "\n";
    }
    out += "  mean " + padLeft(x ? positionText(meanAcross(fit)) : "-", 12) +
           padLeft(y ? positionText(meanDown(fit)) : "-", 10) + "\n\n";
    for (int plane = 0; plane < 2; ++plane)
        if (fit.plane[plane].decimated)
            out += std::string(kPlaneNames[plane]) +
                   " is decimated (no filter): its sample (i, j) is the reference's at luma " +
                   pickText(s, fit.plane[plane]) + "\n";
    if (fit.plane[0].decimated || fit.plane[1].decimated)
        out += "\n";
    if (anyDrift(fit)) {
        out += "The chroma's position per band of the picture (\"-\": too little detail):\n";
        const DirectionBands* drift[2] = {&fit.bands.across, &fit.bands.down};
        for (int d = 0; d < 2; ++d)
            if (drift[d]->measured)
                for (int plane = 0; plane < 2; ++plane)
                    out += "  " + std::string(kPlaneNames[plane]) +
                           (d == 0 ? " horizontal, left to right:  "
                                   : " vertical, top to bottom:    ") +
                           bandsText(plane == 0 ? drift[d]->cb : drift[d]->cr, false) + "\n";
        out += "\n";
    }
    out += "Luma against the reference: " + decibelText(fit.lumaPsnr) + " dB PSNR\n";
    if (source.claimKnown)
        out += "The test's Y4M header tells " +
               pairText(s, source.claimPhaseX / 4.0, source.claimPhaseY / 4.0) + "\n";
    out += claimsText(source);

    if (anyDrift(fit)) {
        out += "\nNamed siting: none (the chroma drifts: no one siting or encoder flag tells "
               "it)\n";
        appendWarnings(input, &out);
        return out;
    }
    double distance = 0;
    const NamedSiting& named = nearestSiting(s, meanAcross(fit), meanDown(fit), &distance);
    out += "\nNearest named siting: " + std::string(named.name) + " " +
           pairText(s, named.across, named.down) + ", " + positionText(distance) +
           " luma samples away" +
           (distance > kNamedApart ? " (none is within 1/8 luma sample)" : "") + "\n";
    out += "  Y4M tag:                        " + y4mTagText(s, named) + "\n";
    if (named.locType >= 0) {
        const std::string type = std::to_string(named.locType);
        out += "  H.273 chroma_sample_loc_type:   " + type + "\n";
        out += "  x265 and x264:                  --chromaloc " + type + "\n";
    } else {
        out += "  H.273 chroma_sample_loc_type:   none (it is defined for 4:2:0)\n";
        out += "  x265 and x264:                  none (--chromaloc is for 4:2:0)\n";
    }
    out += "  ffmpeg:                         -chroma_sample_location " +
           std::string(named.ffmpegName) + "\n";

    appendWarnings(input, &out);
    return out;
}

std::string formatJsonReport(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    auto position = [](bool halved, double value) {
        return halved ? positionText(value) : std::string("null");
    };
    auto drop = [](bool halved, double value) {
        return halved ? jsonNumber(value) : std::string("null");
    };
    std::string out = "{";
    out += "\"reference\": " + jsonString(source.reference.path);
    out += ", \"test\": " + jsonString(source.test.path);
    out += ", \"width\": " + std::to_string(source.width);
    out += ", \"height\": " + std::to_string(source.height);
    out += ", \"subsampling\": " + jsonString(subsamplingName(s));
    out += ", \"depth\": " + std::to_string(source.depth);
    out += ", \"frames\": " + std::to_string(source.frames);
    out += ", \"reference_frames\": " + std::to_string(source.referenceFrames);
    out += ", \"test_frames\": " + std::to_string(source.testFrames);
    out += ", \"frames_in_files\": " + std::to_string(source.framesInFiles);
    out += ", \"horizontal\": " + position(x && !fit.bands.across.drifts, meanAcross(fit));
    out += ", \"vertical\": " + position(y && !fit.bands.down.drifts, meanDown(fit));
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        out += std::string(", \"") + kPlaneKeys[plane] + "\": {";
        out += "\"horizontal\": " + position(x, across(p));
        out += ", \"vertical\": " + position(y, down(p));
        out += ", \"psnr\": " + jsonNumber(p.psnr);
        out += ", \"explained\": " + jsonFraction(1 - p.unexplained);
        out += ", \"sharpness\": {\"horizontal\": " + drop(x && !p.decimated, p.dropAcross) +
               ", \"vertical\": " + drop(y && !p.decimated, p.dropDown) + "}";
        out += std::string(", \"decimated\": ") + (p.decimated ? "true" : "false");
        for (int d = 0; d < 2; ++d) {
            const DirectionBands& bands = d == 0 ? fit.bands.across : fit.bands.down;
            out += d == 0 ? ", \"horizontal_bands\": " : ", \"vertical_bands\": ";
            out += bands.measured && !p.decimated
                       ? bandsText(plane == 0 ? bands.cb : bands.cr, true)
                       : std::string("null");
        }
        out += "}";
    }
    out += ", \"luma_psnr\": " + jsonNumber(fit.lumaPsnr);
    out += ", \"drift\": {";
    for (int d = 0; d < 2; ++d) {
        const DirectionBands& bands = d == 0 ? fit.bands.across : fit.bands.down;
        out += d == 0 ? "\"horizontal\": " : ", \"vertical\": ";
        out += bands.drifts ? "{\"from\": " + positionText(bands.from) +
                                  ", \"to\": " + positionText(bands.to) + "}"
                            : std::string("null");
    }
    out += "}";
    double distance = 0;
    const NamedSiting& named = nearestSiting(s, meanAcross(fit), meanDown(fit), &distance);
    if (anyDrift(fit)) {
        out += ", \"nearest\": null";
    } else {
        out += ", \"nearest\": {\"name\": " + jsonString(named.name);
        out += ", \"horizontal\": " + position(x, named.across);
        out += ", \"vertical\": " + position(y, named.down);
        out += ", \"distance\": " + positionText(distance);
        out += ", \"y4m\": " + (named.y4mTag != nullptr ? jsonString(named.y4mTag) : "null");
        out += ", \"chroma_sample_loc_type\": " +
               (named.locType >= 0 ? std::to_string(named.locType) : std::string("null"));
        out += ", \"ffmpeg\": " + jsonString(named.ffmpegName) + "}";
    }
    if (source.claimKnown)
        out += ", \"claimed\": {\"horizontal\": " + positionText(source.claimPhaseX / 4.0) +
               ", \"vertical\": " +
               (halvesDown(s) ? positionText(source.claimPhaseY / 4.0) : std::string("null")) + "}";
    else
        out += ", \"claimed\": null";
    out += ", \"claims\": " + claimsJson(source);
    out += ", \"warnings\": [";
    const std::vector<std::string> warnings = reportWarnings(input);
    for (size_t w = 0; w < warnings.size(); ++w)
        out += (w > 0 ? ", " : "") + jsonString(warnings[w]);
    out += "]}\n";
    return out;
}
