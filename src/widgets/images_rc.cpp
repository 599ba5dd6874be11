/*
 * Registers the linked-in Qt resources on the first call only.
 */
#include "widgets/images_rc.h"

#include <QtGlobal>

void register_images() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(images);
        return true;
    }();
    Q_UNUSED(registered);
}
