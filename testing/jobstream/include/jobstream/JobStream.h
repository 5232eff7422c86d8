// Decodes the device job stream (PJL job header, HBPL job record, page records, JBIG planes).
#pragma once

#include "jobstream/JbigDecode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::jobstream {

constexpr size_t kRecordSize = 64;
constexpr size_t kKeepAliveSize = 8;

struct PjlLine {
    size_t offset = 0;
    std::string text; // without CR LF
};

// The 64-byte job record after "@PJL ENTER LANGUAGE=HBPL".
struct JobRecord {
    size_t offset = 0;
    uint8_t kind = 0;    // byte 3: 0x04 print, 0x3C fax
    uint16_t copies = 0; // bytes 4-5
    uint8_t byte6 = 0, byte7 = 0;
    uint8_t barcodeMode = 0;      // byte 8
    uint8_t imageEnhancement = 0; // byte 9
    std::array<uint8_t, kRecordSize> raw{};
};

struct PlaneStream {
    char name = 'K';    // 'Y', 'M', 'C' or 'K'
    size_t offset = 0;  // of the stream's first byte in the job stream
    uint32_t length = 0;
    BieHeader header;
    BiLevelImage image;
    uint64_t inkPixels = 0;
};

struct Page {
    size_t offset = 0; // of its page start record
    uint32_t width = 0, lines = 0;
    uint32_t rawBytes = 0, dataBytes = 0;
    uint8_t paperCode = 0, mediaCode = 0, colourFlag = 0;
    uint16_t resolution = 0;
    uint32_t lengthY = 0, lengthM = 0, lengthC = 0, lengthK = 0;
    uint16_t widthTenthMm = 0, lengthTenthMm = 0; // bytes 42-45 of a print page
    uint32_t faxStreamLength = 0;                 // bytes 42-45 of a fax page
    bool colour = false;                          // Y, M and C streams present
    std::vector<PlaneStream> planes;              // in stream order
    bool ended = false;
    uint8_t cancelled = 0; // page end record byte 4
    size_t keepAlivesBefore = 0;
    std::array<uint8_t, kRecordSize> startRaw{}, endRaw{};
};

struct Job {
    bool fax = false;
    std::string jobName;
    std::vector<PjlLine> header;
    std::vector<std::pair<std::string, std::string>> attributes; // JOBATTR in order
    std::vector<std::pair<std::string, std::string>> variables;  // other SET lines in order
    bool hasJobRecord = false;
    JobRecord jobRecord;
    std::vector<Page> pages;
    size_t keepAlives = 0;
    std::vector<std::string> comments; // "@PJL COMMENT" texts
    bool ended = false;                // end-of-job sequence seen
    bool aborted = false;              // "@PJL EOJ Abort"

    // First value of a job attribute or variable, or an empty string.
    std::string attribute(const std::string &key) const;
    std::string variable(const std::string &name) const;
};

struct DecodeOptions {
    bool decodePlanes = true;                    // false: structure and lengths only
    uint64_t maxPixelsPerPlane = uint64_t(20000) * 30000;
};

struct DecodeResult {
    bool ok = false;
    std::string error; // what is wrong, ending with "at byte N"
    size_t errorOffset = 0;
    Job job;           // what was decoded up to the error
};

DecodeResult decodeJobStream(const uint8_t *data, size_t len, const DecodeOptions &options = {});
inline DecodeResult decodeJobStream(const std::string &data, const DecodeOptions &options = {})
{
    return decodeJobStream(reinterpret_cast<const uint8_t *>(data.data()), data.size(), options);
}

// Writes a page as PNG: an 8-bit page in gray, a colour page composited from its planes to RGB.
bool writePagePng(const Page &page, const std::string &path, std::string &error);

// The summary of a decoded job as JSON; pngNames[i] names page i's picture ("" for none).
std::string summaryJson(const DecodeResult &result, const std::vector<std::string> &pngNames = {});
// One line of what a page is: size, resolution, colour, paper and media codes, ink per plane.
std::string pageSummary(const Page &page);

// Decodes a stream and writes page-N.png (N from 1) and summary.json into folder (created when
// missing). Answers false when the stream did not decode; summary.json is written either way.
bool decodeToFolder(const uint8_t *data, size_t len, const std::string &folder, bool writePngs,
                    DecodeResult &result, std::string &error);

} // namespace velmora::jobstream
