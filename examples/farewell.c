/* A second source for the build recipes: its header is found only through
   the include directory that the build gives, and needs a definition that
   the build gives too. */
#include "farewell.h"

const char* farewell(void) {
    return FAREWELL;
}
