// libFuzzer target for atom containers: the input is a container followed
// by a few edits and look-ups. Whatever the bytes, a successful edit of a
// well-formed container leaves it well-formed, a failed one leaves it as it
// was, and no call reads or writes outside the block.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "platform/media/atom_container.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> Bytes(const media::MemoryBlock& block) {
  return std::vector<uint8_t>(block.data(), block.data() + block.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Drawn before the choice below, so these bytes are used up even when the run starts from an
  // empty container.
  const std::vector<uint8_t> initial = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
  std::unique_ptr<media::MemoryBlock> container;
  if (in.ConsumeBool()) {
    container = media::NewAtomContainer();
  } else {
    container = media::MemoryBlock::New(initial.size());
    if (container && !initial.empty()) std::memcpy(container->data(), initial.data(), initial.size());
  }
  if (!container) return 0;
  // Handles that later steps may aim at. The root is always among them, so the size minus one
  // below cannot wrap; handles stay listed after later edits.
  std::vector<media::Atom> atoms = {media::kRootAtom};
  for (int step = 0; step < 16 && in.remaining_bytes() > 0; ++step) {
    // Both are taken before the step, because the checks at the end of the loop compare against
    // this state.
    const bool well_formed = media::IsWellFormedAtomContainer(*container);
    const std::vector<uint8_t> before = Bytes(*container);
    // Either a handle met earlier or an arbitrary 32-bit number, so the calls also see atoms that
    // no call may have handed out.
    const media::Atom atom = in.PickValueInArray<media::Atom>(
        {atoms[in.ConsumeIntegralInRange<size_t>(0, atoms.size() - 1)], in.ConsumeIntegral<uint32_t>()});
    const media::FourCC type = in.PickValueInArray<media::FourCC>(
        {media::Code("vide"), media::Code("tprl"), media::Code("sean"), in.ConsumeIntegral<uint32_t>()});
    const uint32_t id = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    const int16_t index = in.ConsumeIntegralInRange<int16_t>(-1, 4);
    const std::vector<uint8_t> payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
    media::Status status = 0;
    // The look-ups leave status at 0, so after them a well-formed container is still checked for
    // being well-formed.
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {
        const media::Atom found = media::FindChildAtom(*container, atom, type, id, index);
        if (found) atoms.push_back(found);
        break;
      }
      case 1: {
        media::Atom inserted = 0;
        status = media::InsertChildAtom(*container, atom, type, id, index, payload.data(),
                                        uint32_t(payload.size()), &inserted);
        if (status == 0) atoms.push_back(inserted);
        break;
      }
      case 2:
        status = media::SetAtomData(*container, atom, payload.data(), uint32_t(payload.size()));
        break;
      case 3: {
        uint8_t out[64];
        uint32_t copied = 0;
        if (media::CopyAtomData(*container, atom, out, sizeof out, &copied) == 0) Check(copied <= sizeof out);
        break;
      }
      default: {
        const int64_t data_size = media::AtomDataSize(*container, atom);
        // The comparison is signed, so a negative result passes; a real size must stay below the
        // size of the whole block.
        Check(data_size < int64_t(container->size()));
        break;
      }
    }
    // A failed edit must leave the bytes identical, malformed container or not. After a successful
    // edit of a malformed one nothing is demanded.
    if (status != 0) {
      Check(Bytes(*container) == before);
    } else if (well_formed) {
      Check(media::IsWellFormedAtomContainer(*container));
    }
  }
  return 0;
}
