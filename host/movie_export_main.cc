/*
 * Program entry that passes its arguments to MovieExportMain and returns its status.
 */
#include "host/movie_export.h"

int main(int argc, char** argv) { return host::MovieExportMain(argc, argv); }
