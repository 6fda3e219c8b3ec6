/* The public header must need nothing but itself. */
#include "vexlo.h"
