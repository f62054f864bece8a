// What a still states of its colour (the ====Colour line of the log), and
// the warnings where that contradicts how the run takes its values.
#include "stillstack.h"

#include <cstdio>
#include <string>

namespace {

// The codes of SMPTE 268M-2003's transfer and colorimetric fields (table
// 5A); higher codes are shown by number.
const char* const kDpxCharacteristics[] = {
    "user-defined",         "printing density", "linear",        "logarithmic",
    "unspecified video",    "SMPTE 274M",       "ITU-R 709-4",   "ITU-R 601-5 625-line",
    "ITU-R 601-5 525-line", "composite NTSC",   "composite PAL", "Z linear",
    "Z homogeneous"};
// The pointer count of the table, 13, so codes 0 to 12 have a name; a name added to the table
// moves the limit by itself.
constexpr int kDpxCharacteristicsCount = int(sizeof kDpxCharacteristics / sizeof(const char*));

// Gives "transfer 3 (logarithmic)" for code 3 and just "transfer 13" for code 13. Only the upper
// end is checked here: a negative code would index before the table, so callers test for >= 0
// first.
std::string dpxCode(const char* field, int code)
{
    std::string text = std::string(field) + " " + std::to_string(code);
    if (code < kDpxCharacteristicsCount)
        text += std::string(" (") + kDpxCharacteristics[code] + ")";
    return text;
}

std::string number(double value)
{
    // %.6g drops trailing zeros and needs far fewer than 32 characters: 45455 / 100000 gives
    // "0.45455", 100000 / 100000 gives "1".
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

Chromaticities chromaticitiesOf(const RgbRaster& raster)
{
    Chromaticities c;
    for (int k = 0; k < 8; ++k)
        c.xy[k] = raster.chromaticities[k];
    return c;
}

// The named set of cICP's colour primaries code (ITU-T H.273), where the
// table holds it.
const NamedPrimaries* cicpPrimaries(int code)
{
    // A code without a case gives nullptr, which colourWarnings takes as no statement from cICP
    // and goes on to the DPX field.
    switch (code) {
    case 1:
        return primariesNamed("bt709");
    case 5:
        return primariesNamed("bt601-625");
    case 9:
        return primariesNamed("bt2020");
    case 10:
        return primariesNamed("xyz");
    case 12:
        return primariesNamed("p3d65");
    default:
        return nullptr;
    }
}

// The named set of a DPX colorimetric code, where the table holds it.
const NamedPrimaries* dpxPrimaries(int code)
{
    // Codes 5 and 6 share one set. Code 8, the 525-line one, gives nullptr, so it raises no
    // primaries warning.
    if (code == 5 || code == 6)
        return primariesNamed("bt709");
    if (code == 7)
        return primariesNamed("bt601-625");
    return nullptr;
}

void addPart(std::string* text, const std::string& part)
{
    if (!text->empty())
        *text += ", ";
    *text += part;
}

}   // namespace

// Joins what the raster states with ", ", in a fixed order. A negative number in a field means the
// still does not state it, so zero counts as stated; chromaticities have a flag of their own.
std::string colourStatement(const RgbRaster& raster, ImageFormat format)
{
    std::string text;
    if (raster.hasChromaticities) {
        const NamedPrimaries* named = primariesMatching(chromaticitiesOf(raster));
        std::string part = format == ImageFormat::Png ? "cHRM " : "chromaticities ";
        if (named != nullptr) {
            part += named->name;
        } else {
            // No named set matches, so the eight values are written out in the order they are
            // stored.
            for (int k = 0; k < 8; ++k)
                part += (k == 0 ? "" : " ") + number(raster.chromaticities[k]);
        }
        addPart(&text, part);
    }
    if (raster.whiteLuminance >= 0)
        addPart(&text, "whiteLuminance " + number(raster.whiteLuminance));
    if (raster.cicp[0] >= 0)
        addPart(&text, "cICP " + std::to_string(raster.cicp[0]) + "/" +
                           std::to_string(raster.cicp[1]) + "/" + std::to_string(raster.cicp[2]) +
                           "/" + std::to_string(raster.cicp[3]));
    if (raster.gamma >= 0)
        addPart(&text, "gAMA " + number(double(raster.gamma) / 100000));
    if (raster.srgbIntent >= 0) {
        static const char* const kIntents[] = {"perceptual", "relative colorimetric", "saturation",
                                               "absolute colorimetric"};
        // Both branches are const char*. The string behind c_str() lives until the whole
        // expression ends, after its text has been copied, so the pointer must not be kept in a
        // variable. Intents from 4 up show as their number.
        addPart(&text, std::string("sRGB ") + (raster.srgbIntent < 4
                                                   ? kIntents[raster.srgbIntent]
                                                   : std::to_string(raster.srgbIntent).c_str()));
    }
    if (raster.iccProfile)
        addPart(&text, format == ImageFormat::Png ? "iCCP" : "ICC profile");
    if (raster.dpxTransfer >= 0)
        addPart(&text, dpxCode("transfer", raster.dpxTransfer));
    if (raster.dpxColorimetric >= 0)
        addPart(&text, dpxCode("colorimetric", raster.dpxColorimetric));
    return text.empty() ? kNothingStated : text;
}

// Returns one line for each contradiction, each ending in a newline, or an empty string when there
// is none. The three checks are independent, so one still can get several warnings.
std::string colourWarnings(const RgbRaster& raster, const std::string& path, const ColourRun& run)
{
    std::string text;
    const NamedPrimaries* target = primariesOfMatrix(run.matrix);
    if (target != nullptr && !run.primariesGiven) {
        // The primaries stated, as a named set where they are one.
        bool states = true;
        // The first source that applies decides: chromaticities, then a cICP code with a named
        // set, then a DPX code with one. Chromaticities that match no named set still count as a
        // statement: states stays true with stated null, and the warning says "other".
        const NamedPrimaries* stated = nullptr;
        if (raster.hasChromaticities)
            stated = primariesMatching(chromaticitiesOf(raster));
        else if (raster.cicp[0] >= 0 && cicpPrimaries(raster.cicp[0]) != nullptr)
            stated = cicpPrimaries(raster.cicp[0]);
        else if (raster.dpxColorimetric >= 0 && dpxPrimaries(raster.dpxColorimetric) != nullptr)
            stated = dpxPrimaries(raster.dpxColorimetric);
        else
            states = false;
        const std::string what = stated != nullptr ? stated->name : "other";
        // Sets are compared by address, not by name or values, so every lookup has to return the
        // same record for the same set.
        if (states && stated != target)
            text += "warning: " + path + " states " + what + " primaries, not " + target->name +
                    " (those of -matrix " + colourMatrixName(run.matrix) + "): " +
                    (run.linearLight ? "-primaries converts them"
                                     : "its colours are taken as " + std::string(target->name) +
                                           " (-primaries converts linear light only)") +
                    "\n";
    }
    // Codes 1 (printing density) and 3 (logarithmic) warn whether or not the run takes linear
    // light.
    if (raster.dpxTransfer == 1 || raster.dpxTransfer == 3)
        text += "warning: " + path + " states " + dpxCode("transfer", raster.dpxTransfer) +
                ": its code values are taken as they are\n";
    // PNG: cICP's transfer (8 linear) or else gAMA (1.0 linear).
    int stated = -1;   // 1 linear, 0 not
    std::string what;
    // cICP wins over gAMA: transfer 8 beside a gamma of 45455 counts as linear. With neither,
    // stated stays -1 and both tests below fail. Gamma must be exactly 100000 to count as linear.
    if (raster.cicp[1] >= 0) {
        stated = raster.cicp[1] == 8 ? 1 : 0;
        what = "cICP transfer " + std::to_string(raster.cicp[1]);
    } else if (raster.gamma >= 0) {
        stated = raster.gamma == 100000 ? 1 : 0;
        what = "gAMA " + number(double(raster.gamma) / 100000);
    }
    if (stated == 1 && !run.linearLight)
        text += "warning: " + path + " states " + what +
                " (linear light), but its code values are taken as they are\n";
    if (stated == 0 && run.linearLight)
        text += "warning: " + path + " states " + what +
                " (not linear light), but its code values are taken as linear light\n";
    return text;
}
