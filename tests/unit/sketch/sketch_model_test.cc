// The sketch pad's strokes: undo and redo, a stroke keeps the pen it began
// with, widths are whole numbers from 1 to 20, the export size and the data
// address.
#include "sketch/sketch_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamlo::sketch {
namespace {

TEST(SketchModelTest, UndoAndRedoMoveWholeStrokes) {
  SketchModel m;
  m.undo();  // nothing to undo
  m.redo();
  for (int i = 0; i < 3; ++i) {
    m.startStroke({double(i), 0});
    m.appendPoint({double(i), 10});
  }
  m.undo();
  ASSERT_EQ(m.strokes().size(), 2u);
  EXPECT_EQ(m.strokes().back().points.front().x, 1);
  m.redo();
  ASSERT_EQ(m.strokes().size(), 3u);
  EXPECT_EQ(m.strokes().back().points.size(), 2u);
  m.undo();
  m.startStroke({5, 5});  // a new stroke ends redo
  EXPECT_FALSE(m.canRedo());
  m.redo();
  EXPECT_EQ(m.strokes().size(), 3u);
  EXPECT_EQ(m.strokes().back().points.front().x, 5);
}

TEST(SketchModelTest, AStrokeKeepsThePenItStartedWith) {
  SketchModel m;
  m.appendPoint({1, 1});  // no stroke yet: ignored
  EXPECT_TRUE(m.strokes().empty());
  m.chooseColor(kSketchColors[1]);
  m.setWidth(7.4);
  m.startStroke({0, 0});
  m.chooseColor(kSketchColors[2]);
  m.toggleEraser();
  m.setWidth(12);
  m.appendPoint({3, 3});
  const auto& s = m.strokes().front();
  EXPECT_EQ(s.color, kSketchColors[1]);
  EXPECT_EQ(s.width, 7);
  EXPECT_FALSE(s.isEraser);
  EXPECT_TRUE(m.eraser());
  m.chooseColor(kSketchColors[3]);  // a colour switches back to the pen
  EXPECT_FALSE(m.eraser());
  m.setWidth(0.2);
  EXPECT_EQ(m.width(), 1);
  m.setWidth(300);
  EXPECT_EQ(m.width(), 20);
  m.setWidth(std::nan(""));
  EXPECT_EQ(m.width(), 20);
}

TEST(SketchModelTest, PressureThinsButNeverVanishes) {
  SketchStroke s{{{0, 0}}, kSketchColors[0], 8, false};
  EXPECT_EQ(effectiveWidth(s, {0, 0}), 8);
  EXPECT_EQ(effectiveWidth(s, {0, 0, 0.5}), 4);
  EXPECT_EQ(effectiveWidth(s, {0, 0, 0.0}), 2);
  EXPECT_EQ(effectiveWidth(s, {0, 0, 7.0}), 8);
}

TEST(SketchModelTest, ExportSizeAndDataAddress) {
  EXPECT_EQ(exportSize(400, 300).width, 800);
  EXPECT_EQ(exportSize(400, 300).height, 600);
  EXPECT_EQ(exportSize(100.2, 50.5).width, 201);
  EXPECT_EQ(exportSize(100.2, 50.5).height, 101);
  EXPECT_EQ(exportSize(-1, std::nan("")).width, 0);
  EXPECT_FALSE(pngDataAddress({}));
  EXPECT_EQ(pngDataAddress({0x89, 'P', 'N', 'G'}), "data:image/png;base64,iVBORw==");
}

}  // namespace
}  // namespace tamlo::sketch
