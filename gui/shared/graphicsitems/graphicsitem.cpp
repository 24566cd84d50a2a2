#include "gui/shared/graphicsitems/graphicsitem.h"

#include <cmath>

namespace Qsv {

int GraphicsItem::_brightness(const QColor& color)
{
    const double r = color.red(), g = color.green(), b = color.blue();
    return int(std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b));
}

} // namespace Qsv
