// The streams of one run: the standard descriptors, opening and closing the
// streams. The platform's part (the standard descriptors, what a file is) is
// in streams_posix.cpp or streams_win32.cpp, whichever the build chooses.
//
// Start-up sets the shared values before the scan; each is declared where it
// is read: input_stream by the input (input.h), output_stream by the output
// (output.h), strip_garbage by the scanner (scanner.h). Bytes cross the
// streams only in read_input and the output buffer, so that platform
// translation and write-failure handling live in one place each.
#pragma once

#include <cstdio>

// Makes sure that descriptors 0, 1 and 2 are open, before anything else in
// the process opens a file: each one that is closed is opened on /dev/null in
// the mode that makes its use fail, 0 for writing only, 1 and 2 for reading
// only. Reading a closed standard input is then a read error, writing to a
// closed standard output or error a write error, and no file opened later can
// take one of the three numbers. Descriptors that are open stay as they are.
// Where /dev/null cannot be opened, an end of a pipe that fails the same use
// takes its place. Nothing to do on Windows.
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
// otherwise the input file opened as a text stream ("r"), then, unless it is
// a directory or the output path names the input file, the output file
// created as one ("w"), which empties it; each by its name as
// open_named_file takes it (file_names.h). The input's descriptor is read in
// large blocks (input.h); the output stream is unbuffered, since the
// output waits in a buffer of its own (see output.h). Stops at the first failure: when the
// input cannot be opened, or cannot be read at all, the output is not
// touched. strip_garbage is set unless the environment defines
// ZEB_MARKMEND_KEEP_GARBAGE, whatever its value.
stream_failure open_streams(const char* input_path, const char* output_path);

// Closes the input file, if one was opened, and finishes the output (see
// finish_output); false when writing the output failed.
bool close_streams();

// True when `stream` is open on a directory. Never on Windows, which opens
// no directory as a file.
bool is_directory(std::FILE* stream);

// True when `path` (a name as open_named_file takes it) names an existing
// regular file that is the very file open as `stream` (same device and
// inode; on Windows, same volume and file ID), whatever spelling or link
// leads there.
bool names_open_file(std::FILE* stream, const char* path);

// True when standard input and standard output are one regular file (same
// device and inode; on Windows, same volume and file ID) and the input's
// read position lies before its end: what is written would be read again.
// Meant for before anything is read from standard input.
bool output_feeds_input();
