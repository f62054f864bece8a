// The report: a table for people, one JSON object for scripts, and the
// warnings both carry. Neither tells the thread count, so every thread
// count gives the same bytes.
#include "sitingprobe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a finished fit into text, JSON or a plain summary, without measuring chroma itself except
// through probeFields, which runs the fits for interlaced material. The three outputs share the
// helpers for means, intervals and warnings, so they agree on when a position exists: the
// direction must be halved and a plane placed, and a drifting direction gets no mean. Body
// functions write the part that is the same for a frame and for a field; the whole-file functions
// put the files' lines or keys around them. For interlaced sources each field goes through the
// same body with its own view of the source, followed by what holds for both fields together.
const char* const kPlaneNames[2] = {"Cb", "Cr"};
const char* const kPlaneKeys[2] = {"cb", "cr"};

std::string filesLines(const ProbeSource& source);
std::string jsonFilesKeys(const ProbeSource& source);
std::string fieldSubsampledText(const ProbeSource& source, const ProbeFit& frame,
                                const FieldProbe& probe);

}   // namespace

// A position in luma samples: up to five decimals (a mean of two 1/16
// steps needs five), trailing zeros dropped: "0.5", "0.3125", "-0.03125".
std::string positionText(double value)
{
    // Five decimals hold the finest value exactly: the mean of 0 and -1/16 is -0.03125.
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    std::string s = text;
    // Stops at the decimal point, so zeros before it are kept: "10.00000" becomes "10." here and
    // "10" below, not "1".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    // A tiny negative value such as -0.000001 prints as "-0.00000" and would be left as "-0".
    if (s == "-0")
        s = "0";
    return s;
}

// dB with two decimals; "inf" for an exact match.
std::string decibelText(double value)
{
    // Covers both signs of infinity only; jsonNumber turns NaN into null before it gets here.
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // A value such as -0.001 rounds to "-0.00", a sign that would suggest a loss where there is
    // none.
    return std::strcmp(text, "-0.00") == 0 ? "0.00" : text;
}

