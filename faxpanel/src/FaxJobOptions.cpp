// Base64 of the names list through an OpenSSL filter chain, and of the password through libcups.
#include "FaxJobOptions.h"

#include <cups/cups.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace velmora::faxpane {

std::string base64EncodedString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    struct FreeAll {
        void operator()(BIO* bio) const { BIO_free_all(bio); }
    };
    std::unique_ptr<BIO, FreeAll> chain(BIO_new(BIO_f_base64()));
    BIO* memory = BIO_new(BIO_s_mem());
    if (!chain || !memory) {
        BIO_free(memory);
        return {};
    }
    BIO_push(chain.get(), memory);
    if (!bytes.isEmpty() && BIO_write(chain.get(), bytes.constData(), int(bytes.size())) != int(bytes.size()))
        return {};
    if (BIO_flush(chain.get()) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    return length > 0 && data ? std::string(data, size_t(length)) : std::string();
}

std::string encodePassword(const QString& password) {
    const QByteArray bytes = password.toLatin1();
    // Sized by the input, so a longer text than four digits is never cut short.
    std::vector<char> buffer(size_t((bytes.size() + 2) / 3 * 4 + 1), '\0');
    httpEncode64_2(buffer.data(), int(buffer.size()), bytes.constData(), int(bytes.size()));
    return std::string(buffer.data());
}

QString listItemText(const QString& text) {
    QString item = text;
    item.replace(';', ',');
    return item;
}

} // namespace velmora::faxpane
