// The primaries matrices against OpenColorIO's built-in linear utilities
// (its Bradford-adapted ACES conversions): each matrix column, the image
// of a primary, within 1e-6 of the column's largest entry (OpenColorIO's
// processor works in float).
#include "primaries.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

static_assert(OCIO_VERSION_HEX >= 0x02010000, "the built-in utilities came with OpenColorIO 2.1");

namespace OCIO = OCIO_NAMESPACE;

namespace {

TEST(PrimariesOpenColorIo, BuiltInUtilitiesMatch)
{
    const struct {
        const char* style;
        const char* from;
        const char* to;
    } cases[] = {
        {"UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", "aces-ap0", "xyz"},
        {"UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD", "aces-ap1", "xyz"},
        {"UTILITY - ACES-AP1_to_LINEAR-REC709_BFD", "aces-ap1", "bt709"},
    };
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    for (const auto& c : cases) {
        OCIO::BuiltinTransformRcPtr transform = OCIO::BuiltinTransform::Create();
        transform->setStyle(c.style);
        OCIO::ConstCPUProcessorRcPtr cpu =
            config->getProcessor(transform)->getDefaultCPUProcessor();
        double m[3][3];
        ASSERT_TRUE(primariesConversion(*primariesNamed(c.from), *primariesNamed(c.to), m));
        for (int j = 0; j < 3; ++j) {
            float rgb[3] = {0, 0, 0};
            rgb[j] = 1;
            cpu->applyRGB(rgb);
            const double scale =
                std::max({std::fabs(m[0][j]), std::fabs(m[1][j]), std::fabs(m[2][j])});
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(double(rgb[i]), m[i][j], 1e-6 * scale)
                    << c.style << " [" << i << "][" << j << "]";
        }
    }
}

}   // namespace