std::string jsonNumber(double value)
{
    // JSON has no infinity and no NaN. An exact match therefore has a null PSNR, and the separate
    // "exact" key tells it from a missing value.
    return std::isinf(value) || std::isnan(value) ? "null" : decibelText(value);
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    // The byte must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and be escaped. Bytes from 0x80 up pass through unchanged.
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
    // Text wider than its column is kept whole and pushes the rest of the line to the right, so no
    // figure is ever cut.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

namespace {

// A share below 1 that would round to 1: the most its decimals can show
// without claiming a perfect match.
double belowWhole(double value, double step)
{
    // With step 0.001, 0.9997 lies above 0.9995 and would round to 1, so it becomes 0.999 and
    // prints as 99.9 %. Exactly 1 passes through, as does anything that rounds down by itself.
    return value < 1 && value > 1 - step / 2 ? 1 - step : value;
}

// A share as a percentage with one decimal: "98.5 %", never "100.0 %" for
// less than all; "-" when it is not a number (a flat test plane).
std::string shareText(double value)
{
    // Must come before belowWhole and the formatting, which would print "nan %" or "inf %".
    if (std::isinf(value) || std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100 * belowWhole(value, 0.001));
    return text;
}

// A fit's PSNR: "exact" for an exact match, "-" for one without error
// that is no match (a flat plane: every position matches).
std::string fitDecibelText(const PlaneFit& p)
{
    // The exact flag is looked at first because an exact match has an infinite PSNR too; asked the
    // other way round it would show as "-".
    return p.exact ? "exact" : std::isinf(p.psnr) ? "-" : decibelText(p.psnr) + " dB";
}

// An interval's ends with four decimals.
std::string intervalEnd(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    // As in decibelText, a small negative end that rounds to zero loses its sign.
    return std::strcmp(text, "-0.0000") == 0 ? "0.0000" : text;
}

std::string intervalText(const PlaneFit& p, int direction)
{
    // Direction 0 is across and 1 is down, the order that interval, halfWidth and the local arrays
    // in this code share.
    return "[" + intervalEnd(p.interval[direction][0]) + ", " +
           intervalEnd(p.interval[direction][1]) + "]";
}

// A limit as the code states it: "30", "0.2".
std::string limitText(double value)
{
    // "%g" drops trailing zeros, so a limit reads in a message as it would be written by hand, and
    // the message follows when the constant changes.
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
    // The same cap as in shareText, with the step of four decimals: 0.99997 gives 0.9999, so a
    // script that compares with 1 sees only a full match.
    std::snprintf(text, sizeof text, "%.4f", belowWhole(value, 0.0001));
    return text;
}

double across(const PlaneFit& fit)
{
    // The offset counts whole steps, kPositionSteps to a luma sample. The cast comes before the
    // division, or the fraction would be lost.
    return double(fit.offset.x) / kPositionSteps;
}

double down(const PlaneFit& fit)
{
    return double(fit.offset.y) / kPositionSteps;
}

int placedPlanes(const ProbeFit& fit)
{
    // 0, 1 or 2. Zero means that the means below have no meaning, so callers check this before
    // they report a position.
    return int(fit.plane[0].placed) + int(fit.plane[1].placed);
}

// The mean position of the planes placed; 0 when none is.
double meanAcross(const ProbeFit& fit)
{
    // With one plane placed the mean is that plane's own position: Cb at 0.5 and Cr unplaced gives
    // 0.5, not 0.25. The 0 for no plane is also a valid position, so it can't serve as a sign that
    // nothing was found.
    double sum = 0;
    for (const PlaneFit& p : fit.plane)
        sum += p.placed ? across(p) : 0;
    return placedPlanes(fit) > 0 ? sum / placedPlanes(fit) : 0;
}

double meanDown(const ProbeFit& fit)
{
    // The same rule as meanAcross, for the vertical.
    double sum = 0;
    for (const PlaneFit& p : fit.plane)
        sum += p.placed ? down(p) : 0;
    return placedPlanes(fit) > 0 ? sum / placedPlanes(fit) : 0;
}

// The placed planes' intervals (plane and direction) that leave out the
// named siting, as "Cb horizontally, Cr vertically"; "" when none does.
std::string intervalsMissing(const ProbeFit& fit, Subsampling s, const NamedSiting& named)
{
    // Index 0 is across and 1 is down, matching p.interval, so one loop serves both directions.
    const bool halved[2] = {halvesAcross(s), halvesDown(s)};
    const double at[2] = {named.across, named.down};
    const char* const directions[2] = {" horizontally", " vertically"};
    std::string missing;
    for (int plane = 0; plane < 2; ++plane)
        for (int d = 0; d < 2; ++d) {
            const PlaneFit& p = fit.plane[plane];
            // The ends of an interval count as inside. A direction that isn't halved is skipped,
            // as its chroma has no siting to compare.
            if (p.placed && halved[d] && (at[d] < p.interval[d][0] || at[d] > p.interval[d][1]))
                missing +=
                    std::string(missing.empty() ? "" : ", ") + kPlaneNames[plane] + directions[d];
        }
    return missing;
}

// Lossy coding rather than other frames: the luma has an error but
// follows the reference's.
bool codingNoise(const ProbeFit& fit)
{
    // An infinite luma PSNR means identical luma, so no coding took place. This and otherFrames
    // can't both hold; with identical luma and no stray frame neither does.
    return !std::isinf(fit.lumaPsnr) && fit.lumaCorrelation >= kSameFramesCorrelation &&
           fit.strayFrame < 0;
}

// The luma tells other frames, or frames in another order.
bool otherFrames(const ProbeFit& fit)
{
    // A stray frame is enough even when the luma correlates well, as happens when similar frames
    // are merely swapped.
    return fit.strayFrame >= 0 ||
           (!std::isinf(fit.lumaPsnr) && fit.lumaCorrelation < kSameFramesCorrelation);
}

// The widest 95 % interval of the planes placed: "+/-0.0312 luma samples
// (Cb horizontally)"; "" when none is placed.
std::string widestInterval(const ProbeFit& fit, Subsampling s)
{
    const bool halved[2] = {halvesAcross(s), halvesDown(s)};
    const char* const directions[2] = {"horizontally", "vertically"};
    // -1 stands for nothing found yet. It is tested before the comparison below, which would
    // otherwise index the planes with it.
    int widestPlane = -1;
    int widestDirection = 0;
    for (int plane = 0; plane < 2; ++plane)
        for (int d = 0; d < 2; ++d)
            if (fit.plane[plane].placed && halved[d] &&
                (widestPlane < 0 || fit.plane[plane].halfWidth[d] >
                                        fit.plane[widestPlane].halfWidth[widestDirection])) {
                // The comparison is strict, so among equal widths the first one stays: Cb before
                // Cr, and horizontal before vertical.
                widestPlane = plane;
                widestDirection = d;
            }
    if (widestPlane < 0)
        return "";
    return "+/-" + intervalEnd(fit.plane[widestPlane].halfWidth[widestDirection]) +
           " luma samples (" + kPlaneNames[widestPlane] + " " + directions[widestDirection] + ")";
}

// "(0.5, 0.5)", with "-" for a direction the layout does not halve.
std::string pairText(Subsampling s, double x, double y)
{
    return "(" + (halvesAcross(s) ? positionText(x) : std::string("-")) + ", " +
           (halvesDown(s) ? positionText(y) : std::string("-")) + ")";
}

std::string y4mTagText(Subsampling s, const NamedSiting& siting)
{
    // A tag of the siting's own wins. The cases after it only explain why there is none, from the
    // layout as a whole down to the single 4:2:0 siting that has a reason of its own.
    if (siting.y4mTag != nullptr)
        return siting.y4mTag;
    if (s == Subsampling::S422)
        return "none (C422 is co-sited)";
    if (s == Subsampling::S440)
        return "none (Y4M has no 4:4:0)";
    if (siting.locType == 2)
        return "none (C420paldv: top-left to ffmpeg, alternate Cb and Cr rows to mjpegtools)";
    return "none";
}

// "left (chroma_sample_loc_type 0)", "unspecified".
std::string locationText(int locType)
{
    // A code without a named siting reads as unspecified rather than being printed as a bare
    // number.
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
    // The container gets its own words only when it tells something and contradicts the stream, so
    // an agreeing file keeps a single location on the line.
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
    // The name and the number both depend on this pointer, so the two keys are null together and a
    // script need check only one.
    const NamedSiting* siting = sitingOfLocType(c.chromaLocType);
    std::string out = "{\"container\": " + jsonString(c.container);
    out += ", \"codec\": " + jsonString(c.codec);
    out += ", \"pix_fmt\": " + jsonString(c.pixelFormat);
    out += ", \"chroma_location\": " +
           (siting != nullptr ? jsonString(siting->name) : std::string("null"));
    out += ", \"chroma_sample_loc_type\": " +
           (siting != nullptr ? std::to_string(c.chromaLocType) : std::string("null"));
    // Unlike the text, the JSON gives the container's claim even when it equals the stream's, so
    // the keys don't depend on the values.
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

// Declared ahead because claimMismatch uses it before its definition.
bool anyDrift(const ProbeFit& fit);

// Whose siting a Y4M header's claim is: "" for the frame's, " for the top
// field" (or bottom) in a field's view, where it is in the field's rows.
std::string claimOwnerText(const ProbeSource& source)
{
    // A negative field is the whole frame; 0 is the top field and 1 the bottom one.
    if (source.test.field < 0)
        return "";
    return source.test.field == 0 ? " for the top field" : " for the bottom field";
}

// The line a stream's chroma_location (who: "the stream", "the
// container") earns when the measurement puts the chroma elsewhere
// (further than kClaimApart in a direction the layout halves, and where
// the chroma does not drift: such a direction has no one position); ""
// when they agree, it tells none, or no plane is placed.
std::string claimMismatch(const ProbeSource& source, const ProbeFit& fit, const char* who,
                          int locType)
{
    // A test that is no stream is folded into the case of no claim, so the same test ends both.
    const NamedSiting* claimed = source.test.stream ? sitingOfLocType(locType) : nullptr;
    if (claimed == nullptr || placedPlanes(fit) == 0)
        return "";
    const Subsampling s = source.subsampling;
    const double atX = meanAcross(fit);
    const double atY = meanDown(fit);
    // A direction counts against the claim only if the layout halves it, it doesn't drift and it
    // is too far off; one such direction is enough. For 4:2:2 only the horizontal can contradict,
    // whatever the claim says of the vertical.
    if (!(halvesAcross(s) && !fit.bands.across.drifts &&
          std::fabs(atX - claimed->across) > kClaimApart) &&
        !(halvesDown(s) && !fit.bands.down.drifts && std::fabs(atY - claimed->down) > kClaimApart))
        return "";
    // nearestSiting gives a siting however far it lies, so the name is added only within
    // kNamedApart and without drift. Otherwise the message gives the position alone.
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
        // An unknown band keeps its slot, so that the entries still line up with the bands of the
        // picture and with the other plane's.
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
    // A direction that isn't halved has one chroma sample for each luma sample, so its index
    // stands alone. For 4:2:0 at offset (0, 1) this gives "(2i + 0, 2j + 1)".
    return "(" + (halvesAcross(s) ? "2i + " + positionText(across(p)) : std::string("i")) + ", " +
           (halvesDown(s) ? "2j + " + positionText(down(p)) : std::string("j")) + ")";
}

}   // namespace

bool reportPlacesAPlane(const ReportInput& input)
{
    return placedPlanes(*input.fit) > 0;
}

// The single source of warnings for the text, the JSON and the summary, so a new one added here
// reaches all three. The order of the blocks is the order of the output. Most blocks stand on
// their own; the luma figures and the two readings of the luma, coding noise or other frames, are
// shared so that the messages don't contradict each other.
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

    // Needs both planes placed. The mean is reported as the siting, and with Cb at 0 and Cr at 0.5
    // it would be 0.25, where neither sits. The text spells out 1/8 while the test uses
    // kPlanesApart, so the two have to change together.
    if (cb.placed && cr.placed &&
        ((x && std::fabs(across(cb) - across(cr)) > kPlanesApart) ||
         (y && std::fabs(down(cb) - down(cr)) > kPlanesApart)))
        warnings.push_back("Cb and Cr sit apart, by more than 1/8 luma sample: Cb at " +
                           pairText(s, across(cb), down(cb)) + ", Cr at " +
                           pairText(s, across(cr), down(cr)) +
                           "; their mean is neither plane's siting");

    std::string poor;
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        // Both a low PSNR and a low explained share are needed. The share is tested as "not at
        // least" because it can be NaN for a flat plane: a NaN then counts as poor, where a plain
        // "less than" would let it pass.
        if (p.psnr < kPoorPsnr && !(1 - p.unexplained >= kPoorExplained))
            poor += std::string(poor.empty() ? "" : ", ") + kPlaneNames[plane] + " " +
                    decibelText(p.psnr) + " dB PSNR with " + shareText(1 - p.unexplained) +
                    " of its variance explained";
    }
    // Built once, since several of the messages below quote the same luma figures.
    const std::string lumaFigures =
        decibelText(fit.lumaPsnr) + " dB PSNR, correlation " + jsonFraction(fit.lumaCorrelation);
    if (!poor.empty())
        warnings.push_back("poor fit: " + poor + " (below " + limitText(kPoorPsnr) + " dB and " +
                           limitText(100 * kPoorExplained) + " %): " +
                           (codingNoise(fit)
                                ? "coding noise (luma " + lumaFigures +
                                      ") hides the chroma, or the test is not a subsampling of "
                                      "this reference"
                                : std::string("the test is not a subsampling of this reference")));
    // Two ways in: a low luma PSNR that coding noise can't account for, or a stray frame. With a
    // stray frame the PSNR may be above the limit, which is why the "below" part is conditional.
    // Frame numbers are stored from 0 and shown from 1.
    if ((fit.lumaPsnr < kPoorPsnr && !codingNoise(fit)) || fit.strayFrame >= 0)
        warnings.push_back(
            "the test's luma is not the reference's (" + lumaFigures +
            (fit.lumaPsnr < kPoorPsnr ? ", below " + limitText(kPoorPsnr) + " dB" : "") +
            "): not the same frames, or not in the same order" +
            (fit.strayFrame >= 0 ? " (the test's frame " + std::to_string(fit.strayFrame + 1) +
                                       " is nearer the reference's frame " +
                                       std::to_string(fit.strayNearest + 1) + " than its own)"
                                 : std::string()));
    // Never appears beside the warning above: coding noise requires that there is no stray frame,
    // and it rules out the other way into that warning.
    if (fit.lumaPsnr < kPoorPsnr && codingNoise(fit)) {
        // Empty when no plane is placed; the message then ends after "coded".
        const std::string widest = widestInterval(fit, s);
        warnings.push_back(
            "coding noise: the test's luma matches the reference's only to "
            "lossy-coding levels (" +
            lumaFigures + ", below " + limitText(kPoorPsnr) + " dB): the same frames, coded" +
            (widest.empty() ? std::string() : "; the widest 95 % interval is " + widest));
    }

    std::string blunt;
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        // A decimated plane holds picked reference samples, so the width of a fit says nothing
        // about how well its position is known.
        if (p.decimated)
            continue;
        // Each direction is judged by itself and only if it is halved, so the message can name one
        // plane and one direction.
        if (p.placed && x && p.halfWidth[0] > kSharpHalfWidth)
            blunt += std::string(blunt.empty() ? "" : ", ") + kPlaneNames[plane] +
                     " horizontal +/-" + intervalEnd(p.halfWidth[0]);
        if (p.placed && y && p.halfWidth[1] > kSharpHalfWidth)
            blunt += std::string(blunt.empty() ? "" : ", ") + kPlaneNames[plane] + " vertical +/-" +
                     intervalEnd(p.halfWidth[1]);
    }
    // The reason goes from the most specific to the most general: coding noise, then other frames,
    // and lack of detail only when the luma explains nothing. The 1/16 in the text belongs to
    // kSharpHalfWidth and has to follow it.
    if (!blunt.empty())
        warnings.push_back(
            "the fit is not sharp (" + blunt +
            " luma samples, 95 % intervals wider than +/-1/16): " +
            (codingNoise(fit) ? "coding noise (luma " + lumaFigures +
                                    ") leaves the chroma too little detail to be placed to 1/16"
             : otherFrames(fit)
                 ? std::string("the test's frames are not the reference's (see the luma)")
                 : std::string("the chroma has too little detail to be placed to 1/16")));

    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        // A best position on the edge of the search may be only the nearest that was allowed, so
        // the value is reported but qualified. A plane at both limits gets one warning, not two.
        if (p.placed && (p.atLimitAcross || p.atLimitDown))
            warnings.push_back(std::string(kPlaneNames[plane]) + "'s " +
                               (p.atLimitAcross && p.atLimitDown ? "horizontal and vertical "
                                                                   "positions are"
                                : p.atLimitAcross                ? "horizontal position is"
                                                                 : "vertical position is") +
                               " at the end of the search (-2 .. 2 luma samples): "
                               "the chroma may sit further off");
    }

    // Index 0 is across and 1 is down; the words for left, right, top and bottom below hang on
    // that order.
    const DirectionBands* drift[2] = {&fit.bands.across, &fit.bands.down};
    for (int d = 0; d < 2; ++d)
        if (drift[d]->drifts)
            warnings.push_back("the chroma drifts from " + positionText(drift[d]->from) +
                               (d == 0 ? " at the left to " : " at the top to ") +
                               positionText(drift[d]->to) +
                               (d == 0 ? " at the right" : " at the bottom") +
                               ": the file was scaled, not subsampled on the luma grid");

    // A drifting direction has no one position to hold a claim against,
    // and planes that cannot be placed none at all.
    if (source.claimKnown && placedPlanes(fit) > 0) {
        // Claims are stored in quarters of a luma sample: a phase of 2 is 0.5.
        const double claimX = source.claimPhaseX / 4.0;
        const double claimY = source.claimPhaseY / 4.0;
        if ((!fit.bands.across.drifts && std::fabs(meanAcross(fit) - claimX) > kClaimApart) ||
            (!fit.bands.down.drifts && std::fabs(meanDown(fit) - claimY) > kClaimApart))
            warnings.push_back("the test's Y4M header tells " + pairText(s, claimX, claimY) +
                               claimOwnerText(source) + ", but its chroma sits at " +
                               pairText(s, meanAcross(fit), meanDown(fit)));
    }
    // Non-null when the caller has also fitted the fields of a test labelled progressive. The text
    // comes back empty when the fields fit no better than the frames.
    if (input.fields != nullptr) {
        const std::string fields = fieldSubsampledText(source, fit, *input.fields);
        if (!fields.empty())
            warnings.push_back(fields);
    }
    // The container's claim, where it tells another, gets a line of its own.
    const StreamClaims& claims = source.claims;
    // The container is checked only when it differs from the stream; otherwise the same
    // contradiction would be reported twice.
    for (const std::string& mismatch :
         {claimMismatch(source, fit, "the stream", claims.chromaLocType),
          claims.containerChromaLocType != claims.chromaLocType
              ? claimMismatch(source, fit, "the container", claims.containerChromaLocType)
              : std::string()})
        if (!mismatch.empty())
            warnings.push_back(mismatch);
    // Both headers must name a range. One that is silent proves no difference.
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
    // The blank line goes out only ahead of at least one warning, so a report without warnings
    // doesn't end in an empty line.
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
    std::string out;
    out += filesLines(source) + "\n\n";
    // The files' lines stay out of the body because formatFieldReport prints them once and then
    // calls the body for each field.
    return out + formatReportBody(input);
}

