#include "gif_writer.h"
