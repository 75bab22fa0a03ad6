// Must compile: kvs_device publishes its own headers.
#include "device/device.h"
