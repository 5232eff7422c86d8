// PDF documents of image pages, checked by pdfinfo, qpdf and pdfimages.
#include "ImageReaders.h"

#include "imageio/ImageFiles.h"
#include "imageio/PdfDocument.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace velmora::imageio {
namespace {

// Builds PDF files page by page with PdfDocument and has pdfinfo, qpdf and pdfimages examine the
// result. The tests follow the document's life: create, add pages from JPEG bytes or bitmaps, then
// close, which is when the file appears. They also cover what is refused along the way, and that a
// refusal gives a reason and does not spoil the document. The bitmaps come from `filled`, whose
// bytes grow along the row and from row to row.
std::unique_ptr<Bitmap> filled(PixelLayout layout, uint32_t w, uint32_t h) {
    auto b = Bitmap::create(w, h, layout);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < b->rowBytes(); ++i)
            b->row(y)[i] = uint8_t(i + y);
    return b;
}

TEST(PdfDocument, JpegAndRawPagesWithTheirOwnMediaBoxes) {
    velmora::testing::TempDir dir;
    const auto path = dir / "scan.pdf";
    std::string error;
    auto pdf = PdfDocument::create(path, &error);
    ASSERT_TRUE(pdf) << error;

    auto colour = filled(PixelLayout::Rgb, 200, 300);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(encodeJpeg(*colour, 0.5f, {100, 100}, jpeg));
    // Kept for the comparison at the end, since `jpeg` itself is overwritten with zeros once the
    // page has been added.
    const auto embedded = jpeg;
    ASSERT_TRUE(pdf->addJpegPage(jpeg, 144, 216, &error)) << error;
    jpeg.assign(jpeg.size(), 0); // the document keeps its own copy
    // 61 pixels is no multiple of 8, so the black-and-white page of the same size below has rows
    // that end inside a byte.
    ASSERT_TRUE(pdf->addImagePage(*filled(PixelLayout::Gray, 61, 40), 612, 792, &error)) << error;
    ASSERT_TRUE(pdf->addImagePage(*filled(PixelLayout::BlackAndWhite, 61, 40), 100, 50, &error))
        << error;
    EXPECT_EQ(pdf->pageCount(), 3);
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing on disk before close
    ASSERT_TRUE(pdf->close(&error)) << error;

    bool ok = false;
    const std::string info = testing::runTool({"pdfinfo", "-f", "1", "-l", "3", path.string()}, &ok);
    ASSERT_TRUE(ok) << info;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    1 size:  144 x 216 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    3 size:  100 x 50 pts"), std::string::npos) << info;
    const std::string check = testing::runTool({"qpdf", "--check", path.string()}, &ok);
    EXPECT_TRUE(ok) << check;

    // The first page's image is the JPEG as given, not decoded and re-encoded.
    testing::runTool({"pdfimages", "-f", "1", "-l", "1", "-j", path.string(), (dir / "img").string()}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(testing::readBytes(dir / "img-000.jpg"), embedded);
}

TEST(PdfDocument, NothingIsWrittenWithoutPagesOrWithoutClose) {
    velmora::testing::TempDir dir;
    {
        // This document has a page but goes out of scope without close, so it must leave no file.
        auto pdf = PdfDocument::create(dir / "dropped.pdf");
        ASSERT_TRUE(pdf);
        ASSERT_TRUE(pdf->addImagePage(*filled(PixelLayout::Gray, 8, 8), 72, 72));
    }
    auto empty = PdfDocument::create(dir / "empty.pdf");
    ASSERT_TRUE(empty);
    std::string error;
    // Closing without pages fails, yet the document counts as closed from then on, as the refused
    // page below shows.
    EXPECT_FALSE(empty->close(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(empty->addImagePage(*filled(PixelLayout::Gray, 8, 8), 72, 72)); // closed
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PdfDocument, BadInputIsRefusedWithAReason) {
    velmora::testing::TempDir dir;
    std::string error;
    // The missing folder is reported by create itself, before any page is added.
    EXPECT_EQ(PdfDocument::create(dir / "missing" / "x.pdf", &error), nullptr);
    EXPECT_FALSE(error.empty());

    auto pdf = PdfDocument::create(dir / "x.pdf");
    ASSERT_TRUE(pdf);
    error.clear();
    EXPECT_FALSE(pdf->addJpegPage({1, 2, 3, 4}, 72, 72, &error)); // not a JPEG
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(pdf->addImagePage(*filled(PixelLayout::Gray, 8, 8), 0, 72, &error));
    EXPECT_FALSE(error.empty());
    // Neither the bad JPEG nor the page of zero width may be counted.
    EXPECT_EQ(pdf->pageCount(), 0);
    // A refused page leaves the document usable.
    EXPECT_TRUE(pdf->addImagePage(*filled(PixelLayout::Gray, 8, 8), 72, 72));
    EXPECT_TRUE(pdf->close());
    bool ok = false;
    testing::runTool({"qpdf", "--check", (dir / "x.pdf").string()}, &ok);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace velmora::imageio
