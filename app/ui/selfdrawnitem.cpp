#include "ui/selfdrawnitem.h"

namespace velmora::ui {

// Over a plain background the control paints that colour itself and is opaque: what lies
// beneath it is then not drawn again with every frame.
void SelfDrawnItem::setBackdrop(const QColor &colour)
{
    if (colour == fillColor())
        return;
    setFillColor(colour);
    setOpaquePainting(colour.alpha() == 255);
    update();
    Q_EMIT backdropChanged();
}

} // namespace velmora::ui
