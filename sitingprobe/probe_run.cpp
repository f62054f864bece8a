// A whole probe, from the two files to the report: what the program runs
// and what the library's probe runs.
#include "sitingprobe.h"

bool runProbe(const ProbeRequest& request, ProbeOutcome* outcome, std::string* error)
{
    ProbeSource& source = outcome->source;
    if (!openProbeSource(request, &source, error))
        return false;
    const int threads = request.threads;
    bool ok = true;
    if (source.fields != 'p') {
        outcome->interlaced = true;
        ok = probeFields(source, threads, &outcome->fields, error);
    } else {
        ok = fitSiting(source, threads, &outcome->fit, error);
        // Chroma subsampled field by field fits its frames poorly: its
        // fields are tried on their own.
        outcome->fieldsTried = ok && needsFieldCheck(source, outcome->fit);
        if (outcome->fieldsTried) {
            ProbeSource interlaced = source;
            interlaced.fields = 't';
            ok = probeFields(interlaced, threads, &outcome->fields, error);
        }
    }
    closeProbeSource(&source);
    return ok;
}

namespace {

ReportInput reportInputOf(const ProbeOutcome& outcome)
{
    ReportInput input;
    input.source = &outcome.source;
    input.fit = &outcome.fit;
    input.fields = outcome.fieldsTried ? &outcome.fields : nullptr;
    return input;
}

}   // namespace

std::string probeReport(const ProbeOutcome& outcome, bool json)
{
    if (outcome.interlaced)
        return json ? formatFieldJsonReport(outcome.source, outcome.fields)
                    : formatFieldReport(outcome.source, outcome.fields);
    const ReportInput input = reportInputOf(outcome);
    return json ? formatJsonReport(input) : formatReport(input);
}

bool probePlacesAPlane(const ProbeOutcome& outcome)
{
    return outcome.interlaced ? fieldReportPlacesAPlane(outcome.fields)
                              : reportPlacesAPlane(reportInputOf(outcome));
}