std::string formatReportBody(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    std::string out;
    out += "Chroma sample (i, j) sits at luma sample (2i + horizontal, 2j + vertical):\n\n";
    // The headings are aligned by hand with the padLeft widths in the loop: 7 characters for the
    // plane's name, then 12, 10, 10, 11, 14 and 10. A change to a width needs the same change here
    // and in the line of means.
    out += "                                                    dB lost a quarter sample off\n";
    out += "  plane  horizontal  vertical      PSNR  explained    horizontal  vertical\n";
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        out += "  " + std::string(kPlaneNames[plane]) + "   ";
        // A dash stands both for a direction that isn't halved and for a plane that couldn't be
        // placed; the interval section further down gives the reason for the latter.
        out += padLeft(x && p.placed ? positionText(across(p)) : "-", 12);
        out += padLeft(y && p.placed ? positionText(down(p)) : "-", 10);
        out += padLeft(fitDecibelText(p), 10);
        out += padLeft(shareText(1 - p.unexplained), 11);
        // The loss a quarter sample off tells how sharp the fit is, and a decimated plane has no
        // such figure to show.
        out += padLeft(x && p.placed && !p.decimated ? decibelText(p.dropAcross) : "-", 14);
        out += padLeft(y && p.placed && !p.decimated ? decibelText(p.dropDown) : "-", 10);
        out += "\n";
    }
    // One placed plane is enough for the line of means, which then repeats that plane.
    const bool any = placedPlanes(fit) > 0;
    out += "  mean " + padLeft(x && any ? positionText(meanAcross(fit)) : "-", 12) +
           padLeft(y && any ? positionText(meanDown(fit)) : "-", 10) + "\n\n";
    for (int plane = 0; plane < 2; ++plane)
        if (fit.plane[plane].decimated)
            out += std::string(kPlaneNames[plane]) +
                   " is decimated (no filter): its sample (i, j) is the reference's at luma " +
                   pickText(s, fit.plane[plane]) + "\n";
    if (fit.plane[0].decimated || fit.plane[1].decimated)
        out += "\n";
    // Band positions appear in the text only with drift; the JSON gives them whenever they were
    // measured.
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
    // The phases are quarters of a luma sample, as in the warnings. In a field's report the owner
    // text says which field the claim is for.
    if (source.claimKnown)
        out += "The test's Y4M header tells " +
               pairText(s, source.claimPhaseX / 4.0, source.claimPhaseY / 4.0) +
               claimOwnerText(source) + "\n";
    out += claimsText(source);

    out += "\n95 % intervals of the positions, in luma samples:\n";
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        // A plane without a position has no interval either, so its line carries the reason
        // instead.
        if (!p.placed) {
            out +=
                "  " + std::string(kPlaneNames[plane]) + ": cannot be placed: " + p.reason + "\n";
            continue;
        }
        out += "  " + std::string(kPlaneNames[plane]) + "   horizontal " +
               (x ? intervalText(p, 0) : std::string("-")) + "   vertical " +
               (y ? intervalText(p, 1) : std::string("-")) + "\n";
    }
    // Drift is asked first: a drifting plane is placed and has a mean, and without this branch
    // that mean would be given a siting's name.
    if (anyDrift(fit)) {
        out += "\nNamed siting: none (the chroma drifts: no one siting or encoder flag tells "
               "it)\n";
    } else if (!any) {
        out += "\nNo named siting: neither plane can be placed\n";
    } else {
        // Filled by nearestSiting. The nearest siting is printed even when it is far off, with the
        // distance and a remark beyond kNamedApart, so the reader can judge the match.
        double distance = 0;
        const NamedSiting& named = nearestSiting(s, meanAcross(fit), meanDown(fit), &distance);
        const std::string missing = intervalsMissing(fit, s, named);
        out += "\nNearest named siting: " + std::string(named.name) + " " +
               pairText(s, named.across, named.down) + ", " + positionText(distance) +
               " luma samples away" +
               (distance > kNamedApart ? " (none is within 1/8 luma sample)" : "") + "\n";
        out += "  Y4M tag:                        " + y4mTagText(s, named) + "\n";
        // A negative type marks a siting outside 4:2:0, for which H.273's codes and the encoders'
        // flag aren't defined. Otherwise x264 and x265 take the H.273 number as it is.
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
        // A siting can be the nearest and still be ruled out. "Yes" needs it inside the interval
        // of each placed plane in each halved direction, and a miss is named, as in "Cr
        // vertically".
        out += "  inside the 95 % intervals:      " +
               (missing.empty() ? std::string("yes") : "no (outside " + missing + ")") + "\n";
    }

    appendWarnings(input, &out);
    return out;
}

