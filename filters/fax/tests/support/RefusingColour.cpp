// A colour library for tests that loads and binds like the real one but makes no instance, so
// the fax filter's answer to a refused colour instance can be seen.
#include <printcolor/ZQVCMS.h>

extern "C" {
int32_t InitZQVCMS(const ZQVCOLOR*) { return ZQV_ERR_FULL; }
int32_t StartColorAdjust(const ADJUSTSTR*) { return ZQV_OK; }
int32_t CreateZQVCMS(int32_t) { return ZQV_ERR_NO_INSTANCE; }
int32_t ZQVCMS(int32_t, const unsigned char*, int32_t, int32_t, int32_t) { return ZQV_ERR_NO_INSTANCE; }
int32_t EndZQVCMS(int32_t) { return ZQV_ERR_NO_INSTANCE; }
}
