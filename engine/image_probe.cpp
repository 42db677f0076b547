#include "image_probe.h"
