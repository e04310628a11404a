#include "tests/main_window/WindowTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The colour of column 2, where no control stands, in each row.
std::vector<QRgb> RowColours(TMainForm& form, std::vector<int> const& rows)
{
    QImage const image = form.grab().toImage();
    std::vector<QRgb> colours;
    for (int row : rows)
        colours.push_back(image.pixel(2, row) & 0xFFFFFF);
    return colours;
}

// A clear image that PaintGradient draws on, larger than the client area.
QImage ClearCanvas()
{
    QImage image(240, 240, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

TEST(PaintGradient, WindowRowsRunFromTopToBottomColour)
{
    struct Case {
        int ClientHeight;
        int Row;
        QRgb Colour;
    };
    // 216 + (-22 * row / height), rounded half to even. At 232, row 58 is exactly -5.5 and row
    // 174 exactly -16.5.
    Case const cases[] = {
        { 230, 0, 0xD8D8D8 },   { 230, 5, 0xD8D8D8 },   { 230, 6, 0xD7D7D7 },   { 230, 224, 0xC3C3C3 },
        { 230, 225, 0xC2C2C2 }, { 230, 229, 0xC2C2C2 }, { 232, 58, 0xD2D2D2 },  { 232, 174, 0xC8C8C8 },
    };
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.ClientHeight << ", row " << c.Row);
        form->setFixedSize(209, c.ClientHeight);
        EXPECT_EQ(RowColours(*form, { c.Row }).front(), c.Colour);
    }
}

TEST(PaintGradient, EachLineCoversExactlyTheWidth)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QImage image = ClearCanvas();
    {
        QPainter canvas(&image);
        PaintGradient(canvas, 0xD8D8D8, 0xC2C2C2, 0, 0, 209, 230);
    }
    for (int row : { 0, 115, 229, 230 }) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        EXPECT_EQ(qAlpha(image.pixel(0, row)), 255);
        EXPECT_EQ(qAlpha(image.pixel(208, row)), 255);
        EXPECT_EQ(qAlpha(image.pixel(209, row)), 0);
    }
    // The last row asked for lies one below the client area and gets the bottom colour.
    EXPECT_EQ(image.pixel(0, 230) & 0xFFFFFF, 0xC2C2C2u);
    EXPECT_EQ(qAlpha(image.pixel(0, 231)), 0);
}

TEST(PaintGradient, LastRowAboveFirstDrawsNothing)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QImage image = ClearCanvas();
    {
        QPainter canvas(&image);
        PaintGradient(canvas, 0xD8D8D8, 0xC2C2C2, 0, 10, 209, 9);
    }
    QImage clear = ClearCanvas();
    EXPECT_EQ(image, clear);
}