std::string formatJsonReport(const ReportInput& input)
{
    // Two lists of keys without braces are joined here into one object. The body stays bare so
    // that formatFieldJsonReport can put it behind a field's height.
    return "{" + jsonFilesKeys(*input.source) + ", " + formatJsonReportBody(input) + "}\n";
}

std::string formatJsonReportBody(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    // The first argument carries more than the halving: callers add their own conditions to it,
    // such as placement or drift, and a false one gives null.
    auto position = [](bool halved, double value) {
        return halved ? positionText(value) : std::string("null");
    };
    // The same for figures in dB, where an infinite value becomes null as well through jsonNumber.
    auto drop = [](bool halved, double value) {
        return halved ? jsonNumber(value) : std::string("null");
    };
    std::string out;
    const bool any = placedPlanes(fit) > 0;
    // Drift makes only the mean null. The planes' own positions below are still written, so a
    // script that reads those should look at "drift" too.
    out += "\"horizontal\": " + position(x && any && !fit.bands.across.drifts, meanAcross(fit));
    out += ", \"vertical\": " + position(y && any && !fit.bands.down.drifts, meanDown(fit));
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        // Defined inside the loop because it captures the current plane.
        auto interval = [&](bool halved, int direction) {
            return halved && p.placed ? "[" + intervalEnd(p.interval[direction][0]) + ", " +
                                            intervalEnd(p.interval[direction][1]) + "]"
                                      : std::string("null");
        };
        out += std::string(", \"") + kPlaneKeys[plane] + "\": {";
        out += "\"horizontal\": " + position(x && p.placed, across(p));
        out += ", \"vertical\": " + position(y && p.placed, down(p));
        // Null exactly when the plane is placed, so the key also tells whether the null positions
        // come from a failed placement or from the layout.
        out += ", \"reason\": " + (p.placed ? std::string("null") : jsonString(p.reason));
        out += ", \"horizontal_interval\": " + interval(x, 0);
        out += ", \"vertical_interval\": " + interval(y, 1);
        out += ", \"psnr\": " + jsonNumber(p.psnr);
        out += std::string(", \"exact\": ") + (p.exact ? "true" : "false");
        out += ", \"explained\": " + jsonFraction(1 - p.unexplained);
        // Null under the same conditions that print a dash in the text table.
        out += ", \"sharpness\": {\"horizontal\": " +
               drop(x && p.placed && !p.decimated, p.dropAcross) +
               ", \"vertical\": " + drop(y && p.placed && !p.decimated, p.dropDown) + "}";
        out += std::string(", \"decimated\": ") + (p.decimated ? "true" : "false");
        // Bands are given here even without drift, as long as the direction was measured, so
        // scripts can see how steady the position is. A decimated plane gets null.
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
    out += ", \"luma_correlation\": " + jsonFraction(fit.lumaCorrelation);
    out += ", \"drift\": {";
    for (int d = 0; d < 2; ++d) {
        // Each direction gets its own object or null, so a drift across leaves the vertical key
        // null.
        const DirectionBands& bands = d == 0 ? fit.bands.across : fit.bands.down;
        out += d == 0 ? "\"horizontal\": " : ", \"vertical\": ";
        out += bands.drifts ? "{\"from\": " + positionText(bands.from) +
                                  ", \"to\": " + positionText(bands.to) + "}"
                            : std::string("null");
    }
    out += "}";
    // The same condition as in the text report and in summariseFit. If one of them changes, the
    // others must follow, or the outputs will disagree on whether a siting was found.
    if (any && !anyDrift(fit)) {
        double distance = 0;
        const NamedSiting& named = nearestSiting(s, meanAcross(fit), meanDown(fit), &distance);
        out += ", \"nearest\": {\"name\": " + jsonString(named.name);
        out += ", \"horizontal\": " + position(x, named.across);
        out += ", \"vertical\": " + position(y, named.down);
        out += ", \"distance\": " + positionText(distance);
        out += std::string(", \"inside\": ") +
               (intervalsMissing(fit, s, named).empty() ? "true" : "false");
        out += ", \"y4m\": " + (named.y4mTag != nullptr ? jsonString(named.y4mTag) : "null");
        out += ", \"chroma_sample_loc_type\": " +
               (named.locType >= 0 ? std::to_string(named.locType) : std::string("null"));
        out += ", \"ffmpeg\": " + jsonString(named.ffmpegName) + "}";
    } else {
        out += ", \"nearest\": null";
    }
    // The Y4M header's claim and the stream's claims are separate keys, each null when the test
    // has no such source.
    if (source.claimKnown)
        out += ", \"claimed\": {\"horizontal\": " + positionText(source.claimPhaseX / 4.0) +
               ", \"vertical\": " +
               (halvesDown(s) ? positionText(source.claimPhaseY / 4.0) : std::string("null")) + "}";
    else
        out += ", \"claimed\": null";
    out += ", \"claims\": " + claimsJson(source);
    out += ", \"warnings\": [";
    const std::vector<std::string> warnings = reportWarnings(input);
    // The separator goes before each entry but the first, so an empty list gives "[]".
    for (size_t w = 0; w < warnings.size(); ++w)
        out += (w > 0 ? ", " : "") + jsonString(warnings[w]);
    out += "]";
    return out;
}

