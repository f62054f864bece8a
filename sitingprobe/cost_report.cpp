// What a siting mismatch costs, told three ways: tables for people (one per
// plane: rows the phase used, columns the phase assumed), one JSON object
// for scripts, and an SVG heat map. None tells the thread count.
#include "sitingprobe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Index 0 is Cb and 1 is Cr, the same plane numbers costPsnr takes, so this array, the keys below
// and every loop over planes must keep one order.
const char* const kPlaneNames[2] = {"Cb", "Cr"};
// These keys name the planes' arrays in the JSON and serve as the ids of the two panels in the
// SVG, so a change here reaches the readers of both.
const char* const kPlaneKeys[2] = {"cb", "cr"};

// "0,2" for 4:2:0, the halved direction's phase alone for the others.
std::string phaseText(Subsampling s, const CostPhase& phase)
{
    // Only 4:2:0 halves both directions, so only there does a phase need two numbers to tell it
    // from the others. For 4:2:2 the vertical phase carries nothing and is dropped, and for 4:4:0
    // the horizontal one.
    if (s == Subsampling::S420)
        return std::to_string(phase.x) + "," + std::to_string(phase.y);
    return std::to_string(s == Subsampling::S422 ? phase.x : phase.y);
}

// What the phases are, for the text's introduction.
const char* phaseWords(Subsampling s)
{
    if (s == Subsampling::S420)
        return "Phases x,y in quarter luma samples (quartersieve's -phase x y).";
    if (s == Subsampling::S422)
        return "Horizontal phases in quarter luma samples.";
    return "Vertical phases in quarter luma samples.";
}

