/*
 * Joins two adjacent literals into the farewell text, so FAREWELL_PLACE must expand to a quoted
 * string.
 */
#ifndef FAREWELL_PLACE
#error "FAREWELL_PLACE is not defined: the build defines it"
#endif
#define FAREWELL "Goodbye from " FAREWELL_PLACE

const char* farewell(void);