// The third form of the same results, for callers that want numbers. It follows the JSON's rules
// for when a value exists, with NaN where the JSON has null for a position, so a change to one
// belongs in both.
FitSummary summariseFit(const ReportInput& input)
{
    const ProbeSource& source = *input.source;
    const ProbeFit& fit = *input.fit;
    const Subsampling s = source.subsampling;
    const bool halved[2] = {halvesAcross(s), halvesDown(s)};
    // NaN rather than 0, since 0 is a real position. It compares unequal to itself, so a reader
    // has to test it with std::isnan.
    const double none = std::nan("");
    FitSummary summary;
    const bool any = placedPlanes(fit) > 0;
    const DirectionBands* bands[2] = {&fit.bands.across, &fit.bands.down};
    // As in the JSON, drift removes the mean of that direction only; the planes below keep their
    // positions.
    summary.horizontal = halved[0] && any && !bands[0]->drifts ? meanAcross(fit) : none;
    summary.vertical = halved[1] && any && !bands[1]->drifts ? meanDown(fit) : none;
    for (int plane = 0; plane < 2; ++plane) {
        const PlaneFit& p = fit.plane[plane];
        PlaneSummary& out = summary.plane[plane];
        out.placed = p.placed;
        out.reason = p.placed ? "" : p.reason;
        out.horizontal = halved[0] && p.placed ? across(p) : none;
        out.vertical = halved[1] && p.placed ? down(p) : none;
        // Pointers to the two interval arrays, so that the loop fills both in the order across,
        // down.
        double* intervals[2] = {out.horizontalInterval, out.verticalInterval};
        for (int d = 0; d < 2; ++d)
            for (int end = 0; end < 2; ++end)
                intervals[d][end] = halved[d] && p.placed ? p.interval[d][end] : none;
        // Passed on as it is: an exact match keeps its infinite PSNR here, where the JSON has to
        // write null.
        out.psnr = p.psnr;
        out.exact = p.exact;
        out.explained = 1 - p.unexplained;
        const double drops[2] = {p.dropAcross, p.dropDown};
        // The sharpness figure exists under the same three conditions as in the table: halved,
        // placed and not decimated.
        for (int d = 0; d < 2; ++d)
            out.sharpness[d] = halved[d] && p.placed && !p.decimated ? drops[d] : none;
        out.decimated = p.decimated;
    }
    summary.lumaPsnr = fit.lumaPsnr;
    summary.lumaCorrelation = fit.lumaCorrelation;
    for (int d = 0; d < 2; ++d) {
        summary.drifts[d] = bands[d]->drifts;
        summary.driftFrom[d] = bands[d]->drifts ? bands[d]->from : none;
        summary.driftTo[d] = bands[d]->drifts ? bands[d]->to : none;
    }
    if (any && !anyDrift(fit)) {
        // Keeps the address of the siting that nearestSiting refers to, so the summary doesn't own
        // it. Without a placed plane, or with drift, these members keep their defaults.
        summary.nearest =
            &nearestSiting(s, meanAcross(fit), meanDown(fit), &summary.nearestDistance);
        summary.nearestInside = intervalsMissing(fit, s, *summary.nearest).empty();
    }
    summary.claimed = source.claimKnown;
    summary.claimedHorizontal = source.claimKnown ? source.claimPhaseX / 4.0 : none;
    // The vertical claim counts only where the layout halves the rows; a 4:2:2 header gives NaN
    // here.
    summary.claimedVertical = source.claimKnown && halved[1] ? source.claimPhaseY / 4.0 : none;
    summary.warnings = reportWarnings(input);
    return summary;
}

