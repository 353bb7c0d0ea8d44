/* The public header as a C host sees it: it compiles as C11, and the kind
 * word of an announced object comes apart and together again. */
#include <stdio.h>

#include "txfilter.h"

int main(void) {
  const TxObjectKind mime = {0x4300u, kEncodingBase64};
  const uint32_t word = TxPackObjectKind(mime);
  const TxObjectKind back = TxUnpackObjectKind(word);
  const TxObjectKind plain = TxUnpackObjectKind(0x00000002u);
  if (word != 0x43000006u || back.Flags != mime.Flags || back.Encoding != mime.Encoding ||
      plain.Flags != 0 || plain.Encoding != kEncodingUuencode) {
    fprintf(stderr, "kind word 0x%08X: flags 0x%X, encoding %u\n", (unsigned)word, (unsigned)back.Flags,
            (unsigned)back.Encoding);
    return 1;
  }
  return 0;
}
