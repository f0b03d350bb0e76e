/*
 * Passes the command line to MovieExportMain and returns its result as exit status.
 */
#include "movie_export/movie_export.h"

int main(int argc, char** argv) { return movie_export::MovieExportMain(argc, argv); }