// Text already as wide as the column comes back whole, never cut: an overlong label pushes its row
// to the right rather than losing characters. The test also keeps the unsigned subtraction from
// wrapping to a huge count.
std::string padRight(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Takes its argument by value and shortens that copy. The table lines need it because each cell is
// followed by a mark or a space, which would leave blanks at the end of most lines.
std::string trimRight(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The text report and the SVG share this line. It gives the frames measured beside the frames the
// files hold, so a run cut short by -frames shows as such, for example "10 of 250 frames".
std::string headText(const ProbeSource& source)
{
    return std::to_string(source.width) + " x " + std::to_string(source.height) + ", " +
           subsamplingName(source.subsampling) + ", " + std::to_string(source.depth) + " bits, " +
           std::to_string(source.frames) + " of " + std::to_string(source.framesInFiles) +
           " frames";
}

// The lowest and highest cells of a plane: their PSNR and where they are.
struct Extremes {
    double low = 0;
    double high = 0;
    // These two are indices into table.phases, not phases: the caller looks the phase up before
    // printing it.
    size_t lowUsed = 0;
    size_t lowAssumed = 0;
};

// The matched pairs' range (the diagonal) and the worst cell of a plane.
void planeRange(const CostTable& table, int plane, double* matchedLow, double* matchedHigh,
                Extremes* worst)
{
    // With no phases the loops don't run and the caller's values stay as they were.
    const size_t n = table.phases.size();
    for (size_t used = 0; used < n; ++used) {
        const double matched = costPsnr(table, plane, used, used);
        // The first diagonal cell sets both ends whatever the caller passed in. Comparing with the
        // caller's 0 instead would leave the low end at 0, since ordinary PSNR values lie above
        // it.
        if (used == 0 || matched < *matchedLow)
            *matchedLow = matched;
        if (used == 0 || matched > *matchedHigh)
            *matchedHigh = matched;
        for (size_t assumed = 0; assumed < n; ++assumed) {
            const double value = costPsnr(table, plane, used, assumed);
            // The comparison is strict, so among equal cells the first in row order is reported.
            // The matched cells are searched too: the worst pair may lie on the diagonal, as it
            // must when there is one phase.
            if ((used == 0 && assumed == 0) || value < worst->low) {
                worst->low = value;
                worst->lowUsed = used;
                worst->lowAssumed = assumed;
            }
        }
    }
}

// dB lost against the row's matched pair.
double lost(const CostTable& table, int plane, size_t used, size_t assumed)
{
    const double matched = costPsnr(table, plane, used, used);
    const double value = costPsnr(table, plane, used, assumed);
    // Infinity minus infinity is NaN, so two exact round trips are told apart here and count as no
    // loss. If only the matched pair is exact, the loss is infinite. The result is negative where
    // a wrong assumption happens to score higher than the matched pair: 40 dB matched against 41
    // gives -1.
    if (std::isinf(matched) && std::isinf(value))
        return 0;
    return matched - value;
}

std::string xmlText(const std::string& text)
{
    // The quote is escaped as well, so the result fits both element text and a double-quoted
    // attribute. XML 1.0 forbids most control characters even when escaped, hence the '?' in their
    // place. The cast to unsigned char matters where char is signed: without it the bytes of a
    // UTF-8 name from 0x80 up would be negative and become '?' too.
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += '?';
        else
            out += c;
    }
    return out;
}

// The heat map's colours, dark (the lowest PSNR) to light (the highest):
// five stops of a perceptually even ramp, linear between them.
constexpr int kStops = 5;
const int kRamp[kStops][3] = {
    {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};

std::string colourAt(double t)
{
    // Clamping keeps the index within the ramp and each channel within 0 to 255, which the fixed
    // buffer below relies on.
    t = std::min(1.0, std::max(0.0, t));
    const double at = t * (kStops - 1);
    // The last segment starts at stop 3, so t = 1 gives at = 4, stop = 3 and f = 1, the final
    // colour, without reading past the ramp. For t = 0.125, at is 0.5: stop 0 and f = 0.5 lie
    // halfway between the first two colours, and rounding gives 64, 42, 112, or "#402a70".
    const int stop = std::min(kStops - 2, int(at));
    const double f = at - stop;
    // Exactly room for '#', six hex digits and the terminating zero.
    char text[8];
    int rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = int(std::lround(kRamp[stop][c] + f * (kRamp[stop + 1][c] - kRamp[stop][c])));
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

std::string number(int value)
{
    return std::to_string(value);
}

}   // namespace

// Builds the whole report as one string and prints nothing, so main decides when it goes out. The
// three formatters read the same table with the same index order, used before assumed.
std::string formatCostReport(const ProbeSource& source, const CostTable& table)
{
    const Subsampling s = table.subsampling;
    const size_t n = table.phases.size();
    std::string out;
    out += "sitingprobe -cost: reference \"" + source.reference.path + "\"\n";
    out += headText(source) + "\n\n";
    out += "PSNR in dB of the chroma through quartersieve's downsampler at the phase used\n"
           "(rows) and back through its matched upsampler at the phase assumed (columns),\n"
           "against the reference's chroma; * marks the matched pairs.\n";
    out += std::string(phaseWords(s)) + "\n";

    // The columns take the widest cell ("100.00" or more for nearly flat
    // chroma), six characters at least.
    constexpr size_t kLabel = 18;
    size_t cell = 6;
    // Both planes are measured before either is printed, so the Cb and Cr tables get the same
    // column width and can be compared by eye.
    for (int plane = 0; plane < 2; ++plane)
        for (size_t used = 0; used < n; ++used)
            for (size_t assumed = 0; assumed < n; ++assumed)
                cell = std::max(cell, decibelText(costPsnr(table, plane, used, assumed)).size());
    for (int plane = 0; plane < 2; ++plane) {
        out += "\n" + padRight(kPlaneNames[plane], kLabel) + "phase assumed\n";
        std::string header = padRight("  phase used", kLabel);
        // The space after each heading stands over the place that a cell's "*" or space takes
        // below, which keeps headings and values in line.
        for (const CostPhase& phase : table.phases)
            header += padLeft(phaseText(s, phase), cell) + " ";
        out += trimRight(header) + "\n";
        for (size_t used = 0; used < n; ++used) {
            const CostPhase& phase = table.phases[used];
            const char* name = costPhaseName(s, phase);
            std::string row = padRight("  " + phaseText(s, phase) +
                                           (name != nullptr ? std::string(" ") + name : ""),
                                       kLabel);
            for (size_t assumed = 0; assumed < n; ++assumed)
                row += padLeft(decibelText(costPsnr(table, plane, used, assumed)), cell) +
                       (used == assumed ? "*" : " ");
            out += trimRight(row) + "\n";
        }
    }

    out += "\n";
    for (int plane = 0; plane < 2; ++plane) {
        double low = 0;
        double high = 0;
        Extremes worst;
        // The zeros above are only placeholders: the first phase overwrites them.
        planeRange(table, plane, &low, &high, &worst);
        out += std::string(kPlaneNames[plane]) + ": matched pairs " + decibelText(low) + " to " +
               decibelText(high) + " dB; the worst pair " + decibelText(worst.low) + " dB (used " +
               phaseText(s, table.phases[worst.lowUsed]) + ", assumed " +
               phaseText(s, table.phases[worst.lowAssumed]) + ")\n";
    }

    out += "\nNamed sitings taken for one another: PSNR in dB, Cb / Cr, and the dB lost\n"
           "against the matched pair:\n";
    std::vector<size_t> named;
    // Only phases with a name are listed, by index. Each ordered pair of different ones gets a
    // line, because taking A for B need not cost the same as taking B for A: three names give six
    // lines.
    for (size_t p = 0; p < n; ++p)
        if (costPhaseName(s, table.phases[p]) != nullptr)
            named.push_back(p);
    size_t width = 0;
    // A name paired with itself counts here although its line is skipped below, so the column may
    // be wider than the longest line printed, never narrower. With names of 4 and 10 characters
    // the width is 20, while the longest printed pair needs 14.
    for (size_t used : named)
        for (size_t assumed : named)
            width =
                std::max(width, std::string(costPhaseName(s, table.phases[used])).size() +
                                    std::string(costPhaseName(s, table.phases[assumed])).size());
    for (size_t used : named) {
        for (size_t assumed : named) {
            if (used == assumed)
                continue;
            const std::string what = std::string(costPhaseName(s, table.phases[used])) +
                                     " taken as " + costPhaseName(s, table.phases[assumed]) + ":";
            // The 11 is the fixed part of the label: ten characters for " taken as " with its
            // spaces and one for the colon. The first value is padded to 7 rather than 6 so that a
            // gap stays between it and the longest label.
            out += "  " + padRight(what, width + 11) +
                   padLeft(decibelText(costPsnr(table, 0, used, assumed)), 7) + " / " +
                   padLeft(decibelText(costPsnr(table, 1, used, assumed)), 6) + "   lost " +
                   padLeft(decibelText(lost(table, 0, used, assumed)), 6) + " / " +
                   padLeft(decibelText(lost(table, 1, used, assumed)), 6) + "\n";
        }
    }
    return out;
}

std::string formatCostJson(const ProbeSource& source, const CostTable& table)
{
    const Subsampling s = table.subsampling;
    // A direction that isn't halved has no phase to report, so its fields below are null rather
    // than 0, which would read as a real phase.
    const bool x = halvesAcross(s);
    const bool y = halvesDown(s);
    const size_t n = table.phases.size();
    std::string out = "{";
    out += "\"reference\": " + jsonString(source.reference.path);
    out += ", \"width\": " + std::to_string(source.width);
    out += ", \"height\": " + std::to_string(source.height);
    out += ", \"subsampling\": " + jsonString(subsamplingName(s));
    out += ", \"depth\": " + std::to_string(source.depth);
    out += ", \"frames\": " + std::to_string(source.frames);
    out += ", \"frames_in_files\": " + std::to_string(source.framesInFiles);
    out += ", \"phases\": [";
    // The position in this array is the index into the rows and columns of the matrices that
    // follow, so both must walk table.phases in the same order.
    for (size_t p = 0; p < n; ++p) {
        const CostPhase& phase = table.phases[p];
        const char* name = costPhaseName(s, phase);
        out += p > 0 ? ", {" : "{";
        out += "\"phase_x\": " + (x ? std::to_string(phase.x) : std::string("null"));
        out += ", \"phase_y\": " + (y ? std::to_string(phase.y) : std::string("null"));
        // Phases are quarters of a luma sample while positions are in whole luma samples: a phase
        // of 2 becomes 0.5.
        out += ", \"horizontal\": " + (x ? positionText(phase.x / 4.0) : std::string("null"));
        out += ", \"vertical\": " + (y ? positionText(phase.y / 4.0) : std::string("null"));
        out += ", \"name\": " + (name != nullptr ? jsonString(name) : std::string("null")) + "}";
    }
    out += "]";
    for (int plane = 0; plane < 2; ++plane) {
        out += std::string(", \"") + kPlaneKeys[plane] + "\": [";
        // The outer arrays are the phase used and the inner ones the phase assumed, so cb[1][0] is
        // material made at the second phase and read back at the first.
        for (size_t used = 0; used < n; ++used) {
            out += used > 0 ? ", [" : "[";
            for (size_t assumed = 0; assumed < n; ++assumed)
                out +=
                    (assumed > 0 ? ", " : "") + jsonNumber(costPsnr(table, plane, used, assumed));
            out += "]";
        }
        out += "]";
    }
    out += "}\n";
    return out;
}

std::string formatCostSvg(const ProbeSource& source, const CostTable& table)
{
    const Subsampling s = table.subsampling;
    // Signed, because the coordinates are worked out in int; the indices are cast back to size_t
    // where the table is read.
    const int n = int(table.phases.size());
    const int cellWidth = 40;
    const int cellHeight = 22;
    const int labelWidth = 112;   // the rows' labels, left of a panel's grid
    const int gridTop = 112;      // below the title and the columns' labels
    // The geometry follows from the number of phases. With four, a panel is 112 + 160 + 24 = 296
    // wide, the image 2 * 296 + 16 = 608, and the second grid runs from 436 to 596, inside the
    // right edge.
    const int panelWidth = labelWidth + n * cellWidth + 24;
    const int width = 2 * panelWidth + 16;
    const int legendTop = gridTop + n * cellHeight + 28;
    const int height = legendTop + 56;

    // One scale for both panels, from the lowest cell to the highest
    // finite one; a cell without error (inf) takes the top.
    double low = 0;
    double high = 0;
    // Tells whether a finite cell was met. The first one sets both ends of the scale instead of
    // being compared with the zeros above, which would drag the low end down to 0.
    bool any = false;
    bool exact = false;
    for (int plane = 0; plane < 2; ++plane)
        for (int used = 0; used < n; ++used)
            for (int assumed = 0; assumed < n; ++assumed) {
                const double v = costPsnr(table, plane, size_t(used), size_t(assumed));
                // An infinite end would make the scale useless, as the difference in shade would
                // be infinite too. These cells are left out and only noted, for the legend to
                // mention.
                if (std::isinf(v)) {
                    exact = true;
                    continue;
                }
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
    auto shade = [&](double v) {
        if (std::isinf(v))
            return 1.0;
        // When all finite cells are equal there is no span to divide by, so they take the light
        // end.
        return high > low ? (v - low) / (high - low) : 1.0;
    };

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out += "<title>What a chroma siting mismatch costs: " + xmlText(source.reference.path) +
           "</title>\n";
    out += "<rect width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" fill=\"#ffffff\"/>\n";
    out += "<text x=\"12\" y=\"22\" font-size=\"14\" font-weight=\"bold\">PSNR (dB) of the "
           "chroma through quartersieve's downsampler and its matched upsampler</text>\n";
    out += "<text x=\"12\" y=\"40\">" + xmlText(source.reference.path) + ", " +
           xmlText(headText(source)) +
           "; rows: the phase used to downsample, columns: the phase assumed to upsample "
           "(" +
           (s == Subsampling::S420   ? "x,y"
            : s == Subsampling::S422 ? "x"
                                     : "y") +
           " in quarter luma samples); outlined: the matched pairs</text>\n";

    for (int plane = 0; plane < 2; ++plane) {
        const int left = 12 + plane * (panelWidth + 16);
        const int gridLeft = left + labelWidth;
        out += "<g class=\"panel\" id=\"" + std::string(kPlaneKeys[plane]) + "\">\n";
        out += "<text x=\"" + number(left) + "\" y=\"70\" font-size=\"13\" font-weight=\"bold\">" +
               kPlaneNames[plane] + "</text>\n";
        // SVG places text by its baseline and here by its middle, so the x is the centre of the
        // grid's width.
        out += "<text x=\"" + number(gridLeft + n * cellWidth / 2) +
               "\" y=\"70\" text-anchor=\"middle\">phase assumed</text>\n";
        out += "<text x=\"" + number(gridLeft - 6) + "\" y=\"" + number(gridTop - 6) +
               "\" text-anchor=\"end\">phase used</text>\n";
        for (int p = 0; p < n; ++p) {
            const CostPhase& phase = table.phases[size_t(p)];
            // The centre of the column: the second one (p = 1) lies 40 + 20 = 60 to the right of
            // the grid's edge.
            const int cx = gridLeft + p * cellWidth + cellWidth / 2;
            out += "<text class=\"column\" x=\"" + number(cx) + "\" y=\"" + number(gridTop - 22) +
                   "\" text-anchor=\"middle\">" + phaseText(s, phase) + "</text>\n";
            if (const char* name = costPhaseName(s, phase)) {
                // Short under a column: "left", not "left/mpeg2".
                std::string shortName = name;
                // A name without a slash stays whole: find then returns npos, which substr takes
                // as the full length.
                shortName = shortName.substr(0, shortName.find('/'));
                out += "<text x=\"" + number(cx) + "\" y=\"" + number(gridTop - 9) +
                       "\" text-anchor=\"middle\" font-size=\"9\">" + shortName + "</text>\n";
            }
            const char* rowName = costPhaseName(s, phase);
            out += "<text class=\"row\" x=\"" + number(gridLeft - 6) + "\" y=\"" +
                   number(gridTop + p * cellHeight + cellHeight / 2 + 4) +
                   "\" text-anchor=\"end\">" + phaseText(s, phase) +
                   (rowName != nullptr ? std::string(" ") + rowName : "") + "</text>\n";
        }
        // The cells, then their values on them (bold on the matched
        // pairs, white on the dark half of the scale).
        for (int used = 0; used < n; ++used)
            for (int assumed = 0; assumed < n; ++assumed)
                out += "<rect class=\"cell\" x=\"" + number(gridLeft + assumed * cellWidth) +
                       "\" y=\"" + number(gridTop + used * cellHeight) + "\" width=\"" +
                       number(cellWidth) + "\" height=\"" + number(cellHeight) + "\" fill=\"" +
                       colourAt(shade(costPsnr(table, plane, size_t(used), size_t(assumed)))) +
                       "\"/>\n";
        // SVG paints in document order, so the values must come after the cells' rectangles, and
        // the outlines after both; otherwise the fills would cover them.
        out += "<g text-anchor=\"middle\" font-size=\"9\">\n";
        for (int used = 0; used < n; ++used) {
            for (int assumed = 0; assumed < n; ++assumed) {
                const double v = costPsnr(table, plane, size_t(used), size_t(assumed));
                out += "<text x=\"" + number(gridLeft + assumed * cellWidth + cellWidth / 2) +
                       "\" y=\"" + number(gridTop + used * cellHeight + cellHeight / 2 + 4) + "\"" +
                       (used == assumed ? " font-weight=\"bold\"" : "") +
                       (shade(v) < 0.55 ? " fill=\"#ffffff\"" : "") + ">" + decibelText(v) +
                       "</text>\n";
            }
        }
        out += "</g>\n";
        // A stroke is centred on its rectangle's edge. Moving the 2-wide outline in by 1 and
        // making it 2 smaller keeps it wholly inside its cell, so it doesn't spill onto the
        // neighbours.
        for (int p = 0; p < n; ++p)
            out += "<rect class=\"matched\" x=\"" + number(gridLeft + p * cellWidth + 1) +
                   "\" y=\"" + number(gridTop + p * cellHeight + 1) + "\" width=\"" +
                   number(cellWidth - 2) + "\" height=\"" + number(cellHeight - 2) +
                   "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2\"/>\n";
        out += "</g>\n";
    }

    // The scale.
    out += "<defs><linearGradient id=\"scale\" x1=\"0\" x2=\"1\" y1=\"0\" y2=\"0\">";
    // The gradient gets the ramp's own stops at 0, 25, 50, 75 and 100 percent. As the viewer also
    // blends linearly between them, the bar matches the cells' colours.
    for (int stop = 0; stop < kStops; ++stop)
        out += "<stop offset=\"" + number(100 * stop / (kStops - 1)) + "%\" stop-color=\"" +
               colourAt(double(stop) / (kStops - 1)) + "\"/>";
    out += "</linearGradient></defs>\n";
    const int barLeft = 12 + labelWidth;
    const int barWidth = 320;
    out += "<rect x=\"" + number(barLeft) + "\" y=\"" + number(legendTop) + "\" width=\"" +
           number(barWidth) + "\" height=\"14\" fill=\"url(#scale)\"/>\n";
    // If no cell was finite, low and high were never set, so the label says "inf" instead of a
    // made-up 0.
    out += "<text x=\"" + number(barLeft - 6) + "\" y=\"" + number(legendTop + 11) +
           "\" text-anchor=\"end\">" + (any ? decibelText(low) : std::string("inf")) +
           " dB</text>\n";
    out += "<text x=\"" + number(barLeft + barWidth + 6) + "\" y=\"" + number(legendTop + 11) +
           "\">" + (any ? decibelText(high) : std::string("inf")) + " dB" +
           (exact ? " (and inf: no error)" : "") + "</text>\n";
    // The peak is the largest code of the table's depth, for instance 1023 at 10 bits.
    out += "<text x=\"" + number(barLeft) + "\" y=\"" + number(legendTop + 32) +
           "\">PSNR, one linear scale for both panels from the lowest cell to the highest; "
           "peak " +
           std::to_string((int64_t(1) << table.depth) - 1) + "</text>\n";
    out += "</svg>\n";
    return out;
}
