// The pasteboard over the system clipboard, private types as MIME types of our own.
#include "ui/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velmora::ui {

namespace {
// Keeps typed bytes on the system clipboard under private MIME names, either stored at once by
// setData or made on demand by a provider at the first read. One shared pasteboard, created on
// first use, serves the callers and can be replaced; a null replacement brings back the clipboard
// one. Without an application object writes do nothing and reads find nothing.
std::shared_ptr<Pasteboard>& current() {
    static std::shared_ptr<Pasteboard> board = std::make_shared<QtPasteboard>();
    return board;
}
QClipboard* clipboard() { return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr; }

// Clipboard content of one type whose bytes are made when a reader asks, then kept.
class ProvidedMimeData : public QMimeData {
public:
    ProvidedMimeData(QString format, PasteboardProvider provider)
        : m_format(std::move(format)), m_provider(std::move(provider)) {}
    QStringList formats() const override { return {m_format}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == m_format; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (mimeType != m_format)
            return {};
        // The provider runs once: its bytes are kept for later reads and it is then dropped with
        // whatever it captured. Both fields are mutable because Qt asks through a const method.
        if (m_provider) {
            PasteboardData data = m_provider();
            m_bytes = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
            m_provider = nullptr;
        }
        return m_bytes;
    }

private:
    QString m_format;
    mutable PasteboardProvider m_provider;
    mutable QByteArray m_bytes;
};
} // namespace

std::string QtPasteboard::mimeTypeFor(const std::string& type) { return "application/x-velmora-" + type; }

void QtPasteboard::setData(const std::string& type, const PasteboardData& data) {
    if (auto* board = clipboard()) {
        auto* mime = new QMimeData; // the clipboard takes it
        mime->setData(QString::fromStdString(mimeTypeFor(type)),
                      QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
        // This replaces the whole clipboard content, so a type set or declared earlier is gone.
        board->setMimeData(mime);
    }
}

void QtPasteboard::declareType(const std::string& type, PasteboardProvider provider) {
    if (auto* board = clipboard()) // the clipboard takes the content
        board->setMimeData(new ProvidedMimeData(QString::fromStdString(mimeTypeFor(type)), std::move(provider)));
}

std::optional<PasteboardData> QtPasteboard::data(const std::string& type) const {
    auto* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    QString name = QString::fromStdString(mimeTypeFor(type));
    if (!mime || !mime->hasFormat(name))
        return std::nullopt;
    // A present type with no bytes gives an empty value, which differs from nullopt for an absent
    // one.
    QByteArray bytes = mime->data(name);
    return PasteboardData(bytes.begin(), bytes.end());
}

bool QtPasteboard::hasType(const std::string& type) const {
    auto* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    return mime && mime->hasFormat(QString::fromStdString(mimeTypeFor(type)));
}

void QtPasteboard::clearType(const std::string& type) {
    // The clear empties the whole clipboard, so it runs only when this type is there and other
    // content survives. A true hasType also proves that clipboard() is not null.
    if (hasType(type))
        clipboard()->clear();
}

void setPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    current() = pasteboard ? std::move(pasteboard) : std::make_shared<QtPasteboard>();
}

Pasteboard& pasteboard() { return *current(); }

} // namespace velmora::ui