// ---- interlaced tests ----

namespace {

// Used both as words in the text and as keys in the JSON, so a new wording here would break
// scripts that read the fields.
const char* const kFieldNames[2] = {"top", "bottom"};

// The field sitings of H.262's interlaced 4:2:0: each field's chroma a
// quarter (top) and three quarters (bottom) of a field row below the
// field's luma row 2j, co-sited across.
constexpr double kH262Down[2] = {0.25, 0.75};

// Whether a field's fit names one position: a plane placed, no drift.
bool fieldPlaced(const ProbeFit& fit)
{
    // Stricter than a count of placed planes: with drift in either direction the mean is no
    // position, though it can still be computed.
    return placedPlanes(fit) > 0 && !anyDrift(fit);
}

// Whether both fields read as H.262's interlaced 4:2:0 siting.
bool readsH262(const ProbeSource& source, const FieldProbe& probe)
{
    // The quarter positions in kH262Down are those of 4:2:0, so other layouts can't match.
    if (source.subsampling != Subsampling::S420)
        return false;
    // Both fields have to match, each against its own row position. A top field at 0.25 beside a
    // bottom field that is also at 0.25 is not this siting, since the bottom one should be at
    // 0.75.
    for (int f = 0; f < 2; ++f) {
        const ProbeFit& fit = probe.fit[f];
        if (!fieldPlaced(fit) || std::fabs(meanAcross(fit)) > kNamedApart ||
            std::fabs(meanDown(fit) - kH262Down[f]) > kNamedApart)
            return false;
    }
    return true;
}

// The poorer plane's PSNR of a fit.
double poorerPsnr(const ProbeFit& fit)
{
    // Going by the poorer plane keeps one plane that fits well from hiding the misfit of the
    // other.
    return std::min(fit.plane[0].psnr, fit.plane[1].psnr);
}

// The warning on a test labelled progressive whose fields each fit better
// on their own than its frames: empty when they do not.
std::string fieldSubsampledText(const ProbeSource& source, const ProbeFit& frame,
                                const FieldProbe& probe)
{
    // Each field has to beat the frames by more than kFieldsApartDb, and one that doesn't ends the
    // check. When both are exact, infinity is not greater than infinity, so no warning comes out.
    const double psnr = poorerPsnr(frame);
    for (const ProbeFit& fit : probe.fit)
        if (placedPlanes(fit) == 0 || !(poorerPsnr(fit) > psnr + kFieldsApartDb))
            return "";
    const Subsampling s = source.subsampling;
    // The advice depends on the file: a Y4M test carries its label in the header, so a corrected
    // header is offered beside the -fields option.
    return "the test is labelled progressive" +
           std::string(source.test.y4m ? "" : " (no -fields)") +
           ", but its chroma was subsampled field by field: each field fits on its own, the "
           "top at " +
           pairText(s, meanAcross(probe.fit[0]), meanDown(probe.fit[0])) + ", " +
           decibelText(poorerPsnr(probe.fit[0])) + " dB PSNR, the bottom at " +
           pairText(s, meanAcross(probe.fit[1]), meanDown(probe.fit[1])) + ", " +
           decibelText(poorerPsnr(probe.fit[1])) + " dB (in field rows), the frames at " +
           decibelText(psnr) + " dB: probe it with -fields tff or bff" +
           (source.test.y4m ? " (or an It or Ib header)" : "");
}

// The JSON's keys on the files, "reference" to "frames_in_files".
std::string jsonFilesKeys(const ProbeSource& source)
{
    // Starts without a comma and ends without one, so that both JSON reports can put these keys
    // first and add their own after them.
    std::string out;
    out += "\"reference\": " + jsonString(source.reference.path);
    out += ", \"test\": " + jsonString(source.test.path);
    out += ", \"width\": " + std::to_string(source.width);
    out += ", \"height\": " + std::to_string(source.height);
    out += ", \"subsampling\": " + jsonString(subsamplingName(source.subsampling));
    out += ", \"depth\": " + std::to_string(source.depth);
    out += ", \"frames\": " + std::to_string(source.frames);
    out += ", \"reference_frames\": " + std::to_string(source.referenceFrames);
    out += ", \"test_frames\": " + std::to_string(source.testFrames);
    out += ", \"frames_in_files\": " + std::to_string(source.framesInFiles);
    return out;
}

// The report's first lines: the files' names, then "256 x 192, 4:2:0, 8
// bits, 4 of 4 frames" (without its newline).
std::string filesLines(const ProbeSource& source)
{
    // With equal counts the line reads "4 of 10 frames". With unequal ones a single total would
    // mislead, so it reads "4 frames (the reference holds 10, the test 8)".
    return "sitingprobe: test \"" + source.test.path + "\" against reference \"" +
           source.reference.path + "\"\n" + std::to_string(source.width) + " x " +
           std::to_string(source.height) + ", " + subsamplingName(source.subsampling) + ", " +
           std::to_string(source.depth) + " bits, " + std::to_string(source.frames) +
           (source.referenceFrames == source.testFrames
                ? " of " + std::to_string(source.framesInFiles) + " frames"
                : std::string(source.frames == 1 ? " frame" : " frames") +
                      " (the reference holds " + std::to_string(source.referenceFrames) +
                      ", the test " + std::to_string(source.testFrames) + ")");
}

// A field's vertical position d (field rows) as frame rows: the field's
// chroma row j (frame chroma row 2j + f) sits at frame row 4j + 2d + f.
std::string frameRowsText(int field, double down)
{
    // In the field, chroma row j sits at luma row 2j + d, and field row v is frame row 2v + f,
    // which gives 2(2j + d) + f. The top field at 0.25 gives 4j + 0.5 and the bottom one at 0.75
    // gives 4j + 2.5.
    return "4j + " + positionText(2 * down + field);
}

}   // namespace

