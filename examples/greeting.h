/* The text that hello.c prints. */
#define GREETING "Hello from a header"
