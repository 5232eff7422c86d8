// Build-time tool: writes the scanner input profile and the sRGB output profile.
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace {

bool save(cmsHPROFILE profile, const std::string& path, const char* description)
{
    if (!profile)
        return false;
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    bool ok = cmsSaveProfileToFile(profile, path.c_str()) != 0;
    cmsCloseProfile(profile);
    return ok;
}

// The scanner's own RGB: a plain 1.8 gamma and slightly wide primaries, so that converting to
// sRGB visibly lifts the mid-tones and keeps black and white.
cmsHPROFILE scannerProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.660, 0.330, 1.0}, {0.290, 0.620, 1.0}, {0.150, 0.065, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <scanner profile> <sRGB profile>\n", argv[0]);
        return 2;
    }
    if (!save(scannerProfile(), argv[1], "KW K305f scanner RGB") ||
        !save(cmsCreate_sRGBProfile(), argv[2], "sRGB Color Space Profile")) {
        std::fprintf(stderr, "%s: cannot write the profiles\n", argv[0]);
        return 1;
    }
    return 0;
}