bool probeFields(const ProbeSource& source, int threads, FieldProbe* probe, std::string* error)
{
    // The views are stored in the probe because the reports read them again later, for each
    // field's size and claim. A failure leaves the probe partly filled, and only error is
    // meaningful then.
    for (int f = 0; f < 2; ++f) {
        probe->field[f] = fieldView(source, f);
        if (!fitSiting(probe->field[f], threads, &probe->fit[f], error))
            return false;
    }
    // The whole frames are fitted as well, to have something to hold the fields against in
    // fieldWarnings and in the report's last lines.
    return fitSiting(source, threads, &probe->frame, error);
}

bool needsFieldCheck(const ProbeSource& source, const ProbeFit& fit)
{
    // Without halved rows the fields can't differ from the frame in this way. Each field has half
    // the chroma rows and needs more than kBorder of them at both ends: 96 rows leave 48 for a
    // field. The poor fit comes last as the actual sign, and it spares good files the three
    // further fits of probeFields.
    return halvesDown(source.subsampling) && source.chromaHeight / 2 >= 2 * kBorder + 1 &&
           poorerPsnr(fit) < kPoorPsnr;
}

bool fieldReportPlacesAPlane(const FieldProbe& probe)
{
    // One placed plane in either field is enough, and drift doesn't matter here.
    return placedPlanes(probe.fit[0]) > 0 || placedPlanes(probe.fit[1]) > 0;
}

std::vector<std::string> fieldWarnings(const ProbeSource& source, const FieldProbe& probe)
{
    std::vector<std::string> warnings;
    // Chroma subsampled across the fields, as of a progressive frame: the
    // frame's fit matches better than either field's.
    const double frame = poorerPsnr(probe.frame);
    // The mirror image of fieldSubsampledText: the frame must beat both fields by the same margin.
    // The frame also has to be placed, since the message states its position.
    if (placedPlanes(probe.frame) > 0 && frame > poorerPsnr(probe.fit[0]) + kFieldsApartDb &&
        frame > poorerPsnr(probe.fit[1]) + kFieldsApartDb)
        warnings.push_back(
            std::string("the test is labelled interlaced (") +
            (source.fields == 't' ? "top field first" : "bottom field first") +
            "), but its chroma was subsampled across the fields, as of progressive frames: "
            "the whole frame fits at " +
            pairText(source.subsampling, meanAcross(probe.frame), meanDown(probe.frame)) + ", " +
            decibelText(frame) + " dB PSNR, the fields at " +
            decibelText(poorerPsnr(probe.fit[0])) + " dB (top) and " +
            decibelText(poorerPsnr(probe.fit[1])) + " dB (bottom)");
    return warnings;
}

