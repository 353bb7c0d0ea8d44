// The UTF-16 reader.
#include "text.h"

uint16_t txf::ReadUnicodeText(Reader*, Proc*) { return 0; }
