// The commands of txview, one file each; the program calls the one its
// command line names.
#pragma once

#include "cli/command.h"
#include "host/filter_api.h"

namespace txview {

int RunView(const txhost::FilterApi& api, const Options& options);
int RunList(const txhost::FilterApi& api, const Options& options);
int RunExtract(const txhost::FilterApi& api, const Options& options);
int RunTrace(const txhost::FilterApi& api, const Options& options);
int RunHtml(const txhost::FilterApi& api, const Options& options);

}  // namespace txview
