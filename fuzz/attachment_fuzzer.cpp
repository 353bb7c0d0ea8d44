// Arbitrary text whose announced objects are opened and read by a sequence
// of seeks, reads, tells and queries taken from the input: every byte
// delivered at a position is the byte a sequential read delivered there,
// and every answer is the one the data's size calls for. The same text read
// one byte per read gives the same bytes. Then the same text again with an
// allocation chosen by the input failing (alone or with all after it): no
// wrong byte, and every block is freed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kTypes[] = {kTypeAnsi8, kTypeTextMail, kTypeAscii7, kTypeShiftJis};
  txfuzz::Input head(data, size);
  const uint32_t type = kTypes[head.Byte() % 4];
  const uint8_t fault = head.Byte();  // allocation that fails (bit 7: and every later one); 0 none
  const size_t opCount = head.Byte();
  const std::string ops = head.Take(4 * opCount);
  const std::string text = head.Rest();

  txtest::Doc doc(text, type);
  // One line per read call: a UTF-16 text returns only on an answer of 1.
  doc.Host().StopAtEveryBreak();
  TXF_CHECK(doc.ReadToEnd(static_cast<int>(4 * text.size() + 64)) > 0, "reading did not end");
  txfuzz::Input opInput(reinterpret_cast<const uint8_t*>(ops.data()), ops.size());
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(doc.Host());
  const std::vector<std::string> bytes = txfuzz::CheckAttachments(doc.Proc(), objects, opInput, opCount, 3);
  // The text reads on after the streams when put back.
  TXF_CHECK(VwStreamSeek(0, doc.Proc()) == kResultOk, "the text could not be put back");
  txfuzz::ReadLineByLine(
      [&] {
        auto slow = std::make_unique<txtest::Doc>(text, type);
        slow->Io().SetMaxPerRead(1);
        return slow;
      },
      objects, bytes, 4 * text.size() + 64);
  if ((fault & 0x7F) != 0) {
    txfuzz::ReadWithFailingAllocation([&] { return std::make_unique<txtest::Doc>(text, type); }, fault,
                                      objects, bytes, 4 * text.size() + 64);
  }
  return 0;
}
