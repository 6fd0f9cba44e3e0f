// The streams of one run and the only places where bytes cross them.
//
// Start-up sets the three shared values before the scan; the scanner only
// reads them. Reading and writing go through read_input and write_output so
// that platform translation and write-failure handling live in one place.
#pragma once

#include <cstddef>
#include <cstdio>

// Process-wide values of the run.
extern std::FILE* input_stream;  // stdin, or the opened input file
extern std::FILE* output_stream; // stdout, or the created output file
extern bool strip_garbage;       // strip mode unless ZEB_MARKMEND_KEEP_GARBAGE is defined
extern std::FILE* input_file;    // the opened input file, null when reading stdin

// Called, never to return, when output_stream refuses bytes. Start-up points
// it at the fatal "Cannot write file" report; by default it writes a plain
// line to stderr and exits with status 7.
extern void (*on_output_failure)();

// Opens a file as a text stream for reading ("r") or writing ("w"), and gives
// it a large buffer. Null when the file cannot be opened.
std::FILE* open_input_file(const char* path);
std::FILE* open_output_file(const char* path);

// Gives the standard streams the same large buffers as opened files.
void buffer_standard_streams();

// True when `path` names an existing regular file that is the very file open
// as `stream` (same device and inode; on Windows, same volume and file index),
// whatever spelling or link leads there.
bool names_open_file(std::FILE* stream, const char* path);

// Reads at most `most` bytes of input_stream into `into`: the bytes as the
// platform's text stream delivers them (on Windows: without any CR, and
// nothing from the first 0x1A on). Returns the number read; 0 means end of
// input, or a read error when std::ferror(input_stream) is set.
std::size_t read_input(char* into, std::size_t most);

// Writes `length` bytes to output_stream; calls on_output_failure if the
// stream refuses them.
void write_output(const char* bytes, std::size_t length);

// Flushes output_stream and, when it is a file that was opened, closes it;
// false when flushing, closing or any earlier write failed.
bool finish_output();
