/*
 * Hands the command line to AgentMain, which ends the process itself.
 */
#include "agent/process_entry.h"

int main(int argc, char** argv) { AgentMain(argc, argv); }