std::string formatFieldReport(const ProbeSource& source, const FieldProbe& probe)
{
    const Subsampling s = source.subsampling;
    std::string out;
    out += filesLines(source) + ", interlaced, " +
           (source.fields == 't' ? "top field first" : "bottom field first") + "\n\n";
    out += "Each field is probed on its own, in its own rows: field row v is frame row 2v\n"
           "(top field) or 2v + 1 (bottom field), and so are the chroma rows.\n";
    for (int f = 0; f < 2; ++f) {
        // Each field is reported through its own view, so the positions, the claim and the
        // warnings in its section are in field rows.
        ReportInput input;
        input.source = &probe.field[f];
        input.fit = &probe.fit[f];
        out += std::string("\n== ") + (f == 0 ? "Top" : "Bottom") + " field (frame rows " +
               (f == 0 ? "0, 2, 4" : "1, 3, 5") + " ..) ==\n\n";
        out += formatReportBody(input);
    }
    out += "\n== Both fields ==\n\n";
    // The one siting that describes both fields together. When it doesn't fit, each field gets the
    // nearest siting by itself, in field rows.
    if (readsH262(source, probe)) {
        out += "Field siting: H.262 interlaced (top 1/4, bottom 3/4 of a field row)\n";
    } else {
        out += "Field siting: not H.262's interlaced one; each field's nearest:\n";
        for (int f = 0; f < 2; ++f) {
            const ProbeFit& fit = probe.fit[f];
            out += std::string("  ") + kFieldNames[f] + ": ";
            // Drift or a lack of placed planes leaves no mean to name, so the field is listed with
            // "none".
            if (!fieldPlaced(fit)) {
                out += "none\n";
                continue;
            }
            double distance = 0;
            const NamedSiting& named = nearestSiting(s, meanAcross(fit), meanDown(fit), &distance);
            out += std::string(named.name) + " " + pairText(s, named.across, named.down) + ", " +
                   positionText(distance) + " luma samples away\n";
        }
    }
    // The conversion to frame rows assumes two luma rows to a chroma row, so it is left out for
    // layouts with full vertical chroma.
    if (halvesDown(s))
        for (int f = 0; f < 2; ++f)
            if (fieldPlaced(probe.fit[f]))
                out += std::string("  ") + kFieldNames[f] +
                       " field's vertical in frame rows: chroma row j at " +
                       frameRowsText(f, meanDown(probe.fit[f])) + "\n";
    const ProbeFit& frame = probe.frame;
    // Shown even when no warning follows, so the reader can compare this PSNR with the fields'
    // own.
    out += "Whole frames, as if progressive: " +
           (placedPlanes(frame) > 0 && !anyDrift(frame)
                ? pairText(s, meanAcross(frame), meanDown(frame)) + ", "
                : std::string("no position, ")) +
           decibelText(poorerPsnr(frame)) + " dB PSNR\n";
    // Only the warnings that concern both fields; those of a single field are already printed in
    // its section.
    const std::vector<std::string> warnings = fieldWarnings(source, probe);
    if (!warnings.empty())
        out += "\n";
    for (const std::string& w : warnings)
        out += "warning: " + w + "\n";
    return out;
}

std::string formatFieldJsonReport(const ProbeSource& source, const FieldProbe& probe)
{
    const Subsampling s = source.subsampling;
    std::string out = "{";
    out += jsonFilesKeys(source);
    // The same words as the -fields option takes.
    out += std::string(", \"fields\": ") + (source.fields == 't' ? "\"tff\"" : "\"bff\"");
    for (int f = 0; f < 2; ++f) {
        // The field's body is nested in an object that starts with the field's own height, as the
        // height among the file keys is that of the whole frame.
        ReportInput input;
        input.source = &probe.field[f];
        input.fit = &probe.fit[f];
        out += std::string(", \"") + kFieldNames[f] +
               "\": {\"height\": " + std::to_string(probe.field[f].height) + ", " +
               formatJsonReportBody(input) + "}";
    }
    out += ", \"field_siting\": " +
           (readsH262(source, probe) ? jsonString("H.262 interlaced") : std::string("null"));
    const ProbeFit& frame = probe.frame;
    // The condition is worked out once, so the two positions below can be null only through it or
    // through the layout; the PSNR is given in any case.
    const bool framePlaced = placedPlanes(frame) > 0 && !anyDrift(frame);
    out +=
        ", \"progressive\": {\"horizontal\": " +
        (framePlaced && halvesAcross(s) ? positionText(meanAcross(frame)) : std::string("null")) +
        ", \"vertical\": " +
        (framePlaced && halvesDown(s) ? positionText(meanDown(frame)) : std::string("null")) +
        ", \"psnr\": " + jsonNumber(poorerPsnr(frame)) + "}";
    out += ", \"warnings\": [";
    // Kept apart from the warnings inside the "top" and "bottom" objects; a script that wants them
    // all has to read three lists.
    const std::vector<std::string> warnings = fieldWarnings(source, probe);
    for (size_t w = 0; w < warnings.size(); ++w)
        out += (w > 0 ? ", " : "") + jsonString(warnings[w]);
    out += "]}\n";
    return out;
}

FieldSummary summariseFields(const ProbeSource& source, const FieldProbe& probe)
{
    const Subsampling s = source.subsampling;
    const ProbeFit& frame = probe.frame;
    // The same test as in formatFieldJsonReport, with NaN in place of its null.
    const bool framePlaced = placedPlanes(frame) > 0 && !anyDrift(frame);
    FieldSummary summary;
    summary.h262 = readsH262(source, probe);
    // Index 0 is across and 1 is down. Both are NaN when the frames name no position, while the
    // PSNR after them is filled in regardless.
    summary.progressive[0] = framePlaced && halvesAcross(s) ? meanAcross(frame) : std::nan("");
    summary.progressive[1] = framePlaced && halvesDown(s) ? meanDown(frame) : std::nan("");
    summary.progressivePsnr = poorerPsnr(frame);
    summary.warnings = fieldWarnings(source, probe);
    return summary;
}
