// A PDF made of image pages, one image filling each page's media box.
#pragma once

#include "imageio/Bitmap.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::imageio {

// Pages are kept in memory and the file is written once, by close(): to a temporary file in
// the target's folder, renamed into place. Dropping an open document writes nothing.
class PdfDocument {
public:
    // A document to be written at `path`; null (with the reason) when its folder is missing
    // or not writable, or the PDF library cannot start.
    static std::unique_ptr<PdfDocument> create(const std::filesystem::path& path,
                                               std::string* error = nullptr);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    int pageCount() const { return m_pages; }

    // A page of `widthPoints` by `heightPoints` showing a baseline JPEG (copied; the bytes
    // may be dropped afterwards). Answers false for data the PDF library does not take.
    bool addJpegPage(const std::vector<uint8_t>& jpeg, double widthPoints, double heightPoints,
                     std::string* error = nullptr);
    // A page showing the bitmap's pixels as they are (compressed without loss).
    bool addImagePage(const Bitmap& image, double widthPoints, double heightPoints,
                      std::string* error = nullptr);

    // Writes the file. Answers false when there is no page or the write failed; either way
    // the document is closed and takes no more pages.
    bool close(std::string* error = nullptr);

    struct Impl; // the PDF library's document; internal

private:
    explicit PdfDocument(std::filesystem::path path, std::unique_ptr<Impl> impl);
    bool acceptsPage(double widthPoints, double heightPoints, std::string* error) const;
    bool addImage(void* image, double widthPoints, double heightPoints, std::string* error);

    std::filesystem::path m_path;
    std::unique_ptr<Impl> m_impl;
    int m_pages = 0;
};

} // namespace velmora::imageio
