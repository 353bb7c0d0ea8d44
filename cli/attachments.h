// What list and extract share: a text opened for the structure of its mail,
// and the note for inputs without attachments.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/inputs.h"
#include "host/document.h"
#include "reader/mail_reader.h"

namespace txview {

// Opens a text for a command that needs the structure of its mail but not
// its text.
struct OpenedText {
  OpenedText(const txhost::FilterApi& api, const Text& text, const Options& options);
  txhost::Document Doc;
  std::unique_ptr<MailReader> Reader;
};

// The note on standard error for an input that has no attachments.
void NoAttachments(const std::string& label);

}  // namespace txview
