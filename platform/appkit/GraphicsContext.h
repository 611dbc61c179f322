/*
 * Records drawing calls in four public lists, one per kind of operation, so tests can inspect what
 * a view drew and, within each kind, in what order.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/BezierPath.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Geometry.h"

namespace platform::appkit {

class Image;

// Where views draw: it records each drawing operation instead of painting.
class GraphicsContext {
 public:
  // A path filled with a gradient running from the start colour to the end colour at the given
  // angle.
  struct GradientFill {
    BezierPath path;
    Color start;
    Color end;
    double angle;
  };
  struct Stroke {
    BezierPath path;
    Color color;
    double lineWidth;
  };
  struct Text {
    std::string text;
    Color color;
    Rect rect;
  };
  struct ImageDraw {
    std::shared_ptr<const Image> image;
    Rect rect;
  };

  // Each call appends one record and nothing here clears the lists, so a reused context keeps
  // every earlier draw.
  void fillWithGradient(BezierPath path, Color start, Color end, double angle) {
    gradientFills.push_back({std::move(path), start, end, angle});
  }
  void stroke(BezierPath path, Color color, double lineWidth) {
    strokes.push_back({std::move(path), color, lineWidth});
  }
  void drawText(std::string text, Color color, Rect rect) {
    texts.push_back({std::move(text), color, rect});
  }
  void drawImage(std::shared_ptr<const Image> image, Rect rect) {
    images.push_back({std::move(image), rect});
  }

  std::vector<GradientFill> gradientFills;
  std::vector<Stroke> strokes;
  std::vector<Text> texts;
  std::vector<ImageDraw> images;
};

}  // namespace platform::appkit
