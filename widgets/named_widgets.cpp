/*
 * Builds push buttons that their parent, if given, owns; a null hint leaves the tool tip unset.
 */
#include "widgets/named_widgets.h"

namespace drovask {

QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint) {
    auto* button = Named(new QPushButton(QString::fromUtf8(caption), parent), name);
    if (hint)
        button->setToolTip(QString::fromUtf8(hint));
    return button;
}

}  // namespace drovask
