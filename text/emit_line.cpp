// Line output in the stream's character set.
#include "text.h"

void txf::EmitLine(LineRecord*, Proc*) {}
void txf::EmitPlainLine(LineRecord*, Proc*) {}
uint16_t txf::JisToShiftJis(uint8_t, uint8_t) { return 0; }
