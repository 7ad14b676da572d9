#include "n_zlib.h"
