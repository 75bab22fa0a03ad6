// Must not compile: kvs_device does not link the diagram editor.
#include "diagram/korvessa_view.h"
