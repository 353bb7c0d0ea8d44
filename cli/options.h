// txview's command line read into its options.
#pragma once

#include "cli/command.h"

namespace txview {

// What txview --help prints.
extern const char* const kHelp;

// The options of a command line, the command and its files, read by
// getopt_long: options may stand before and after the files, short ones
// clustered, long ones shortened, values joined or in the next word; "--"
// ends them. help, version and
// listTypes are set by the options that ask for them, and then nothing else
// is checked. A Failure for a line that cannot be meant.
Options ParseCommandLine(int argc, char** argv, bool* help, bool* version, bool* listTypes);

}  // namespace txview
