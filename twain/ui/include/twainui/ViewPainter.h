// Draws a view of a layout with our own code inside the view's paint event (the view's
// control-draw handler): the view's own background first, then `draw`.
#pragma once

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Types.h"

#include <QObject>

#include <functional>
#include <memory>

namespace twainui {

// Installed on `view` until the returned object is destroyed.
std::unique_ptr<QObject> installViewPainter(velmora::hitoolbox::HIViewRef view,
                                            std::function<void(velmora::hitoolbox::DrawingContext&)> draw);

} // namespace twainui
