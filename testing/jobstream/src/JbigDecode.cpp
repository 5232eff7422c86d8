// Bounded single-plane JBIG decoding over libjbig.
#include "jobstream/JbigDecode.h"

extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <memory>

namespace velmora::jobstream {

namespace {

// Decodes a single-plane JBIG image in one call, on limits taken from its own header. The header
// is parsed first, its plane count and pixel count are checked, and then a libjbig decoder gets
// the whole buffer. Failures come back as text in the result, with ok left false.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct DecoderDeleter {
    void operator()(jbg_dec_state *s) const
    {
        jbg_dec_free(s);
        delete s;
    }
};

} // namespace

bool parseBieHeader(const uint8_t *data, size_t len, BieHeader &h, std::string &error)
{
    if (!data || len < 20) {
        error = "JBIG header needs 20 bytes, " + std::to_string(len) + " there";
        return false;
    }
    h.dl = data[0];
    h.d = data[1];
    h.planes = data[2];
    // The sizes are big-endian, unlike the little-endian job records around the image. Byte 3 is
    // skipped.
    h.width = be32(data + 4);
    h.height = be32(data + 8);
    h.stripe = be32(data + 12);
    h.mx = data[16];
    h.my = data[17];
    h.order = data[18];
    h.options = data[19];
    return true;
}

JbigDecodeResult decodeJbig(const uint8_t *data, size_t len, uint64_t maxPixels)
{
    JbigDecodeResult r;
    if (!parseBieHeader(data, len, r.header, r.error))
        return r;
    if (r.header.planes != 1) {
        r.error = "JBIG image has " + std::to_string(r.header.planes) + " planes, 1 expected";
        return r;
    }
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    const uint64_t pixels = uint64_t(r.header.width) * r.header.height;
    if (r.header.width == 0 || pixels > maxPixels) {
        r.error = "JBIG image size " + std::to_string(r.header.width) + "x" +
                  std::to_string(r.header.height) + " out of range";
        return r;
    }
    std::unique_ptr<jbg_dec_state, DecoderDeleter> s(new jbg_dec_state);
    jbg_dec_init(s.get());
    jbg_dec_maxsize(s.get(), r.header.width, r.header.height ? r.header.height : 1);
    size_t cnt = 0;
    // libjbig takes a non-const pointer but does not write through it.
    const int rc = jbg_dec_in(s.get(), const_cast<uint8_t *>(data), len, &cnt);
    // Data that stops before the image is complete also ends here, as libjbig then asks for more
    // input instead of answering JBG_EOK.
    if (rc != JBG_EOK) {
        r.error = std::string("JBIG decoding failed at byte ") + std::to_string(cnt) + ": " +
                  jbg_strerror(rc);
        return r;
    }
    r.consumed = cnt;
    r.image.width = static_cast<uint32_t>(jbg_dec_getwidth(s.get()));
    r.image.height = static_cast<uint32_t>(jbg_dec_getheight(s.get()));
    const size_t bytes = r.image.bytesPerLine() * r.image.height;
    // The copy below reads this many bytes from libjbig's buffer, so the sizes must agree first.
    // The copy is needed because the deleter frees that buffer on return.
    if (bytes != jbg_dec_getsize(s.get())) {
        r.error = "JBIG plane size does not match its header";
        return r;
    }
    const unsigned char *img = jbg_dec_getimage(s.get(), 0);
    r.image.bits.assign(img, img + bytes);
    r.ok = true;
    return r;
}

} // namespace velmora::jobstream
