// The field formatters of the dialogs: byte limits, three-digit IDs and port digits.
#pragma once

#include "ui/TextFormatter.h"

#include <cstdint>

namespace velmora::dialbook {

// Limits a field to a number of UTF-8 bytes; 0 or less: no limit.
class Formatter : public ui::TextFormatter {
public:
    explicit Formatter(std::int32_t maxStringLength = 0) : m_maxStringLength(maxStringLength) {}
    void setMaxStringLength(std::int32_t length) { m_maxStringLength = length; }
    std::int32_t maxStringLength() const { return m_maxStringLength; }
    bool isPartialStringValid(const ui::TextEdit& edit) const override;

private:
    std::int32_t m_maxStringLength;
};

// ID fields: ASCII digits only while typing; with a range set, nothing of 1000 or more.
class NumberFormatter : public ui::TextFormatter {
public:
    void setValueRange(std::int32_t min, std::int32_t max) {
        m_minValue = min;
        m_maxValue = max;
    }
    bool isPartialStringValid(const ui::TextEdit& edit) const override;
    // "%03d" of the value's integer value; text that is no number shows as nothing.
    QString stringForObjectValue(const QString& value) const override;

private:
    std::int32_t m_minValue = 0;
    std::int32_t m_maxValue = 0;
};

// The server port: only ASCII decimal digits can be typed in.
class PortFormatter : public ui::TextFormatter {
public:
    bool isPartialStringValid(const ui::TextEdit& edit) const override;
};

} // namespace velmora::dialbook
