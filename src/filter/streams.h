// The streams of one run and the only places where bytes cross them.
//
// Start-up sets the three shared values before the scan; the scanner only
// reads them. Reading and writing go through read_input and write_output so
// that platform translation and write-failure handling live in one place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// Process-wide values of the run.
extern std::FILE* input_stream;  // stdin, or the opened input file
extern std::FILE* output_stream; // stdout, or the created output file
extern bool strip_garbage;       // strip mode unless ZEB_MARKMEND_KEEP_GARBAGE is defined
extern std::FILE* input_file;    // the opened input file, null when reading stdin

// Called, never to return, when output_stream refuses bytes. Start-up points
// it at the fatal "Cannot write file" report; by default it writes a plain
// line to stderr and exits with status 7.
extern void (*on_output_failure)();

// Makes sure that descriptors 0, 1 and 2 are open, before anything else in
// the process opens a file: each one that is closed is opened on /dev/null in
// the mode that makes its use fail, 0 for writing only, 1 and 2 for reading
// only. Reading a closed standard input is then a read error, writing to a
// closed standard output or error a write error, and no file opened later can
// take one of the three numbers. Descriptors that are open stay as they are.
// Where /dev/null cannot be opened, the descriptor stays closed. Nothing to do
// on Windows.
void open_closed_standard_descriptors();

// How setting up the streams of a run can fail.
enum class stream_failure {
    none,
    cannot_open_input,
    input_is_directory,
    output_is_input,
    cannot_create_output
};

// Sets up the streams of a run and the mode: with null paths standard input
// and output, as the process received them, unless output_feeds_input();
// otherwise the input file opened
// as a text stream ("r"), then, unless it is a directory or the output path
// names the input file, the output file created as one ("w"), which empties
// it. The input reads through a large buffer; the output stream is
// unbuffered, since the output waits in a buffer of its own (see
// write_output). Stops at the first failure: when the input cannot be opened,
// or cannot be read at all, the output is not touched. strip_garbage is set
// unless the environment defines ZEB_MARKMEND_KEEP_GARBAGE, whatever its
// value.
stream_failure open_streams(const char* input_path, const char* output_path);

// Closes the input file, if one was opened, and finishes the output (see
// finish_output); false when writing the output failed.
bool close_streams();

// True when `path` names an existing regular file that is the very file open
// as `stream` (same device and inode; on Windows, same volume and file index),
// whatever spelling or link leads there.
bool names_open_file(std::FILE* stream, const char* path);

// True when standard input and standard output are one regular file (same
// device and inode; on Windows, same volume and file index) and the input's
// read position lies before its end: what is written would be read again.
// Meant for before anything is read from standard input.
bool output_feeds_input();

// Reads at most `most` bytes of input_stream into `into`: the bytes as the
// platform's text stream delivers them (on Windows: without any CR, and
// nothing from the first 0x1A on). Returns the number read; 0 means end of
// input, or a read error when std::ferror(input_stream) is set.
std::size_t read_input(char* into, std::size_t most);

// Output waits in a private buffer and goes to output_stream in large blocks:
// the scanner makes a write for every run and every piece of a #line
// directive, and each should cost no more than a copy. The bytes in
// [output_next, output_end) are free room; write_output fills it.
extern char* output_next;
extern char* output_end;

// Hands the waiting bytes, then `length` bytes, to output_stream; calls
// on_output_failure if the stream refuses them.
void write_output_through(const char* bytes, std::size_t length);

// Runs of at least this many bytes go to output_stream straight from where
// they are, instead of being copied into the buffer, when no bytes wait
// there (or too many for the run to join them).
constexpr std::size_t direct_output_size = 4096;

// Writes `length` bytes to output_stream (in due course; see flush_output).
inline void write_output(const char* bytes, std::size_t length) {
    if (length < direct_output_size &&
        length <= static_cast<std::size_t>(output_end - output_next)) {
        std::memcpy(output_next, bytes, length);
        output_next += length;
    } else {
        write_output_through(bytes, length);
    }
}

// Hands the waiting bytes to output_stream. The scanner calls it before it
// returns; at process exit, whatever the path, the bytes still waiting are
// handed over too, so that what was written before a failure stays written.
void flush_output();

// Flushes output_stream and closes it, standard output too; false when
// flushing, closing or any earlier write failed. The close of a standard
// output that was closed when the process started is not examined.
bool finish_output();
