#include "tests/main_window/WindowTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Records what the status line showed each time it was painted, and the cursor over GO then.
class StatusPaints : public QObject {
public:
    explicit StatusPaints(TMainForm& form) : Form(form) { Form.Label1->installEventFilter(this); }
    ~StatusPaints() override { Form.Label1->removeEventFilter(this); }

    std::vector<std::pair<std::string, Qt::CursorShape>> Painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Painted.emplace_back(Form.Label1->text().toStdString(), Form.GoBut->cursor().shape());
        return false;
    }

private:
    TMainForm& Form;
};

struct CursorShapes {
    Qt::CursorShape Form, LoadBut, GoBut, Edit1, Edit2, PlaySrcBut, PlayOutBut;
    bool operator==(CursorShapes const&) const = default;
};

CursorShapes CursorsOf(TMainForm const& form)
{
    return { form.cursor().shape(),  form.LoadBut->cursor().shape(),    form.GoBut->cursor().shape(),
             form.Edit1->cursor().shape(), form.Edit2->cursor().shape(), form.PlaySrcBut->cursor().shape(),
             form.PlayOutBut->cursor().shape() };
}

void PrintTo(CursorShapes const& c, std::ostream* out)
{
    *out << c.Form << ' ' << c.LoadBut << ' ' << c.GoBut << ' ' << c.Edit1 << ' ' << c.Edit2 << ' '
         << c.PlaySrcBut << ' ' << c.PlayOutBut;
}

CursorShapes const IdleCursors{ Qt::ArrowCursor, Qt::ArrowCursor, Qt::ArrowCursor, Qt::IBeamCursor,
                                Qt::IBeamCursor, Qt::ArrowCursor, Qt::ArrowCursor };

void TypeCounts(TMainForm& form, char const* start, char const* end)
{
    form.Edit1->setText(start);
    form.Edit2->setText(end);
}

} // namespace

TEST(GoButClick, TrimsTheChosenFileAndShowsProgress)
{
    ScratchFolder folder;
    // Three markers near each end; the start count 2 cuts at the third from the start, the end
    // count 1 at the second from the end.
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    std::string const before = ReadWholeFile(input);
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    TypeCounts(*form, "2", "1");
    StatusPaints paints(*form);
    QTest::mouseClick(form->GoBut, Qt::LeftButton);

    // Both progress texts were painted at once, under the busy cursor.
    std::vector<std::pair<std::string, Qt::CursorShape>> const expectedPaints{
        { "processing", Qt::WaitCursor }, { "writing", Qt::WaitCursor } };
    EXPECT_EQ(paints.Painted, expectedPaints);
    EXPECT_EQ(form->Label1->text().toStdString(), "done");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
    EXPECT_EQ(TrimmedFileName, folder / "input (trimmed).mp3");
    EXPECT_EQ(ReadWholeFile(TrimmedFileName), before.substr(3000, 295000 - 3000));
    EXPECT_EQ(ReadWholeFile(input), before);
}

TEST(GoButClick, TooManyFramesWarnsUnderBusyCursor)
{
    ScratchFolder folder;
    std::string const input = WriteInput(folder, 300000, { 1000, 290000 });
    std::string const before = ReadWholeFile(input);
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    TypeCounts(*form, "0", "5");
    std::string statusWhileUp;
    CursorShapes cursorsWhileUp{};
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); },
                                                       [&] {
                                                           statusWhileUp = form->Label1->text().toStdString();
                                                           cursorsWhileUp = CursorsOf(*form);
                                                       });
    std::vector<SeenBox> const expected{
        { "Warning", "Not that many frames found in the second half of the file.", QMessageBox::Warning } };
    EXPECT_EQ(boxes, expected);
    // The status comes first, and the busy cursor stays until the box is closed.
    EXPECT_EQ(statusWhileUp, "too many frames");
    EXPECT_EQ(cursorsWhileUp, (CursorShapes{ Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor,
                                             Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor }));
    EXPECT_EQ(form->Label1->text().toStdString(), "too many frames");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
    EXPECT_EQ(ReadWholeFile(input), before);
}

TEST(GoButClick, WithoutFileSaysSoAndNothingElse)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    StatusPaints paints(*form);
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(paints.Painted.empty()); // "processing" was never shown
    EXPECT_EQ(form->Label1->text().toStdString(), "no file chosen");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
}
