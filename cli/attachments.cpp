// What list and extract share.
#include "cli/attachments.h"

#include <cstdio>

#include "cli/output.h"

namespace txview {

OpenedText::OpenedText(const txhost::FilterApi& api, const Text& text, const Options& options) : Doc(api) {
  Doc.SetRawText(true);
  Doc.SetKeepObjects(false);
  text.Open(Doc, options.FileType);
  // Doc is declared before Reader, so the MailReader built over it is destroyed first.
  Reader = std::make_unique<MailReader>(Doc, text.Bytes(), options.Charset, false, text.Message(), options.Bodies);
}

// Touches no exit status: extract can note an input without attachments and still end with 0.
void NoAttachments(const std::string& label) {
  ErrorLine("txview: " + label + ": no attachments");
}

}  // namespace txview
